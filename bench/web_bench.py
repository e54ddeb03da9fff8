#!/usr/bin/env python3
"""sciscore-web under a lab at once, side by side with Debian's shellinabox
and with wetty (npm), each serving the same test program, and with two
floors: web_null screen (a server that only answers, speaking sciscore-web's
protocol: the driver's own cost) and web_null echo (plain TCP: the machine's
loopback).

    build/bench/bench/web_bench.py [--stations 32,100,300,1000] [--rounds 3]

Every station is a loopback address of its own (as the lab's machines are)
and every session a thread of web_typist's own. At each lab size:
  - pace: the stations and the teacher type a whole test at 10 keys a second,
    each on a beat of its own: the name, ENTER, the 40 answers and the SPACE
    that ends it (the teacher through the menu's item C on a disk of its
    own);
  - burst: the stations type the same test on one beat, 4 keys a second, so
    that every station sends each key at the same instant;
  - drop (sciscore-web): every station's connection drops at once and comes
    back; the time until the last has its screen again;
  - stall (sciscore-web): the pace again, with one more station that types
    and never reads; the others' latency beside a run without it.
For every key, the time from sending it to the first screen that shows it
(key to screen; the figures below) and to the screen that waits for the next
key (key to ready, which the disk's syncs dominate); p50 and p99 over all
keys of all stations, each round apart. Per key: the bytes both ways after
the page is open, the CPU of the server with everything under it, and that
of the server's own process (the relay, the PCs apart). The
memory of the server with its sessions' processes (proportional set size, so
shared pages count once) per session, and the time the sessions took to
show their first screens (start s; a lab whose sessions take more than 5
minutes is left out). Each ratio is the median of the
rounds' own ratios, as the machine's load changes from round to round.

Guards (PASS or FAIL, and the exit status): at student pace, p50 at most
0.8x shellinabox's, CPU per key at most 0.7x, bytes per key at most 0.1x; at
most 0.7 MB per session (from 32 stations on); 300 stations back after a
drop within 100 ms; a station that stops reading slows no other (every key
of the others answered, their p50 within 1.2x and 0.5 ms of a run without
it right before). Goals still open are printed as such: a burst's p99 at
most 16 ms at 1 000 stations and at most 0.5x shellinabox's at 300.

The class's disks are made here: the maker's management disk and one Test 1
disk, then a disk of the same program for each further station (its label
copied, its program linked), as many as the lab has. The open-file limit is
raised to the hard limit for the bench and what it starts; a lab that needs
more, or that a server will not take, is reported and left out.

Needs shellinabox (apt-get install shellinabox) and, for wetty, Debian's
nodejs and npm (apt-get install nodejs npm) with wetty installed in the
build's folder (build/bench/wetty), which
    build/bench/bench/web_bench.py --set-up
does: npm's wetty, and its node-pty built against Debian's node (npm ships
no build of it for Linux and runs no package's scripts unasked). A server
that is missing is left out, with a line that says so.
"""

import argparse
import grp
import http.client
import json
import os
import pwd
import re
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("BENCH_BIN", os.path.join(HERE, "..", "bin"))
TYPIST = os.path.join(HERE, "web_typist")
NULL = os.path.join(HERE, "web_null")
WETTY_HOME = os.path.join(HERE, "..", "wetty")
WETTY = os.path.join(WETTY_HOME, "node_modules", "wetty", "build", "main.js")
PASSWORD = "bench password"
ANSWERS = "2411314224131242314112432143311441232143"
BURSTS_PER_SECOND = 4
START_LIMIT = 300  # seconds for a lab's sessions to show their first screens
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))] if values else float("nan")


