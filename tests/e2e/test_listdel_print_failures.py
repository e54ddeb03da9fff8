"""listdel with a file or command printer that fails the job: the teacher is
told the printer is not selected, never sees a failure as a printed sheet,
and can put the printer right and print again: one sheet, each student
counted once. No printer hangs F9 or ends the program by SIGPIPE."""

import array
import fcntl
import os
import select
import shutil
import stat
import subprocess
import termios
import threading
import time

from harness import BIN, EXIT_ESC, EXIT_SCRIPT_END, GOLDEN, E2ETest, main, parse_dumps, program_env, read_bytes
from live import LiveRun
from disks import CLASS_1, ManagementDisk, Student, topic_answers

F_SETPIPE_SZ = 1031  # fcntl: the size of a pipe's buffer (Linux)

# A class whose sheet (some 13 kB) is larger than the smallest pipe (4 kB).
FULL_CLASS = ManagementDisk(1, [Student(n, "STUDENT %02d" % n, 8, topic_answers(10, 6, 9)) for n in range(1, 33)])

# How long a printer may make no progress before the job fails (the
# program's bound), and the slack a loaded machine is allowed on top.
PATIENCE = 10.0
SLACK = 5.0


def unread(fd):
    """How many bytes the pipe whose end fd is holds, not yet read."""
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


