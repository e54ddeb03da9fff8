"""An answer shown is an answer written: a signal that ends the test program
from outside (SIGTERM of a service's stop, SIGHUP of a closed terminal,
SIGINT) and comes while the record of an answer is being written is held
until the record is written whole; then the program ends by that signal as
before. Each signal is sent by strace at every call of the answer's write
in turn, from the temporary file's opening to its rename over the record.

The same for the web server's own stop, which sends SIGTERM to every PC:
a station's test program slowed down in the answer's syncs (strace
attached to it) ends only once the record holds the answer on the page.

A SIGKILL cannot be held: the kill test shows that it leaves the record
whole, the old one or the new.
"""

import os
import re
import shutil
import signal
import subprocess
import time

from harness import BIN, E2ETest, main, program_env, read_bytes, traced_env
from disks import TEST_RECORD, TESTS, Disks, record
from web_support import ANSWERS, Server, Terminal, make_class, set_password

STRACE = shutil.which("strace")
CALLS = ["openat", "newfstatat", "fchmod", "write", "fsync", "getrandom", "linkat", "rename", "close"]
TEMPORARY = re.compile(r"\.sciscore-.*\.tmp$")
DIGITS = "1234" * 10


class EndingSignalTest(E2ETest):

    def setUp(self):
        super().setUp()
        if STRACE is None:
            self.skipTest("strace is not installed")

    def run_program(self, stored, keys, strace_args):
        """The test program on a fresh disk holding the record, its key
        script, under strace; (status, the record afterwards, the disk)."""
        self.ws.cleanup()
        disk = Disks(self.ws).test("t", record_bytes=stored)
        keys_path = self.ws.path("keys.txt")
        with open(keys_path, "w") as f:
            f.write(keys + "\n")
        command = [STRACE, "-qq"] + strace_args + ["--", os.path.join(BIN, TESTS[1]["program"])]
        r = subprocess.run(command, cwd=disk, env=traced_env(program_env({"SCISCORE_KEYS": keys_path})),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return r.returncode, read_bytes(os.path.join(disk, TEST_RECORD)), disk

    def points(self, stored, keys):
        """The calls of the last write of the run (the answer's), as (call,
        n): the n-th call of that kind."""
        log = os.path.join(os.path.dirname(self.ws.root), os.path.basename(self.ws.root) + ".log")
        try:
            self.run_program(stored, keys, ["-o", log, "-e", "trace=" + ",".join(CALLS)])
            with open(log) as f:
                lines = [l for l in f if re.match(r"\w+\(", l)]
        finally:
            if os.path.exists(log):
                os.remove(log)
        first = max(i for i, l in enumerate(lines) if "O_TMPFILE" in l)
        last = max(i for i, l in enumerate(lines) if l.startswith("rename(") and '"%s")' % TEST_RECORD in l)
        seen, points = {}, []
        for i, line in enumerate(lines):
            call = line[:line.index("(")]
            seen[call] = seen.get(call, 0) + 1
            if first <= i <= last:
                points.append((call, seen[call]))
        return points

    def test_a_signal_during_the_answers_write_waits_for_it(self):
        cases = [
            # the record on the disk, the answer typed, the record it is written into
            ("an answer", record("Carla Diaz", 1, 7, DIGITS[:10], number1=10, number2=2), "3",
             record("Carla Diaz", 1, 7, DIGITS[:10] + "3", number1=11, number2=3)),
            ("the last answer", record("Carla Diaz", 1, 7, DIGITS[:39], number1=39, number2=2), "4",
             record("Carla Diaz", 8, 7, DIGITS, number1=40, number2=3)),
        ]
        rounds = 0
        for what, stored, key, written in cases:
            points = self.points(stored, key)
            self.assertGreaterEqual(len(points), 6, points)
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                for call, n in points:
                    with self.subTest(what, signal=sig.name, at="%s #%d" % (call, n)):
                        rounds += 1
                        status, data, disk = self.run_program(stored, key, [
                            "-o", "/dev/null", "-e", "trace=" + call,
                            "-e", "inject=%s:signal=%s:when=%d" % (call, sig.name, n)])
                        # ended by the signal, as without the write
                        self.assertIn(status, (-sig, 128 + sig))
                        self.assertEqual(data, written)
                        self.assertEqual([f for f in os.listdir(disk) if TEMPORARY.search(f)], [])
        print("%d rounds, every answer written" % rounds)

    def test_the_servers_stop_during_an_answers_write_loses_no_answer(self):
        cls = make_class(self.ws.root, 1, 0)
        set_password(cls)
        server = Server(cls)
        tracer = None
        try:
            code = server.stations(server.login())["test1-01"]["code"]
            t = Terminal(server.socket("/station/test1-01/ws", server.join("test1-01", code)))
            t.settle()
            t.type("Zoe")
            t.keys("ENTER", *ANSWERS[:3])
            pc = server.children()[0]
            # Every sync of the PC takes half a second from now on.
            tracer = subprocess.Popen([STRACE, "-qq", "-o", "/dev/null", "-p", str(pc), "-e", "trace=fsync",
                                       "-e", "inject=fsync:delay_enter=500000"])
            deadline = time.monotonic() + 10
            while "TracerPid:\t0\n" in open("/proc/%d/status" % pc).read():
                self.assertLess(time.monotonic(), deadline, "strace did not attach")
                time.sleep(0.01)
            # The fourth answer is on the page; its record is being written.
            t.ws.type(ANSWERS[3])
            t.keys_sent += 1
            t.pump(lambda t: t.screen.keys_read == t.keys_sent)
            self.assertIn(" 4:" + ANSWERS[3] + "   5:-", t.screen.text())
            self.assertEqual(server.stop(), 0)
            record_path = os.path.join(cls, "test1-01", TEST_RECORD)
            self.assertIn(b"\r\n" + ANSWERS[:4].encode(), read_bytes(record_path))
        finally:
            server.stop()
            if tracer is not None:
                tracer.wait(30)


if __name__ == "__main__":
    main()