def station_address(n):
    """The loopback address of station n (0, 1, ...): 127.0.1.1 on."""
    return "127.0.%d.%d" % (1 + n // 250, 1 + n % 250)


# ---- a server and everything under it ------------------------------------------------------
def tree(pid):
    """The process and everything under it, whichever thread started it."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def pss_kb(pid):
    """Proportional set size of the process and everything under it, in kB."""
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                total += int(re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M).group(1))
        except (OSError, AttributeError):
            pass
    return total


def cpu_seconds(pid, alone=False):
    """CPU time of the process and everything under it, with the children it
    has waited for (alone: of the process itself, its relay)."""
    total = 0
    for p in [pid] if alone else tree(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(v) for v in fields[11:13 if alone else 15])  # utime stime cutime cstime
        except (OSError, IndexError):
            pass
    return total / CLOCK_TICK


def wait_for_port(port, server):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            if server.poll() is not None:
                raise RuntimeError("the server ended at its start")
            time.sleep(0.05)
    raise RuntimeError("the server did not listen")


def free_port():
    # A port the system has just given out as free (a guess of our own could
    # meet another run's).
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop(server):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def type_sessions(kind, port, rate, mode, lines, server_pid):
    """Runs web_typist over the sessions' lines: the server's memory once
    every session shows its first screen, its CPU while they type, and each
    session's report."""
    typist = subprocess.Popen([TYPIST, kind, str(port), str(rate), mode], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    started = time.monotonic()
    typist.stdin.write("".join(line + "\n" for line in lines) + "\n")
    typist.stdin.flush()
    if not select.select([typist.stdout], [], [], START_LIMIT)[0] or typist.stdout.readline().strip() != "ready":
        typist.kill()
        typist.wait()
        raise RuntimeError("the %d sessions did not all start within %d s" % (len(lines), START_LIMIT))
    started = time.monotonic() - started
    time.sleep(0.5)
    memory = pss_kb(server_pid)
    cpu, relay = cpu_seconds(server_pid), cpu_seconds(server_pid, alone=True)
    typist.stdin.write("go\n")
    typist.stdin.flush()
    reports = [json.loads(line) for line in typist.stdout]
    cpu, relay = cpu_seconds(server_pid) - cpu, cpu_seconds(server_pid, alone=True) - relay
    typist.wait()
    return {"reports": [r for r in reports if not r.get("stalled")], "memory_kb": memory, "cpu_s": cpu,
            "relay_s": relay, "start_s": started,
            "sessions": len(lines), "stalled": [r for r in reports if r.get("stalled")]}


def test_keys():
    """A whole test: the name, ENTER, 40 answers, the SPACE that ends it."""
    return list("Bench Student") + ["ENTER"] + list(ANSWERS) + ["SPACE"]


def make_class(folder, stations):
    """A class folder with a management disk, the stations' Test 1 disks and
    the teacher's (the last in the drive); the stations' disks' names."""
    subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), "class", folder, "--test1", "1"], check=True,
                   capture_output=True)
    first = os.path.join(folder, "test1-01")
    label = next(f for f in os.listdir(first) if f.lower() == "science1.txt")
    program = next(f for f in os.listdir(first) if f.lower() == "as_mn1.exe")
    names = ["test1-%02d" % (n + 1) for n in range(stations)]
    for name in names[1:] + ["test1-teacher"]:
        disk = os.path.join(folder, name)
        os.mkdir(disk, 0o755)
        shutil.copy2(os.path.join(first, label), disk)
        os.link(os.path.join(first, program), os.path.join(disk, program))
    return names


# ---- sciscore-web and its floor ---------------------------------------------------------------
KEY_CODES = {"ENTER": 0x1C0D, "SPACE": 0x3920, "SHIFT-F12": 0x8800, "BACKSPACE": 0x0E08}


def web_key(key):
    return "K%04x" % KEY_CODES[key] if key in KEY_CODES else "T%02x" % ord(key)


def http_request(port, source, method, path, body="", cookie=""):
    connection = http.client.HTTPConnection("127.0.0.1", port, source_address=(source, 0), timeout=10)
    connection.request(method, path, body, {"Origin": "http://127.0.0.1:%d" % port, "Cookie": cookie,
                                            "Content-Type": "application/x-www-form-urlencoded"})
    response = connection.getresponse()
    data = response.read()
    cookie = re.match(r"[^;]+", response.getheader("Set-Cookie") or "")
    connection.close()
    return response.status, data, cookie.group(0) if cookie else ""


