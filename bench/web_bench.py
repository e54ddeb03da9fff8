#!/usr/bin/env python3
"""sciscore-web under a class at once, side by side with Debian's shellinabox
serving the same test program in a pseudo-terminal.

    build/bench/bench/web_bench.py [--stations 32] [--keys-per-second 10] [--rounds 5]

32 stations and the teacher, each on a loopback address of its own (as the
lab's machines are), type a whole test at 10 keys a second: the name, ENTER,
the 40 answers and the SPACE that ends it (the teacher through the menu's
item C on a disk of its own). For every key: the time from sending it to the
screen that shows it (sciscore-web: the screen message that has taken it;
shellinabox: the first output after it), and the bytes both ways per key
after the page is open. Then the memory of each server with its sessions'
processes (proportional set size, so shared pages count once), per session.
Each round runs both, one right after the other; each ratio is the median of
the rounds' own ratios, as the machine's load changes from round to round.

Needs shellinabox (apt-get install shellinabox); the build's
sciscore-web and sciscore-mkdisk.
"""

import argparse
import asyncio
import base64
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("BENCH_BIN", os.path.join(HERE, "..", "bin"))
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


# ---- sciscore-web ----------------------------------------------------------------------
KEY_CODES = {"ENTER": 0x1C0D, "SPACE": 0x3920, "SHIFT-F12": 0x8800}


