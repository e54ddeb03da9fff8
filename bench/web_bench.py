#!/usr/bin/env python3
"""sciscore-web under a class at once, side by side with Debian's shellinabox
serving the same test program in a pseudo-terminal.

    build/bench/bench/web_bench.py [--stations 32] [--keys-per-second 10] [--rounds 5]

32 stations and the teacher, each on a loopback address of its own (as the
lab's machines are), type a whole test at 10 keys a second: the name, ENTER,
the 40 answers and the SPACE that ends it (the teacher through the menu's
item C on a disk of its own). For every key, two times from sending it:
  - to the screen that shows it (sciscore-web: the first screen message that
    has taken the key and changes a cell, or the one the program then waits
    on; shellinabox: the first output after the key): key-to-screen, the
    goal's figure;
  - to the screen the program waits on for the next key, its answer saved
    (sciscore-web: the screen message that says so; shellinabox: its last
    output before the next key): key-to-ready, which the disk's syncs of the
    same test program dominate in both;
and the bytes both ways per key after the page is open. Then the memory of
each server with its sessions' processes (proportional set size, so shared
pages count once), per session. Each round runs both, one right after the
other; each ratio is the median of the rounds' own ratios, as the machine's
load changes from round to round.

The sessions are typed by web_typist, every one on a thread of its own that
blocks on its socket until its screen comes, as the class's browsers are
machines of their own: a client shared by the class would add its own
queue to what is measured.

Needs shellinabox (apt-get install shellinabox); the build's
sciscore-web, sciscore-mkdisk and bench/web_typist.
"""

