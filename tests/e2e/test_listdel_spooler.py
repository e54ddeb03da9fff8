"""listdel printing through the system's print spooler: a private CUPS
scheduler, started here in a scratch folder on a Unix socket, with one queue
whose device is a file and whose filter passes the text through unchanged.
The queue is put in every state the teacher may meet; for each, the screen
after F9 and whether a job reached the queue's device."""

import atexit
import ctypes.util
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import E2ETest, EXIT_ESC, EXIT_SCRIPT_END, main, read_bytes
from disks import ManagementDisk, Student, help_file, topic_answers
from live import LiveRun

CUPSD = "/usr/sbin/cupsd"
QUEUE = "office"

# A class whose sheet holds a name with a letter of the upper half of code
# page 437 (é, byte 0x82).
CLASS = ManagementDisk(1, [
    Student(1, "Renée, Anne", 8, topic_answers(13, 10, 10)),
    Student(2, "LEE, AMY", 1, topic_answers(16, 12, 12)),
    Student(7, "PERFECT, PAT", 4, topic_answers(16, 12, 12)),
])

# A class of 32 students, most with a complete test: its sheet runs over
# several pages.
FULL_CLASS = ManagementDisk(1, [Student(n, "STUDENT %02d" % n, 1 if n % 7 == 0 else 8, topic_answers(n % 17, 6, 9))
                                for n in range(1, 33)])

# How long the spooler may leave an exchange without an answer before the
# job fails (the program's bound), and the slack a loaded machine is
# allowed on top.
PATIENCE = 10.0
SLACK = 5.0

RULE = "  " + "=" * 72 + " "

# Settings of the calling environment that would pick another destination.
CLIENT_SETTINGS = ("LPDEST", "PRINTER", "CUPS_SERVER", "CUPS_SERVERROOT", "CUPS_USER", "CUPS_ENCRYPTION")

PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "SCITEXT.PPD"
*Manufacturer: "sciscore"
*Product: "(text)"
*ModelName: "sciscore text"
*ShortNickName: "sciscore text"
*NickName: "sciscore text"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsFilter2: "text/plain application/octet-stream 0 %(filter)s"
*OpenUI *PageSize/Media Size: PickOne
*DefaultPageSize: Letter
*PageSize Letter/US Letter: ""
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
"""

# The queue's one filter: the document unchanged (cat), and the job's title
# (argument 3) on a line of the title log, so that the test sees every job.
# A job titled "hold" keeps the printer busy while the hold file is there.
# The job's copies and options (arguments 4 and 5) go to the options log.
FILTER = """#!/bin/sh
printf '%%s\\n' "$3" >> %(titles)s
printf '%%s %%s\\n' "$4" "$5" >> %(options)s
if [ "$3" = hold ]; then while [ -e %(hold)s ]; do sleep 0.05; done; fi
if [ -n "$6" ]; then exec cat -- "$6"; else exec cat; fi
"""


class Scheduler:
    """A cupsd of its own: ServerRoot, spool, cache, state and logs in a
    scratch folder, listening on a Unix socket there only."""

    def __init__(self):
        # A short folder name: the socket's path must fit a sockaddr_un.
        self.root = tempfile.mkdtemp(prefix="sciscore-cups-", dir="/tmp")
        os.chmod(self.root, 0o755)  # the filter runs as the scheduler's user
        self.socket = self.path("sock")
        self.device = self.path("out")
        self.titles = self.path("titles.log")
        self.hold = self.path("hold")
        self.options = self.path("options.log")
        self.proc = None
        atexit.register(self.stop)
        for d in ("conf", "spool", "spool/tmp", "cache", "state", "log", "client", "home"):
            os.makedirs(self.path(d))
        self.configure()
        with open(self.path("conf", "cups-files.conf"), "w") as f:
            f.write("FileDevice Yes\nServerRoot %s\nRequestRoot %s\nTempDir %s\nCacheDir %s\nStateDir %s\n"
                    "AccessLog %s\nErrorLog %s\nPageLog %s\nSystemGroup root\n"
                    % (self.path("conf"), self.path("spool"), self.path("spool", "tmp"), self.path("cache"),
                       self.path("state"), self.path("log", "access_log"), self.path("log", "error_log"),
                       self.path("log", "page_log")))
        filt = self.path("passthru")
        with open(filt, "w") as f:
            f.write(FILTER % {"titles": self.titles, "hold": self.hold, "options": self.options})
        os.chmod(filt, 0o755)
        with open(self.path("text.ppd"), "w") as f:
            f.write(PPD % {"filter": filt})

    def configure(self, extra=""):
        with open(self.path("conf", "cupsd.conf"), "w") as f:
            f.write("Listen %s\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n%s"
                    % (self.socket, extra))

    def restart(self, extra=""):
        """The scheduler again, with the extra lines in its configuration."""
        self.stop()
        self.configure(extra)
        reason = self.start()
        if reason:
            raise AssertionError(reason)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def client_env(self):
        """The settings of a client of this scheduler, and nothing of the
        machine's own CUPS configuration or the user's lpoptions."""
        return {"CUPS_SERVER": self.socket, "CUPS_SERVERROOT": self.path("client"), "HOME": self.path("home")}

    def start(self):
        if os.path.exists(self.socket):
            os.remove(self.socket)  # left by the last run
        # In a session of its own, as a daemon runs. The tests freeze it
        # with SIGSTOP; in the process group of whatever runs the tests it
        # could be woken at any moment: when a group holding a stopped
        # process becomes orphaned (its last member with a parent outside
        # it ends, such as the shell that started a run in the background),
        # the kernel sends the group SIGHUP and SIGCONT, and cupsd wakes and
        # reloads, resetting every connection. The group of a session of
        # its own never becomes orphaned that way. Not in the terminal's
        # group, it is no longer ended by a ^C either: stop() runs at exit.
        self.proc = subprocess.Popen([CUPSD, "-f", "-c", self.path("conf", "cupsd.conf"),
                                      "-s", self.path("conf", "cups-files.conf")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                return "cupsd ended at start: %s" % self.proc.stderr.read().decode(errors="replace").strip()
            # lpstat -r says whether the scheduler answers (its status is 0 either way).
            if os.path.exists(self.socket) and self.lpstat("-r").stdout.strip() == b"scheduler is running":
                return None
            time.sleep(0.02)
        return "cupsd did not answer on its socket within 10 s"

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None:
            self.proc.stderr.close()
        self.proc = None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stopped(self):
        """Whether the scheduler is stopped (SIGSTOP) at this moment."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"

    def command(self, *args):
        env = dict(os.environ, LC_ALL="C", **self.client_env())  # lpstat's words unlocalised
        return subprocess.run(list(args), env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

    def admin(self, *args):
        done = self.command(*args)
        if done.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(args), done.stderr.decode(errors="replace")))

    def lpstat(self, *args):
        return self.command("lpstat", *args)

    def reset(self, default=True):
        """The queue anew, idle and accepting, the scheduler's default when
        default; no job log, no device output, no lpoptions."""
        if not self.running():
            reason = self.start()
            if reason:
                raise AssertionError(reason)
        self.command("lpadmin", "-x", QUEUE)
        self.admin("lpadmin", "-p", QUEUE, "-E", "-v", "file://" + self.device, "-P", self.path("text.ppd"))
        if default:
            self.admin("lpadmin", "-d", QUEUE)
        shutil.rmtree(self.path("home"))
        os.makedirs(self.path("home"))
        for f in (self.device, self.titles, self.options):
            if os.path.exists(f):
                os.remove(f)
        for f in (self.titles, self.options):
            with open(f, "w"):
                pass
            os.chmod(f, 0o666)

    def report_offline(self):
        """The queue's printer reports itself off line: the reason stored
        with the queue, read back at a restart."""
        self.stop()
        conf = self.path("conf", "printers.conf")
        with open(conf) as f:
            text = f.read()
        with open(conf, "w") as f:
            f.write(text.replace("State Idle\n", "State Idle\nReason offline-report\n"))
        reason = self.start()
        if reason:
            raise AssertionError(reason)
        if b"offline-report" not in self.lpstat("-l", "-p", QUEUE).stdout:
            raise AssertionError("the queue does not report offline-report")

    def jobs_left(self):
        """The jobs not completed, cancelled or aborted (held ones too)."""
        return self.lpstat("-o").stdout.strip()

    def job_options(self):
        with open(self.options) as f:
            return f.read().splitlines()

    def wait_for_jobs(self):
        """Waits until no job is pending; returns the titles of the jobs that
        reached the device."""
        deadline = time.time() + 20
        while self.running() and time.time() < deadline:
            if self.lpstat("-o").stdout.strip() == b"":
                break
            time.sleep(0.05)
        with open(self.titles) as f:
            return f.read().splitlines()