class WsClient:
    """A WebSocket client over asyncio streams, for the bench: masked frames
    out, unmasked in, every byte counted."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.bytes = 0

    @classmethod
    async def open(cls, port, path, cookie, source):
        reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
        key = base64.b64encode(os.urandom(16)).decode()
        writer.write(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n"
                      "Cookie: %s\r\n\r\n" % (path, port, key, port, cookie)).encode())
        head = await reader.readuntil(b"\r\n\r\n")
        assert b" 101 " in head.split(b"\r\n")[0], head
        return cls(reader, writer)

    def send(self, payload):
        mask = os.urandom(4)
        frame = bytes([0x82, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.bytes += len(frame)
        self.writer.write(frame)

    async def receive(self):
        b0, b1 = await self.reader.readexactly(2)
        n, head = b1 & 0x7F, 2
        if n == 126:
            n = struct.unpack(">H", await self.reader.readexactly(2))[0]
            head += 2
        elif n == 127:
            n = struct.unpack(">Q", await self.reader.readexactly(8))[0]
            head += 8
        payload = await self.reader.readexactly(n)
        self.bytes += head + n
        return b0 & 0x0F, payload


async def http_post(port, source, path, body, cookie=""):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
    writer.write(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\nCookie: %s\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                  % (path, port, port, cookie, len(body), body)).encode())
    data = await reader.read()
    writer.close()
    return data


async def http_get(port, source, path, cookie):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
    writer.write(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\nConnection: close\r\n\r\n"
                  % (path, port, cookie)).encode())
    data = await reader.read()
    writer.close()
    return data.split(b"\r\n\r\n", 1)[1]


def set_cookie(response):
    return re.search(rb"Set-Cookie: ([^;]+)", response).group(1).decode()


async def web_session(port, source, path, cookie, keys, rate, lead_in, started):
    ws = await WsClient.open(port, path, cookie, source)
    state = {"keys_read": 0, "waiting": False}
    arrived = asyncio.Event()

    async def reader():
        while True:
            opcode, payload = await ws.receive()
            if opcode == 2 and payload[:1] == b"S":
                state["keys_read"] = payload[7] | payload[8] << 8
                state["waiting"] = bool(payload[1] & 2)
                state["at"] = time.perf_counter()
                arrived.set()
            elif opcode == 8:
                return

    task = asyncio.create_task(reader())
    while not (state["waiting"]):
        arrived.clear()
        await arrived.wait()
    base = state["keys_read"]
    ws.bytes = 0
    await started.wait()
    await asyncio.sleep(random.random() / rate)  # students do not type in step
    latencies = []
    for i, key in enumerate(lead_in + keys):
        t0 = time.perf_counter()
        ws.send(b"K" + struct.pack("<H", KEY_CODES[key]) if key in KEY_CODES else b"T" + key.encode())
        want = (base + i + 1) & 0xFFFF
        last = i == len(lead_in) + len(keys) - 1  # the key that ends the test: its screen is the last
        while state["keys_read"] != want or not (state["waiting"] or last):
            arrived.clear()
            try:
                await asyncio.wait_for(arrived.wait(), 10)
            except asyncio.TimeoutError:
                break
        if i >= len(lead_in):
            latencies.append(state.get("at", t0) - t0)
        await asyncio.sleep(max(0, 1 / rate - (time.perf_counter() - t0)))
    counted = ws.bytes
    task.cancel()
    ws.writer.close()
    return latencies, counted, len(keys)


async def run_web(args, root):
    cls = os.path.join(root, "web-class")
    subprocess.run([os.path.join(BIN, "sciscore-mkdisk"), "class", cls, "--test1", str(args.stations + 1)],
                   check=True, capture_output=True)
    subprocess.run([os.path.join(BIN, "sciscore-web"), "--set-password", cls], input=PASSWORD.encode(),
                   check=True, capture_output=True)
    server = subprocess.Popen([os.path.join(BIN, "sciscore-web"), cls, "--listen", "127.0.0.1:0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = int(re.search(rb":(\d+)/", server.stdout.readline()).group(1))
    try:
        teacher_cookie = set_cookie(await http_post(port, "127.0.0.1", "/login",
                                                    "password=" + urllib.parse.quote(PASSWORD)))
        stations = json.loads(await http_get(port, "127.0.0.1", "/api/stations", teacher_cookie))
        stations = [s for s in stations if s["name"] != "test1-%02d" % (args.stations + 1)][:args.stations]
        started = asyncio.Event()
        jobs = []
        for n, st in enumerate(stations):
            source = "127.0.1.%d" % (n + 1)
            cookie = set_cookie(await http_post(port, source, "/station/%s/join" % st["name"], "code=" + st["code"]))
            jobs.append(web_session(port, source, "/station/%s/ws" % st["name"], cookie, test_keys(),
                                    args.keys_per_second, [], started))
        # The teacher: the menu's C, the last disk of the drive (Shift-F12), SPACE.
        jobs.append(web_session(port, "127.0.0.1", "/ws", teacher_cookie, test_keys(), args.keys_per_second,
                                ["c", "SHIFT-F12", "SPACE"], started))
        tasks = [asyncio.create_task(j) for j in jobs]
        await asyncio.sleep(1)
        memory = pss_kb(server.pid)
        started.set()
        results = await asyncio.gather(*tasks)
        return results, memory, len(jobs)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()


# ---- shellinabox ---------------------------------------------------------------------------
class HttpConn:
    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.bytes = 0

    @classmethod
    async def open(cls, port, source):
        return cls(*await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)))

    async def post(self, port, body):
        request = ("POST /? HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCache-Control: no-cache\r\n"
                   "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: %d\r\n\r\n%s"
                   % (port, len(body), body)).encode()
        self.bytes += len(request)
        self.writer.write(request)
        head = await self.reader.readuntil(b"\r\n\r\n")
        length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
        body = await self.reader.readexactly(length)
        self.bytes += len(head) + len(body)
        return body


def siab_keys(key):
    text = {"ENTER": "\r", "SPACE": " "}.get(key, key)
    return "".join("%02X" % b for b in text.encode())


async def siab_session(port, source, keys, rate, started):
    poll = await HttpConn.open(port, source)
    sender = await HttpConn.open(port, source)
    first = json.loads(await poll.post(port, "width=80&height=25&rooturl=" +
                                       urllib.parse.quote("http://127.0.0.1:%d/" % port)))
    session = first["session"]
    outputs = []
    got = asyncio.Event()

    async def poller():
        while True:
            r = json.loads(await poll.post(port, "width=80&height=25&session=" + urllib.parse.quote(session)))
            if r.get("data"):
                outputs.append(time.perf_counter())
                got.set()
            if not r.get("session"):
                return

    task = asyncio.create_task(poller())
    await asyncio.sleep(0.5)  # the test program's first screen
    poll.bytes = sender.bytes = 0
    await started.wait()
    await asyncio.sleep(random.random() / rate)
    latencies = []
    for key in keys:
        t0 = time.perf_counter()
        seen = len(outputs)
        await sender.post(port, "width=80&height=25&session=%s&keys=%s" % (urllib.parse.quote(session),
                                                                           siab_keys(key)))
        while len(outputs) == seen or outputs[-1] < t0:
            got.clear()
            try:
                await asyncio.wait_for(got.wait(), 10)
            except asyncio.TimeoutError:
                break
        if len(outputs) > seen:
            latencies.append(outputs[seen] - t0)
        await asyncio.sleep(max(0, 1 / rate - (time.perf_counter() - t0)))
    counted = poll.bytes + sender.bytes
    task.cancel()
    poll.writer.close()
    sender.writer.close()
    return latencies, counted, len(keys)


async def run_shellinabox(args, root):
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
    import grp
    import pwd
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
                r, w = await asyncio.open_connection("127.0.0.1", port)
                w.close()
                break
            except OSError:
                await asyncio.sleep(0.05)
        started = asyncio.Event()
        tasks = [asyncio.create_task(siab_session(port, "127.0.0.1", test_keys(), args.keys_per_second, started))
                 for _ in range(sessions)]
        await asyncio.sleep(2)
        memory = pss_kb(server.pid)
        started.set()
        results = await asyncio.gather(*tasks)
        return results, memory, sessions
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()


def summary(name, run):
    results, memory, sessions = run
    latencies = [l for r in results for l in r[0]]
    keys = sum(r[2] for r in results)
    total_bytes = sum(r[1] for r in results)
    return {"name": name, "sessions": sessions, "keys": keys, "answered": len(latencies),
            "p50_ms": 1000 * percentile(latencies, 50), "p99_ms": 1000 * percentile(latencies, 99),
            "bytes_per_key": total_bytes / keys, "memory_per_session_mb": memory / 1024 / sessions}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stations", type=int, default=32)
    parser.add_argument("--keys-per-second", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print("%-6s %-14s %8s %6s %9s %9s %12s %15s" % ("round", "server", "sessions", "keys", "p50 ms", "p99 ms",
                                                     "bytes/key", "MB per session"))
    rounds = []
    for n in range(1, args.rounds + 1):
        root = tempfile.mkdtemp(prefix="sciscore-web-bench-")
        try:
            web = summary("sciscore-web", asyncio.run(run_web(args, root)))
            siab = summary("shellinabox", asyncio.run(run_shellinabox(args, root)))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        for r in (web, siab):
            print("%-6d %-14s %8d %6d %9.2f %9.2f %12.1f %15.2f" % (n, r["name"], r["sessions"], r["keys"],
                                                                   r["p50_ms"], r["p99_ms"], r["bytes_per_key"],
                                                                   r["memory_per_session_mb"]), flush=True)
        if web["answered"] != web["keys"]:
            print("web_bench: %d keys of sciscore-web got no screen" % (web["keys"] - web["answered"]))
        rounds.append((web, siab))
    ratio = lambda key: statistics.median(w[key] / s[key] for w, s in rounds)
    print("median of %d rounds: p50 ratio %.2f, p99 ratio %.2f (goal <= 0.5), bytes per key ratio %.3f "
          "(goal <= 0.25), %.2f MB per session (goal < 4)"
          % (len(rounds), ratio("p50_ms"), ratio("p99_ms"), ratio("bytes_per_key"),
             statistics.median(w["memory_per_session_mb"] for w, _ in rounds)))


if __name__ == "__main__":
    main()