import argparse
import grp
import http.client
import json
import os
import pwd
import re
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
PASSWORD = "bench password"
ANSWERS = "2411314224131242314112432143311441232143"


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def pss_kb(pid):
    """Proportional set size of the process and everything under it, in kB."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                total += int(re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M).group(1))
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except (OSError, AttributeError):
            pass
    return total


def test_keys():
    """A whole test: the name, ENTER, 40 answers, the SPACE that ends it."""
    return list("Bench Student") + ["ENTER"] + list(ANSWERS) + ["SPACE"]


def type_sessions(kind, port, rate, lines, server_pid):
    """Runs web_typist over the sessions' lines: the server's memory once
    every session shows its first screen, and each session's report."""
    typist = subprocess.Popen([TYPIST, kind, str(port), str(rate)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    typist.stdin.write("".join(line + "\n" for line in lines) + "\n")
    typist.stdin.flush()
    assert typist.stdout.readline().strip() == "ready", "web_typist: the sessions did not start"
    time.sleep(0.5)
    memory = pss_kb(server_pid)
    typist.stdin.write("go\n")
    typist.stdin.flush()
    reports = [json.loads(line) for line in typist.stdout]
    typist.wait()
    return reports, memory


# ---- sciscore-web ----------------------------------------------------------------------
KEY_CODES = {"ENTER": 0x1C0D, "SPACE": 0x3920, "SHIFT-F12": 0x8800}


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
    return data, cookie.group(0) if cookie else ""


def run_web(args, root):
    cls = os.path.join(root, "web-class")
    subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), "class", cls, "--test1", str(args.stations + 1)],
                   check=True, capture_output=True)
    subprocess.run([os.path.join(BIN, "sciscore-web"), "--set-password", cls], input=PASSWORD.encode(),
                   check=True, capture_output=True)
    server = subprocess.Popen([os.path.join(BIN, "sciscore-web"), cls, "--listen", "127.0.0.1:0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = int(re.search(rb":(\d+)/", server.stdout.readline()).group(1))
    try:
        _, teacher = http_request(port, "127.0.0.1", "POST", "/login", "password=" + urllib.parse.quote(PASSWORD))
        stations = json.loads(http_request(port, "127.0.0.1", "GET", "/api/stations", cookie=teacher)[0])
        stations = [s for s in stations if s["name"] != "test1-%02d" % (args.stations + 1)][:args.stations]
        keys = " ".join(web_key(k) for k in test_keys())
        lines = []
        for n, st in enumerate(stations):
            source = "127.0.1.%d" % (n + 1)
            _, cookie = http_request(port, source, "POST", "/station/%s/join" % st["name"], "code=" + st["code"])
            lines.append("%s /station/%s/ws %s 0 %s" % (source, st["name"], cookie, keys))
        # The teacher: the menu's C, the last disk of the drive (Shift-F12), SPACE.
        lead = ["c", "SHIFT-F12", "SPACE"]
        lines.append("127.0.0.1 /ws %s %d %s %s" % (teacher, len(lead), " ".join(web_key(k) for k in lead), keys))
        reports, memory = type_sessions("sciscore", port, args.keys_per_second, lines, server.pid)
        return reports, memory, len(lines)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()


# ---- shellinabox ---------------------------------------------------------------------------
def siab_key(key):
    text = {"ENTER": "\r", "SPACE": " "}.get(key, key)
    return "".join("%02X" % b for b in text.encode())


def run_shellinabox(args, root):
    siab = shutil.which("shellinaboxd")
    if siab is None:
        sys.exit("web_bench: shellinabox is not installed (apt-get install shellinabox)")
    cls = os.path.join(root, "siab-class")
    sessions = args.stations + 1
    subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), "class", cls, "--test1", str(sessions)],
                   check=True, capture_output=True)
    # Each session takes the next free disk of the class.
    start = os.path.join(root, "take-a-disk")
    with open(start, "w") as f:
        f.write("#!/bin/sh\nfor d in %s/test1-*; do\n  if mkdir \"$d/.taken\" 2>/dev/null; then\n"
                "    cd \"$d\" && exec ./as_mn1.exe\n  fi\ndone\nexit 1\n" % cls)
    os.chmod(start, 0o755)
    user = pwd.getpwuid(os.getuid()).pw_name
    group = grp.getgrgid(os.getgid()).gr_name
    # shellinabox takes a port number only: one the system has just given
    # out as free (a guess of our own could meet another run's).
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen([siab, "--disable-ssl", "--localhost-only", "--port", str(port), "--quiet",
                               "--disable-peer-check", "--no-beep", "--service",
                               "/:%s:%s:%s:%s" % (user, group, root, start)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        line = "127.0.0.1 0 " + " ".join(siab_key(k) for k in test_keys())
        reports, memory = type_sessions("shellinabox", port, args.keys_per_second, [line] * sessions, server.pid)
        return reports, memory, sessions
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()


def summary(name, run):
    reports, memory, sessions = run
    shown = [us / 1e6 for r in reports for us in r["shown"]]
    ready = [us / 1e6 for r in reports for us in r["ready"]]
    keys = sum(r["keys"] for r in reports)
    total_bytes = sum(r["bytes"] for r in reports)
    return {"name": name, "sessions": sessions, "keys": keys, "answered": len(shown),
            "p50_ms": 1000 * percentile(shown, 50), "p99_ms": 1000 * percentile(shown, 99),
            "ready_p50_ms": 1000 * percentile(ready, 50), "ready_p99_ms": 1000 * percentile(ready, 99),
            "bytes_per_key": total_bytes / keys, "memory_per_session_mb": memory / 1024 / sessions}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stations", type=int, default=32)
    parser.add_argument("--keys-per-second", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    head = ("round", "server", "sessions", "keys", "p50 ms", "p99 ms", "ready p50", "ready p99", "bytes/key",
            "MB per session")
    line = "%-6s %-14s %8s %6s %9s %9s %10s %10s %10s %15s"
    print(line % head)
    rounds = []
    for n in range(1, args.rounds + 1):
        root = tempfile.mkdtemp(prefix="sciscore-web-bench-")
        try:
            web = summary("sciscore-web", run_web(args, root))
            siab = summary("shellinabox", run_shellinabox(args, root))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        for r in (web, siab):
            print(line % (n, r["name"], r["sessions"], r["keys"], "%.2f" % r["p50_ms"], "%.2f" % r["p99_ms"],
                          "%.2f" % r["ready_p50_ms"], "%.2f" % r["ready_p99_ms"], "%.1f" % r["bytes_per_key"],
                          "%.2f" % r["memory_per_session_mb"]), flush=True)
        if web["answered"] != web["keys"]:
            print("web_bench: %d keys of sciscore-web got no screen" % (web["keys"] - web["answered"]))
        rounds.append((web, siab))
    ratio = lambda key: statistics.median(w[key] / s[key] for w, s in rounds)
    print("median of %d rounds: key-to-screen p50 ratio %.2f, p99 ratio %.2f (goal <= 0.5); key-to-ready p50 "
          "ratio %.2f, p99 ratio %.2f; bytes per key ratio %.3f (goal <= 0.25), %.2f MB per session (goal < 4)"
          % (len(rounds), ratio("p50_ms"), ratio("p99_ms"), ratio("ready_p50_ms"), ratio("ready_p99_ms"),
             ratio("bytes_per_key"), statistics.median(w["memory_per_session_mb"] for w, _ in rounds)))

if __name__ == "__main__":
    main()