class Proxy:
    """A Unix socket in front of the scheduler's that passes every request
    through until a client sends a job's document (IPP Send-Document). In
    mode "hold" that request, from its first byte, and all after it on the
    connection are held (the scheduler seems to have stopped answering:
    nothing goes either way); in mode "drop" the request goes through and
    the link drops as the document's bytes follow (both ends closed); in
    mode "freeze" the request is held and the scheduler frozen (SIGSTOP to
    freeze_pid): nothing answers any more, on any connection. Mode "pass"
    passes all that is not held."""

    @staticmethod
    def operation(request):
        """The IPP operation of the request whose first bytes these are (its
        HTTP header, then its body, chunked or not); None while they do not
        show it yet."""
        end = request.find(b"\r\n\r\n")
        if end < 0:
            return None
        body = request[end + 4:]
        if b"transfer-encoding: chunked" in request[:end].lower():
            line = body.find(b"\r\n")
            if line < 0:
                return None
            body = body[line + 2:]
        return body[2:4] if len(body) >= 8 else None

    def __init__(self, upstream, path, mode, freeze_pid=None):
        self.upstream, self.path, self.mode, self.freeze_pid = upstream, path, mode, freeze_pid
        self.documents = 0  # documents held or dropped
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        self.closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closing = True
        self.listener.close()
        os.remove(self.path)

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.upstream)
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()

    def _pump(self, source, sink, from_client):
        # Each request from the client is kept back until its operation
        # shows, so that a held one is held whole: the scheduler never sees
        # a part of it (a request cut off in its middle is one the
        # scheduler answers with an error after a second, as a dropped link).
        request = b""
        held = dropping = False
        try:
            while True:
                data = source.recv(65536)
                if not data or dropping:
                    break
                if held:
                    continue
                if from_client and (request or (self.mode != "pass" and data.startswith(b"POST "))):
                    request += data
                    operation = self.operation(request)
                    if operation is None:
                        continue
                    data, request = request, b""
                    if operation == b"\x00\x06":  # Send-Document
                        self.documents += 1
                        held = self.mode in ("hold", "freeze")
                        dropping = self.mode == "drop"
                        if self.mode == "freeze":
                            os.kill(self.freeze_pid, signal.SIGSTOP)
                        if held:
                            continue
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()


def scheduler_or_skip():
    if not os.path.exists(CUPSD) or shutil.which("lpadmin", path="/usr/sbin:/usr/bin:/sbin:/bin") is None:
        raise unittest.SkipTest("cupsd or lpadmin is missing (Debian's cups-daemon and cups-client)")
    scheduler = Scheduler()
    reason = scheduler.start()
    if reason:
        scheduler.stop()
        shutil.rmtree(scheduler.root, ignore_errors=True)
        raise unittest.SkipTest("the private scheduler cannot start: " + reason)
    return scheduler


