"""A program run whose keys the test sends as it goes, through a named pipe,
so that the test can change the world (a printer, a print queue) between
two keys and look at the screens so far."""

import errno
import os
import subprocess
import time

from harness import BIN, Result, parse_dumps, program_env


class LiveRun:
    def __init__(self, ws, program, cwd, env=None):
        self.program = program
        self.fifo = ws.path("live-keys-%d.fifo" % len(os.listdir(ws.root)))
        self.screen = ws.path("live-screen-%d.txt" % len(os.listdir(ws.root)))
        os.mkfifo(self.fifo)
        full_env = program_env({"SCISCORE_KEYS": self.fifo, "SCISCORE_SCREEN": self.screen}, env)
        self.workdir = ws.root
        self.proc = subprocess.Popen([os.path.join(BIN, program)], cwd=cwd, env=full_env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.keys_fd = self._open_keys()

    def _open_keys(self):
        """The writing end of the key pipe, once the program has opened it."""
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                return os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
            if self.proc.poll() is not None:
                raise AssertionError("%s ended before reading its keys" % self.program)
            time.sleep(0.01)
        self.kill()
        raise AssertionError("%s did not open its key script" % self.program)

    def keys(self, text):
        os.write(self.keys_fd, (text.rstrip("\n") + "\n").encode())

    def screens(self):
        return parse_dumps(self.screen)

    def wait_for_key_screens(self, count, timeout=30):
        """Waits until the program has asked for its count-th key; returns the
        screens of the key requests so far. The program must still run."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.screen):
                with open(self.screen, encoding="utf-8") as f:
                    if sum(1 for line in f if line.startswith("=== %s key " % self.program)) >= count:
                        return [s for s in self.screens() if s.event == "key"]
            if self.proc.poll() is not None:
                raise AssertionError("%s ended early with status %d" % (self.program, self.proc.returncode))
            time.sleep(0.01)
        self.kill()
        raise AssertionError("%s did not come to key request %d (a hang?)" % (self.program, count))

    def wait_timed(self, count, since, expected, slack):
        """Waits for the count-th key request, which must come `expected`
        seconds after the time `since` (at most a second early and `slack`
        late); returns the screens of the key requests so far."""
        screens = self.wait_for_key_screens(count, timeout=expected + slack + 10)
        waited = time.time() - since
        if not expected - 1 <= waited < expected + slack:
            raise AssertionError("key request %d came after %.1f s, not %.1f s" % (count, waited, expected))
        return screens

    def finish(self, timeout=60):
        """Ends the key script and returns the run's Result."""
        os.close(self.keys_fd)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("%s did not end after its last key (a hang?)" % self.program)
        done = subprocess.CompletedProcess(self.proc.args, self.proc.returncode, out, err)
        return Result(done, self.screens(), self.workdir)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