def run_web(root, stations, mode, teacher, stall=False):
    cls = os.path.join(root, "web-class")
    names = make_class(cls, stations)
    subprocess.run([os.path.join(BIN, "sciscore-web"), "--set-password", cls], input=PASSWORD.encode(),
                   check=True, capture_output=True)
    # Caps in all sized for the lab (a school raises them the same way); the
    # stations' connections, their reconnections after a drop and the teacher.
    caps = ["--sessions", str(max(512, len(names) + 16)), "--connections", str(max(512, 3 * len(names) + 64))]
    server = subprocess.Popen([os.path.join(BIN, "sciscore-web"), cls, "--listen", "127.0.0.1:0"] + caps,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(re.search(rb":(\d+)/", server.stdout.readline()).group(1))
        _, _, lead_cookie = http_request(port, "127.0.0.1", "POST", "/login",
                                         "password=" + urllib.parse.quote(PASSWORD))
        codes = {s["name"]: s["code"] for s in
                 json.loads(http_request(port, "127.0.0.1", "GET", "/api/stations", cookie=lead_cookie)[1])}
        keys = " ".join(web_key(k) for k in test_keys())
        lines = []
        joined = names + (["test1-teacher"] if stall else [])
        for n, name in enumerate(joined):
            status, _, cookie = http_request(port, station_address(n), "POST", "/station/%s/join" % name,
                                             "code=" + codes[name])
            if not cookie:
                raise RuntimeError("sciscore-web answered %d to the join of station %d of %d" %
                                   (status, n + 1, len(joined)))
            if name == "test1-teacher":  # the stalled station: a letter and its BACKSPACE, over and over
                line = "%s /station/%s/ws %s stall %s" % (station_address(n), name, cookie,
                                                          " ".join(web_key(k) for k in ["x", "BACKSPACE"]))
            else:
                line = "%s /station/%s/ws %s 0 %s" % (station_address(n), name, cookie, keys)
            lines.append(line)
        if teacher and not stall:
            # The teacher: the menu's C, the last disk of the drive (Shift-F12), SPACE.
            lead = ["c", "SHIFT-F12", "SPACE"]
            lines.append("127.0.0.1 /ws %s %d %s %s" % (lead_cookie, len(lead), " ".join(web_key(k) for k in lead),
                                                       keys))
        rate = {"pace": 10, "burst": BURSTS_PER_SECOND, "drop": 1}[mode]
        return type_sessions("sciscore", port, rate, mode, lines, server.pid)
    finally:
        stop(server)


def run_null(kind, stations, mode):
    """The floors: web_null screen typed as sciscore-web is, web_null echo
    with the keys' bytes."""
    server = subprocess.Popen([NULL, kind], stdout=subprocess.PIPE)
    try:
        port = int(re.search(rb":(\d+)/", server.stdout.readline()).group(1))
        if kind == "screen":
            keys = " ".join(web_key(k) for k in test_keys())
            lines = ["%s /ws - 0 %s" % (station_address(n), keys) for n in range(stations)]
            typist = "sciscore"
        else:
            keys = " ".join(terminal_key(k) for k in test_keys())
            lines = ["%s 0 %s" % (station_address(n), keys) for n in range(stations)]
            typist = "echo"
        rate = 10 if mode == "pace" else BURSTS_PER_SECOND
        return type_sessions(typist, port, rate, mode, lines, server.pid)
    finally:
        stop(server)


# ---- the terminal servers: shellinabox and wetty ------------------------------------------------
def terminal_key(key):
    text = {"ENTER": "\r", "SPACE": " "}.get(key, key)
    return "".join("%02X" % b for b in text.encode())


def take_a_disk_script(root, cls, names):
    """A command that runs the test program on the next disk not yet taken."""
    with open(os.path.join(root, "disks"), "w") as f:
        f.write("".join(os.path.join(cls, n) + "\n" for n in names))
    start = os.path.join(root, "take-a-disk")
    with open(start, "w") as f:
        f.write('#!/bin/sh\nexec 9>"{r}/taken.lock"\nflock 9\nn=$(cat "{r}/taken" 2>/dev/null || echo 0)\n'
                'n=$((n + 1))\necho $n >"{r}/taken"\nflock -u 9\nexec 9>&-\n'
                'cd "$(sed -n "${{n}}p" "{r}/disks")" && exec ./as_mn1.exe\n'.format(r=root))
    os.chmod(start, 0o755)
    return start


def run_terminal(kind, root, sessions, mode):
    cls = os.path.join(root, "%s-class" % kind)
    start = take_a_disk_script(root, cls, make_class(cls, sessions))
    port = free_port()
    if kind == "shellinabox":
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        command = [shutil.which("shellinaboxd"), "--disable-ssl", "--localhost-only", "--port", str(port),
                   "--quiet", "--disable-peer-check", "--no-beep", "--service",
                   "/:%s:%s:%s:%s" % (user, group, root, start)]
    else:
        command = [shutil.which("node"), WETTY, "--host", "127.0.0.1", "--port", str(port), "--command", start]
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, server)
        keys = " ".join(terminal_key(k) for k in test_keys())
        lines = ["%s 0 %s" % (station_address(n), keys) for n in range(sessions)]
        rate = 10 if mode == "pace" else BURSTS_PER_SECOND
        return type_sessions(kind, port, rate, mode, lines, server.pid)
    finally:
        stop(server)