class ListdelSpoolerTest(E2ETest):

    @classmethod
    def setUpClass(cls):
        for name in CLIENT_SETTINGS:
            os.environ.pop(name, None)
        cls.scheduler = scheduler_or_skip()
        os.environ["PATH"] = os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"

    @classmethod
    def tearDownClass(cls):
        cls.scheduler.stop()
        shutil.rmtree(cls.scheduler.root, ignore_errors=True)

    def run_print(self, disk, keys="a F9", env=None):
        settings = self.scheduler.client_env()
        settings.update(env or {})
        return self.ws.run("listdel", keys, disk, env=settings)

    def sheet_as_sent(self, disk):
        """The sheet's bytes as listdel sends them, from a file printer."""
        path = self.ws.path("sent.prn")
        r = self.ws.run("listdel", "a F9", disk, env={"SCISCORE_PRINTER": path})
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        return read_bytes(path)

    def assertNotSelected(self, screen):
        self.assertEqual(screen.at(19, 20, 21), " PRINTER NOT SELECTED")
        self.assertEqual(screen.attr(19, 22), "P")
        self.assertEqual(screen.at(20, 20, 23), "<Space Bar to Continue>")

    def assertPrintedAndBack(self, r):
        self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
        self.assertEqual(r.last.row(4)[17:21], "[X]A")  # the menu again

    def test_queue_states(self):
        disk = CLASS.make(self.ws)
        sent = self.sheet_as_sent(disk)
        self.assertIn(b"Ren\x82e, Anne", sent)  # code page 437 as sent to a file
        utf8 = sent.decode("cp437").encode("utf-8")
        s = self.scheduler
        lpoptions = lambda: s.admin("lpoptions", "-d", QUEUE)
        # (state, made how, server default, extra environment, job expected)
        cases = [
            ("ready", None, True, {}, True),
            ("rejecting", lambda: s.admin("cupsreject", QUEUE), True, {}, False),
            ("stopped", lambda: s.admin("cupsdisable", QUEUE), True, {}, False),
            ("printer reports offline", s.report_offline, True, {}, False),
            ("deleted queue", lambda: s.admin("lpadmin", "-x", QUEUE), True, {}, False),
            ("no default destination", None, False, {}, False),
            ("picked by lpoptions -d", lpoptions, False, {}, True),
            ("picked by PRINTER", None, False, {"PRINTER": QUEUE}, True),
            ("picked by LPDEST before PRINTER", None, False, {"LPDEST": QUEUE, "PRINTER": "nosuch"}, True),
            ("LPDEST names no queue", None, True, {"LPDEST": "nosuch"}, False),
            ("scheduler down", s.stop, True, {}, False),
        ]
        for state, make, default, env, job in cases:
            with self.subTest(state=state):
                s.reset(default)
                if make:
                    make()
                r = self.run_print(disk, env=env)
                titles = s.wait_for_jobs()
                if job:
                    self.assertPrintedAndBack(r)
                    self.assertEqual(titles, ["ACT SCIENCE TEST #1 SCORES"])
                    self.assertEqual(read_bytes(s.device), utf8)
                    self.assertIn("Renée, Anne".encode("utf-8"), read_bytes(s.device))
                else:
                    self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
                    self.assertNotSelected(r.last)
                    self.assertEqual(titles, [])
                    self.assertFalse(os.path.exists(s.device))

    def test_queue_busy_with_another_job_is_ready(self):
        """The queue's printer is busy printing another job: F9 prints, and
        the sheet waits in the queue until the printer is free."""
        disk = CLASS.make(self.ws)
        utf8 = self.sheet_as_sent(disk).decode("cp437").encode("utf-8")
        s = self.scheduler
        s.reset()
        open(s.hold, "w").close()
        other = self.ws.path("other.txt")
        with open(other, "w") as f:
            f.write("ANOTHER JOB\n")
        try:
            held = s.command("lp", "-d", QUEUE, "-t", "hold", other)
            self.assertEqual(held.returncode, 0, held.stderr)
            deadline = time.time() + 20
            while b"now printing" not in s.lpstat("-p", QUEUE).stdout and time.time() < deadline:
                time.sleep(0.05)
            self.assertIn(b"now printing", s.lpstat("-p", QUEUE).stdout)
            r = self.run_print(disk)
        finally:
            os.remove(s.hold)
        self.assertPrintedAndBack(r)
        self.assertEqual(s.wait_for_jobs(), ["hold", "ACT SCIENCE TEST #1 SCORES"])
        self.assertEqual(read_bytes(s.device), utf8)  # the device file holds the last job

    def test_every_upper_half_byte_prints_as_its_glyph(self):
        """Names holding each byte 0x80..0xFF of code page 437 once: the job
        has every one as its UTF-8 character."""
        upper = bytes(range(0x80, 0x100)).decode("cp437")
        names = [upper[i:i + 22] for i in range(0, len(upper), 22)]
        disk = ManagementDisk(1, [Student(n + 1, name, 8, topic_answers(16, 12, 12))
                                  for n, name in enumerate(names)]).make(self.ws)
        s = self.scheduler
        s.reset()
        r = self.run_print(disk)
        self.assertPrintedAndBack(r)
        self.assertEqual(s.wait_for_jobs(), ["ACT SCIENCE TEST #1 SCORES"])
        printed = read_bytes(s.device).decode("utf-8")
        for name in names:
            self.assertIn("   STUDENT: " + name + "\n", printed)
        # Beside the form feeds that keep each report on one page.
        self.assertEqual(printed.replace("\f", "").encode("cp437"), self.sheet_as_sent(disk))

    def live_print(self, disk, env=None):
        """listdel with F9 pressed; returns the run, the screens up to the
        one after the print, and the seconds from F9 to that screen."""
        settings = self.scheduler.client_env()
        settings.update(env or {})
        run = LiveRun(self.ws, "listdel", disk, env=settings)
        run.keys("a")
        run.wait_for_key_screens(2)
        pressed = time.time()
        run.keys("F9")
        return run, pressed

    def test_job_that_fails_once_created_is_cancelled(self):
        """The job is created, then its document gets no answer (the
        scheduler holds it, or the link drops) or is refused (413, larger
        than the scheduler takes): the message, within the bound, and no
        job left in the queue, held or otherwise. Put right, the next F9
        prints the sheet once."""
        disk = FULL_CLASS.make(self.ws)
        s = self.scheduler
        proxy_path = s.path("proxy.sock")
        cases = [
            # (what goes wrong, proxy mode or scheduler settings, seconds
            # the message is expected after)
            ("document unanswered", "hold", PATIENCE),
            ("link dropped while the document is sent", "drop", 0),
            ("document refused as too large", "MaxRequestSize 8k\n", 0),
            # The cancel gets no answer either (3 s more): the job is
            # cancelled at the next F9, before the sheet is sent again.
            ("scheduler silent once the job is created", "freeze", PATIENCE + 3),
        ]
        for name, fault, expected in cases:
            with self.subTest(fault=name):
                proxy = None
                if fault in ("hold", "drop", "freeze"):
                    s.reset()
                    proxy = Proxy(s.socket, proxy_path, fault, s.proc.pid)
                else:
                    s.restart(fault)
                    s.reset()
                env = {"CUPS_SERVER": proxy_path} if proxy else {}
                run, pressed = self.live_print(disk, env)
                try:
                    screens = run.wait_timed(3, pressed, expected, SLACK)
                    self.assertNotSelected(screens[2])
                    if proxy:
                        self.assertEqual(proxy.documents, 1)
                    if fault != "freeze":
                        self.assertEqual(s.jobs_left(), b"")  # cancelled, not held
                    # Put right: the proxy passes everything, the scheduler
                    # goes on, the limit goes.
                    if proxy:
                        proxy.mode = "pass"
                        os.kill(s.proc.pid, signal.SIGCONT)
                    else:
                        s.restart()
                    run.keys("SPACE F9")
                    r = run.finish()
                finally:
                    run.kill()
                    if proxy:
                        os.kill(s.proc.pid, signal.SIGCONT)
                        proxy.close()
                self.assertPrintedAndBack(r)
                self.assertEqual(s.wait_for_jobs(), ["ACT SCIENCE TEST #1 SCORES"])
                self.assertEqual(s.jobs_left(), b"")

    def test_frozen_scheduler_at_f9(self):
        """The scheduler stops answering altogether (SIGSTOP) before F9: the
        status is asked for no longer than the bound, and ESC ends the wait
        at once; either way the printer is not selected."""
        disk = CLASS.make(self.ws)
        s = self.scheduler
        s.reset()
        for esc in (False, True):
            with self.subTest(esc=esc):
                os.kill(s.proc.pid, signal.SIGSTOP)
                try:
                    run, pressed = self.live_print(disk)
                    try:
                        if esc:
                            time.sleep(0.5)
                            run.keys("ESC")
                        try:
                            screens = run.wait_timed(3, pressed, 0 if esc else PATIENCE, SLACK)
                        finally:
                            # Woken meanwhile, it would end the wait early.
                            self.assertTrue(s.stopped(), "the scheduler did not stay frozen")
                        self.assertNotSelected(screens[2])
                        run.keys("SPACE ESC")
                        r = run.finish()
                    finally:
                        run.kill()
                finally:
                    os.kill(s.proc.pid, signal.SIGCONT)
                self.assertEqual(r.status, EXIT_SCRIPT_END, r.stderr)
                self.assertEqual(s.wait_for_jobs(), [])

    def test_job_carries_the_teachers_lpoptions(self):
        """Copies, two-sided and cpi set with lpoptions, on the queue and on
        an instance of it, reach the job as they reach lp's."""
        disk = CLASS.make(self.ws)
        s = self.scheduler
        cases = [
            # (lpoptions arguments, environment, copies, options expected)
            (("-d", QUEUE, "-o", "copies=2", "-o", "sides=two-sided-long-edge", "-o", "cpi=12"), {}, "2",
             ("sides=two-sided-long-edge", "cpi=12")),
            (("-p", QUEUE + "/two", "-o", "copies=3", "-o", "cpi=17"), {"PRINTER": QUEUE + "/two"}, "3",
             ("cpi=17",)),
        ]
        for lpoptions, env, copies, options in cases:
            with self.subTest(lpoptions=lpoptions):
                s.reset(default=False)
                s.admin("lpoptions", *lpoptions)
                r = self.run_print(disk, env=env)
                self.assertPrintedAndBack(r)
                self.assertEqual(s.wait_for_jobs(), ["ACT SCIENCE TEST #1 SCORES"])
                [logged] = s.job_options()
                self.assertEqual(logged.split(" ")[0], copies)
                for option in options:
                    self.assertIn(option, logged.split(" "))

    def test_control_bytes_in_a_name_print_as_their_glyphs(self):
        """A name edited on the stick holds a form feed, an escape sequence
        and a bell: the spooler's job shows them as the screen does; a file
        printer still gets the exact bytes."""
        name = "FORM\x0cFEED\x1b[7mX\x07"
        disk = ManagementDisk(1, [Student(1, name, 8, topic_answers(16, 12, 12))]).make(self.ws)
        self.assertIn(name.encode("cp437") + b"\n", self.sheet_as_sent(disk))
        s = self.scheduler
        s.reset()
        r = self.run_print(disk)
        self.assertPrintedAndBack(r)
        s.wait_for_jobs()
        printed = read_bytes(s.device)
        self.assertIn("   STUDENT: FORM\u2640FEED\u2190[7mX\u2022\n".encode("utf-8"), printed)
        self.assertEqual(re.findall(rb"[\x00-\x09\x0b-\x1f\x7f]", printed), [])

    def test_each_report_stays_on_one_page(self):
        """A 32-student sheet on Letter (66 lines a page) and on A4 (70): a
        form feed before each block that would not fit on its page, so no
        student's report and not the class average is cut; without the
        form feeds the bytes are the sheet's."""
        disk = FULL_CLASS.make(self.ws)
        sent = self.sheet_as_sent(disk).decode("cp437")
        s = self.scheduler
        # (the queue's media as lpoptions sets it, None for the queue's own
        # default; lines a page)
        for media, lines in ((None, 66), ("A4", 70)):
            with self.subTest(media=media):
                s.reset()
                if media:
                    s.admin("lpoptions", "-d", QUEUE, "-o", "media=" + media)
                r = self.run_print(disk)
                self.assertPrintedAndBack(r)
                s.wait_for_jobs()
                printed = read_bytes(s.device).decode("utf-8")
                self.assertEqual(printed.replace("\f", ""), sent)
                # A page ends at a form feed, or full after its last line.
                pages = []
                for part in printed.split("\f"):
                    rows = part.split("\n")
                    pages += [rows[i:i + lines] for i in range(0, len(rows), lines)]
                self.assertGreater(len(pages), 5)
                self.assertIn("\f", printed)
                for rows in pages:
                    page = "\n".join(rows)
                    students = [i for i, row in enumerate(rows) if row.startswith("   STUDENT:")]
                    rules = [i for i, row in enumerate(rows) if row == RULE]
                    self.assertEqual(len(students), len(rules), page)  # every report whole
                    self.assertTrue(all(a < b for a, b in zip(students, rules)), page)
                    # the class block whole
                    self.assertEqual(any(row.startswith("   CLASS AVERAGE") for row in rows), "=" * 65 + " " in rows)

    def test_refused_job_is_not_success_and_a_retry_prints_once(self):
        """The status says ready (overridden) but the queue refuses the job:
        the not-ready message, SPACE back to the F9 prompt; once the queue
        accepts, the next F9 prints the sheet once, as one job titled with
        Test 2's heading."""
        disk = ManagementDisk(2, CLASS.students).make(self.ws, "mdisk2")
        s = self.scheduler
        s.reset()
        s.admin("cupsreject", QUEUE)
        env = dict(s.client_env(), SCISCORE_PRINTER_STATUS="ready")
        run = LiveRun(self.ws, "listdel", disk, env=env)
        try:
            run.keys("b F9")
            screens = run.wait_for_key_screens(3)
            self.assertNotSelected(screens[2])
            self.assertEqual(s.wait_for_jobs(), [])
            s.admin("cupsaccept", QUEUE)
            run.keys("SPACE F9")
            r = run.finish()
        finally:
            run.kill()
        self.assertPrintedAndBack(r)
        self.assertEqual(s.wait_for_jobs(), ["ACT SCIENCE TEST # 2 SCORES"])
        self.assertEqual(read_bytes(s.device).count(b"CLASS AVERAGE"), 1)
        self.assertIn(b"   Number of Students in Class =   2 \n", read_bytes(s.device))
        self.assertIn("   STUDENT: Renée, Anne\n".encode("utf-8"), read_bytes(s.device))