class PipeReader:
    """The reading end of a named pipe, open from now on. It waits until
    the pipe holds `waits_for` bytes, then takes up to `limit` bytes (all
    when None) and closes."""

    def __init__(self, path, limit=None, waits_for=0):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.limit, self.waits_for = limit, waits_for
        self.data = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def unread(self):
        return unread(self.fd)

    def _read(self):
        try:
            deadline = time.time() + 30
            while self.unread() < self.waits_for and time.time() < deadline:
                time.sleep(0.005)
            while self.limit is None or len(self.data) < self.limit:
                select.select([self.fd], [], [], 30)
                try:
                    chunk = os.read(self.fd, 4096 if self.limit is None else self.limit - len(self.data))
                except BlockingIOError:
                    continue
                if not chunk:
                    break
                self.data += chunk
        finally:
            os.close(self.fd)

    def join(self):
        self.thread.join(30)
        return self.data


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class ListdelPrintFailureTest(E2ETest):

    def sheet(self):
        return read_bytes(os.path.join(GOLDEN, "listdel", "sheet_test1.prn"))

    def assertNotSelected(self, screen):
        self.assertEqual(screen.at(19, 20, 21), " PRINTER NOT SELECTED")
        self.assertEqual(screen.attr(19, 22), "P")
        self.assertEqual(screen.at(20, 20, 23), "<Space Bar to Continue>")
        self.assertEqual(screen.attr(20, 20), "P")

    def test_failed_job_then_mended_printer_prints_once(self):
        ws = self.ws
        job = ws.path("bin", "lpjob")          # a command printer's program
        out = ws.path("piped.prn")             # where the mended command prints
        fifo = ws.path("lpt1.fifo")
        full = ws.path("full.prn")
        os.makedirs(ws.path("bin"))
        os.mkfifo(fifo)
        mended_job = lambda: write_script(job, "exec cat > '%s'" % out)
        readers = []

        def reader(limit=None, waits_for=0):
            readers.append(PipeReader(fifo, limit, waits_for))

        # (printer, what fails, how the teacher mends it, what was printed then)
        cases = [
            ("failing command", "|" + job, lambda: write_script(job, "exec false"), mended_job,
             lambda: read_bytes(out)),
            ("command that reads all and fails", "|" + job, lambda: write_script(job, "cat >/dev/null; exit 3"),
             mended_job, lambda: read_bytes(out)),
            ("missing command", "|" + job, lambda: None, mended_job, lambda: read_bytes(out)),
            ("/dev/full", full, lambda: os.symlink("/dev/full", full), lambda: os.remove(full),
             lambda: read_bytes(full)),
            ("named pipe with no reader", fifo, lambda: None, reader, lambda: readers[-1].join()),
            # The reader leaves once the whole sheet is in the pipe, with all
            # but 10 bytes of it unread: written is not printed.
            ("named pipe whose reader leaves early", fifo, lambda: reader(10, len(self.sheet())), reader,
             lambda: readers[-1].join()),
        ]
        for name, printer, fail, mend, printed in cases:
            with self.subTest(printer=name):
                for f in (job, out, full):
                    if os.path.lexists(f):
                        os.remove(f)
                fail()
                disk = CLASS_1.make(ws)
                run = LiveRun(ws, "listdel", disk, env={"SCISCORE_PRINTER": printer})
                try:
                    run.keys("a F9")
                    # menu, list prompt, the printer message: still running
                    screens = run.wait_for_key_screens(3)
                    self.assertNotSelected(screens[2])
                    if readers:
                        self.assertLessEqual(len(readers[-1].join()), 10)
                    mend()
                    run.keys("SPACE")
                    # SPACE takes the message down: the list and its prompt again
                    screens = run.wait_for_key_screens(4)
                    self.assertEqual(screens[3].rows, screens[1].rows)
                    run.keys("F9")
                    r = run.finish()
                finally:
                    run.kill()
                self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
                self.assertEqual(r.last.row(4)[17:21], "[X]A")  # the menu again
                self.assertEqual(printed(), self.sheet())
                readers.clear()

    def test_failures_without_a_mend(self):
        """The message after F9 and ESC there: the program ends with 157,
        never by SIGPIPE (141) or a hang. A command that reads nothing has
        not taken the sheet, whatever its exit status."""
        for printer in ("|false", "|no-such-printer-command-here", "|exit 0", "/dev/full"):
            with self.subTest(printer=printer):
                disk = CLASS_1.make(self.ws)
                r = self.ws.run("listdel", "a F9 ESC", disk, env={"SCISCORE_PRINTER": printer}, timeout=30)
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                self.assertNotSelected(r.last)
                self.assertEqual(r.stdout, b"")  # nothing the command said reached the screen


    def test_waits_are_bounded_and_esc_ends_them(self):
        """A printer that never takes the sheet: a named pipe whose reader
        never reads, a command that sleeps. The job fails after the bound,
        or at once on ESC; the keys typed meanwhile (SPACE F9, which would
        dismiss the message and print again) are dropped, not replayed."""
        ws = self.ws
        fifo = ws.path("stuck.fifo")
        os.mkfifo(fifo)
        starts = ws.path("starts.log")

        def started(path):
            """The command's start mark (one line per start) is there."""
            try:
                with open(path) as f:
                    return f.read().endswith("\n")
            except FileNotFoundError:
                return False

        cases = [
            # (printer, ESC typed)
            ("named pipe never read", fifo, True),
            ("named pipe never read", fifo, False),
            # The pipe holds less than the sheet: the writes themselves wait.
            ("named pipe never read, smaller than the sheet", fifo, True),
            ("named pipe never read, smaller than the sheet", fifo, False),
            ("command that sleeps", "|echo x >> '%s'; exec sleep 100" % starts, True),
            ("command that sleeps", "|echo x >> '%s'; exec sleep 100" % starts, False),
        ]
        for name, printer, esc in cases:
            with self.subTest(printer=name, esc=esc):
                if os.path.exists(starts):
                    os.remove(starts)
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # open, and never read
                if "smaller" in name:
                    fcntl.fcntl(reader, F_SETPIPE_SZ, 4096)
                disk = (FULL_CLASS if "smaller" in name else CLASS_1).make(ws)
                run = LiveRun(ws, "listdel", disk, env={"SCISCORE_PRINTER": printer})
                try:
                    run.keys("a")
                    run.wait_for_key_screens(2)
                    pressed = time.time()
                    run.keys("F9")
                    # The keys come once the job is under way: the command
                    # has started, or the pipe holds the first of the sheet.
                    # (A command killed by ESC before its shell got as far
                    # as its echo would have left no start to count.)
                    deadline = time.time() + 30
                    while not (started(starts) if printer.startswith("|") else unread(reader) > 0):
                        if time.time() > deadline:
                            raise AssertionError("the print job did not start")
                        time.sleep(0.005)
                    typed = time.time()
                    run.keys("SPACE F9" + (" ESC" if esc else ""))
                    # The bound runs from F9; ESC ends the wait at once.
                    screens = run.wait_timed(3, typed if esc else pressed, 0 if esc else PATIENCE, SLACK)
                    self.assertNotSelected(screens[2])
                    time.sleep(0.3)
                    # Still at the message: SPACE F9 typed during the job are gone.
                    self.assertEqual(len(run.wait_for_key_screens(3)), 3)
                    run.keys("SPACE")
                    self.assertEqual(run.wait_for_key_screens(4)[3].rows, screens[1].rows)
                    run.keys("ESC")
                    r = run.finish()
                finally:
                    run.kill()
                    os.close(reader)
                self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
                if printer.startswith("|"):
                    with open(starts) as f:
                        self.assertEqual(f.read(), "x\n")  # started once: no second run

    def test_command_never_gets_the_terminal(self):
        """listdel runs on a terminal (its controlling terminal); the command
        printer asks for a password on /dev/tty, as lp does for a queue that
        needs one. It cannot open the terminal, so it fails at once: the
        message shows, and nothing was read from the teacher's keyboard."""
        ws = self.ws
        out = ws.path("piped.prn")
        disk = CLASS_1.make(ws)
        script = ws.path("keys.txt")
        with open(script, "w") as f:
            f.write("a F9 ESC\n")
        screen = ws.path("screen.txt")
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)

        def own_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        env = program_env({"SCISCORE_KEYS": script, "SCISCORE_SCREEN": screen,
                           "SCISCORE_PRINTER": "|read password </dev/tty && cat > '%s'" % out})
        try:
            started = time.time()
            proc = subprocess.run([os.path.join(BIN, "listdel")], cwd=disk, env=env, stdin=slave, stdout=slave,
                                  stderr=subprocess.PIPE, preexec_fn=own_terminal, timeout=PATIENCE + SLACK + 30)
            took = time.time() - started
            self.assertEqual(termios.tcgetattr(slave), before)  # the terminal's modes untouched
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(proc.returncode, EXIT_ESC, proc.stderr)
        self.assertNotSelected(parse_dumps(screen)[-1])
        self.assertLess(took, PATIENCE / 2)
        self.assertFalse(os.path.exists(out))


    def test_failed_run_leaves_no_fragment_in_the_capture_file(self):
        """A capture file that fails part-way through a run (strace makes its
        third write fail with ENOSPC or EIO, or its fsync with EIO): the
        message shows, the file is back to what it held before the run, and
        the next F9 appends one whole sheet."""
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed")
        ws = self.ws
        capture = ws.path("lpt1.prn")
        faults = ("write:error=ENOSPC:when=3", "write:error=EIO:when=3", "fsync:error=EIO:when=1")
        for n, fault in enumerate(faults):
            with self.subTest(fault=fault):
                with open(capture, "wb") as f:
                    f.write(b"EARLIER JOB\n")
                disk = CLASS_1.make(ws)
                script = ws.path("keys.txt")
                with open(script, "w") as f:
                    f.write("a F9 SPACE F9\n")
                screen = ws.path("screen-%d.txt" % n)
                env = program_env({"SCISCORE_KEYS": script, "SCISCORE_SCREEN": screen, "SCISCORE_PRINTER": capture})
                env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
                call = fault.split(":")[0]
                proc = subprocess.run([strace, "-qq", "-f", "-P", capture, "-e", "trace=" + call, "-e",
                                       "inject=" + fault, "-o", "/dev/null", "--", os.path.join(BIN, "listdel")],
                                      cwd=disk, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(proc.returncode, EXIT_SCRIPT_END, proc.stderr)
                screens = [s for s in parse_dumps(screen) if s.event == "key"]
                self.assertNotSelected(screens[2])
                self.assertEqual(read_bytes(capture), b"EARLIER JOB\n" + self.sheet())


if __name__ == "__main__":
    main()