# ---- the figures --------------------------------------------------------------------------------
def summary(run):
    reports = run["reports"]
    shown = [us / 1e3 for r in reports for us in r["shown"]]
    ready = [us / 1e3 for r in reports for us in r["ready"]]
    keys = sum(r["keys"] for r in reports)
    return {"sessions": run["sessions"], "keys": keys, "answered": len(shown),
            "p50": percentile(shown, 50), "p99": percentile(shown, 99),
            "ready_p50": percentile(ready, 50), "ready_p99": percentile(ready, 99),
            "max": max(shown) if shown else float("nan"),
            "bytes_per_key": sum(r["bytes"] for r in reports) / max(keys, 1),
            "cpu_us_per_key": 1e6 * run["cpu_s"] / max(keys, 1),
            "relay_us_per_key": 1e6 * run["relay_s"] / max(keys, 1), "start_s": run["start_s"],
            "mb_per_session": run["memory_kb"] / 1024 / run["sessions"], "stalled": run["stalled"]}


LINE = "%-7s %-7s %-12s %5s %6s %8s %8s %9s %9s %9s %10s %10s %7s %7s"


def show(size, mode, name, n, r):
    print(LINE % (size, mode, name, n, r["sessions"], "%.2f" % r["p50"], "%.2f" % r["p99"], "%.2f" % r["ready_p50"],
                  "%.2f" % r["ready_p99"], "%.1f" % r["bytes_per_key"], "%.0f" % r["cpu_us_per_key"],
                  "%.0f" % r["relay_us_per_key"], "%.2f" % r["mb_per_session"], "%.1f" % r["start_s"]), flush=True)
    if r["answered"] != r["keys"]:
        print("        %s: %d of %d keys got no screen" % (name, r["keys"] - r["answered"], r["keys"]), flush=True)


def median_ratio(rounds, a, b, key):
    pairs = [(r[a][key], r[b][key]) for r in rounds if a in r and b in r and r[b][key] > 0]
    return statistics.median(x / y for x, y in pairs) if pairs else None


def median_of(rounds, name, key):
    values = [r[name][key] for r in rounds if name in r]
    return statistics.median(values) if values else None


class Verdicts:
    def __init__(self):
        self.failed = 0

    def guard(self, what, value, limit, unit=""):
        if value is None:
            print("  SKIP  %s: not measured" % what)
            return
        ok = value <= limit
        self.failed += not ok
        print("  %s  %s: %.3g%s (at most %.3g%s)" % ("PASS" if ok else "FAIL", what, value, unit, limit, unit))

    @staticmethod
    def goal(what, value, limit, unit=""):
        if value is not None:
            print("  GOAL  %s: %.3g%s (goal at most %.3g%s: %s)" % (what, value, unit, limit, unit,
                                                                  "met" if value <= limit else "not yet"))