class LibcupsLoadingTest(E2ETest):
    """The programs start without libcups and what it pulls in: it is
    loaded at the first print to the spooler, and only then."""

    def loaded(self, r):
        return "file=libcups.so.2" in r.stderr.decode(errors="replace")

    def test_loaded_only_to_print(self):
        disk = CLASS.make(self.ws)
        self.ws.disk("mdisk", help_file("saveload"))
        no_server = {"CUPS_SERVER": self.ws.path("no-scheduler.sock"), "LD_DEBUG": "files"}
        for program, keys in (("listdel", "a ESC ESC"), ("saveload", "ESC")):
            with self.subTest(program=program):
                r = self.ws.run(program, keys, disk, env=no_server)
                self.assertEqual(r.status, 157, r.stderr.decode(errors="replace")[-2000:])
                self.assertFalse(self.loaded(r), r.stderr.decode(errors="replace")[-2000:])
        r = self.ws.run("listdel", "a F9", disk, env=no_server)
        if ctypes.util.find_library("cups"):
            self.assertTrue(self.loaded(r))
        self.assertEqual(r.last.at(19, 20, 21), " PRINTER NOT SELECTED")
        # A file printer never needs it.
        r = self.ws.run("listdel", "a F9", disk, env=dict(no_server, SCISCORE_PRINTER=self.ws.path("lpt1.prn")))
        self.assertFalse(self.loaded(r))


if __name__ == "__main__":
    main()