def set_up_wetty():
    """npm's wetty in the build's folder, its node-pty built here."""
    os.makedirs(WETTY_HOME, exist_ok=True)
    subprocess.run(["npm", "install", "--prefix", WETTY_HOME, "--no-audit", "--no-fund", "wetty"], check=True)
    gyp = os.path.join(subprocess.run(["npm", "root", "-g"], check=True, capture_output=True, text=True)
                       .stdout.strip(), "npm", "node_modules", "node-gyp", "bin", "node-gyp.js")
    subprocess.run(["node", gyp, "rebuild", "--nodedir=/usr"], check=True,
                   cwd=os.path.join(WETTY_HOME, "node_modules", "node-pty"))


def raise_file_limit(stations):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    need = 6 * max(stations) + 256  # a server's sockets and links, the typist's sockets, the peers' ptys
    print("open-file limit: %d (raised from %d); the largest lab needs about %d" % (hard, soft, need))
    return hard


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stations", default="32,100,300,1000", help="lab sizes, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--servers", default="sciscore-web,shellinabox,wetty")
    parser.add_argument("--set-up", action="store_true", help="install wetty in the build's folder, then stop")
    args = parser.parse_args()
    if args.set_up:
        set_up_wetty()
        return
    sizes = [int(s) for s in args.stations.split(",")]
    servers = args.servers.split(",")
    if "shellinabox" in servers and shutil.which("shellinaboxd") is None:
        print("shellinabox left out: not installed (apt-get install shellinabox)")
        servers.remove("shellinabox")
    if "wetty" in servers and not os.path.exists(WETTY):
        print("wetty left out: not installed (see the command in %s)" % os.path.basename(__file__))
        servers.remove("wetty")
    limit = raise_file_limit(sizes)
    verdicts = Verdicts()
    print(LINE % ("stations", "mode", "server", "round", "sess", "p50 ms", "p99 ms", "ready p50", "ready p99",
                  "bytes/key", "cpu us/key", "relay us/k", "MB/sess", "start s"))
    for size in sizes:
        if 6 * size + 256 > limit:
            print("%d stations left out: the open-file limit (%d) is too low" % (size, limit))
            continue
        results = {"pace": [], "burst": []}
        for n in range(1, args.rounds + 1):
            for mode in ("pace", "burst"):
                got = {}
                runs = [("sciscore-web", lambda root: run_web(root, size, mode, teacher=mode == "pace"))]
                runs += [(s, lambda root, s=s: run_terminal(s, root, size + (mode == "pace"), mode))
                         for s in ("shellinabox", "wetty") if s in servers]
                runs += [("null floor", lambda root: run_null("screen", size + (mode == "pace"), mode)),
                         ("loopback", lambda root: run_null("echo", size + (mode == "pace"), mode))]
                for name, run in runs:
                    if name == "sciscore-web" and name not in servers:
                        continue
                    root = tempfile.mkdtemp(prefix="sciscore-web-bench-")
                    try:
                        got[name] = summary(run(root))
                        show(size, mode, name, n, got[name])
                    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
                        print("%-7s %-6s %-12s %8s  left out: %s" % (size, mode, name, n, e), flush=True)
                    finally:
                        shutil.rmtree(root, ignore_errors=True)
                results[mode].append(got)
        extra = {}
        if "sciscore-web" in servers:
            for mode, how in (("drop", lambda root: run_web(root, size, "drop", teacher=False)),
                              ("control", lambda root: run_web(root, size, "pace", teacher=False)),
                              ("stall", lambda root: run_web(root, size, "pace", teacher=False, stall=True))):
                root = tempfile.mkdtemp(prefix="sciscore-web-bench-")
                try:
                    extra[mode] = summary(how(root))
                    show(size, mode, "sciscore-web", 1, extra[mode])
                except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
                    print("%-7s %-6s %-12s %8s  left out: %s" % (size, mode, "sciscore-web", 1, e), flush=True)
                finally:
                    shutil.rmtree(root, ignore_errors=True)
        report(size, results, extra, verdicts)
    print("guards failed: %d" % verdicts.failed)
    sys.exit(1 if verdicts.failed else 0)


def report(size, results, extra, verdicts):
    print("%d stations, median of %d rounds:" % (size, len(results["pace"])))
    for mode in ("pace", "burst"):
        rounds = results[mode]
        names = sorted({k for r in rounds for k in r}, key=lambda k: ["sciscore-web", "shellinabox", "wetty",
                                                                        "null floor", "loopback"].index(k))
        for name in names:
            print("  %-5s %-12s key to screen p50 %7.2f ms, p99 %7.2f ms" %
                  (mode, name, median_of(rounds, name, "p50"), median_of(rounds, name, "p99")))
        for a, b in (("sciscore-web", "shellinabox"), ("sciscore-web", "wetty"), ("sciscore-web", "null floor"),
                     ("shellinabox", "null floor"), ("wetty", "null floor"), ("null floor", "loopback")):
            p50, p99 = median_ratio(rounds, a, b, "p50"), median_ratio(rounds, a, b, "p99")
            if p50 is not None:
                print("  %-5s %s / %s: p50 %.2fx, p99 %.2fx" % (mode, a, b, p50, p99))
    pace, burst = results["pace"], results["burst"]
    for a, b in (("sciscore-web", "shellinabox"), ("sciscore-web", "wetty")):
        cpu, data = median_ratio(pace, a, b, "cpu_us_per_key"), median_ratio(pace, a, b, "bytes_per_key")
        memory = median_ratio(pace, a, b, "mb_per_session")
        if cpu is not None:
            print("  pace  %s / %s: CPU per key %.2fx, bytes per key %.3fx, memory per session %.2fx"
                  % (a, b, cpu, data, memory))
    verdicts.guard("student-pace p50 / shellinabox's", median_ratio(pace, "sciscore-web", "shellinabox", "p50"), 0.8,
                   "x")
    verdicts.guard("CPU per key / shellinabox's", median_ratio(pace, "sciscore-web", "shellinabox",
                                                               "cpu_us_per_key"), 0.7, "x")
    verdicts.guard("bytes per key / shellinabox's", median_ratio(pace, "sciscore-web", "shellinabox",
                                                                 "bytes_per_key"), 0.1, "x")
    if size >= 32:  # below a class, the server's own memory outweighs its sessions'
        verdicts.guard("memory per session", median_of(pace, "sciscore-web", "mb_per_session"), 0.7, " MB")
    if "drop" in extra:
        back = extra["drop"]["max"] if extra["drop"]["answered"] == size else float("inf")
        if size == 300:
            verdicts.guard("300 stations back after a drop", back, 100, " ms")
        else:
            print("  drop  %d stations back after a drop in %.1f ms" % (size, back))
    if "stall" in extra and "control" in extra:
        # Beside a run of the same stations right before it, without the one
        # that stops reading: its p50 (a p99 on a shared machine is too
        # noisy to hold one run to another), and every key answered.
        control, stalled = extra["control"], extra["stall"]
        print("  stall others' key to screen p50 %.2f ms, p99 %.2f ms; without the stalled station p50 %.2f ms, "
              "p99 %.2f ms" % (stalled["p50"], stalled["p99"], control["p50"], control["p99"]))
        for r in stalled["stalled"]:
            print("  stall the station that stopped reading sent %d keys and was %s" %
                  (r["sent"], "let go by the server" if r["dropped"] else "kept to the end"))
        verdicts.guard("others' keys unanswered beside a station that stops reading",
                       stalled["keys"] - stalled["answered"], 0)
        verdicts.guard("others' p50 beside a station that stops reading", stalled["p50"], 1.2 * control["p50"] + 0.5,
                       " ms")
    if size == 300:
        verdicts.goal("burst p99 / shellinabox's at 300", median_ratio(burst, "sciscore-web", "shellinabox", "p99"),
                      0.5, "x")
    if size == 1000:
        verdicts.goal("burst p99 at 1 000", median_of(burst, "sciscore-web", "p99"), 16, " ms")


if __name__ == "__main__":
    main()
