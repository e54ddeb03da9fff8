"""scripts/demo without a terminal: the sample class is made, the system
reaches the menu on the scripted backend and ends cleanly."""

import os
import subprocess

from disks import names_on
from harness import BIN, GOLDEN, SOURCE, E2ETest, main, parse_dumps, program_env, read_bytes

DEMO = os.path.join(SOURCE, "scripts", "demo")


class DemoTest(E2ETest):

    def demo(self, *args, env=None):
        full_env = program_env(env)
        return subprocess.run([DEMO, "--bin", BIN, "--dir", self.ws.path("demo")] + list(args), env=full_env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    def test_runs_the_system_on_a_key_script(self):
        keys, screens = self.ws.path("keys.txt"), self.ws.path("screens.txt")
        with open(keys, "w") as f:
            # list and print Test 1, back to the menu, leave with E
            f.write("a a F9 e e\n")
        p = self.demo(env={"SCISCORE_KEYS": keys, "SCISCORE_SCREEN": screens})
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        demo = self.ws.path("demo")
        self.assertIn("the system ended with status 0", p.stdout)
        self.assertIn("the printed sheets are in %s" % os.path.join(demo, "printer.txt"), p.stdout)
        shown = parse_dumps(screens)
        # only the system's own screens: the sample class was made off the record
        self.assertEqual(shown[0].program, "manage.exe")
        with open(os.path.join(GOLDEN, "system", "manage_menu.txt"), encoding="utf-8") as f:
            self.assertEqual(shown[0].golden_text(), f.read())
        self.assertEqual(shown[0].disk, "management")
        self.assertEqual((shown[-1].program, shown[-1].event), ("manage.exe", "exit"))
        # the sample class: three students on Test 1, two on Test 2
        grid = [s for s in shown if s.find(" List/Print - SCIENCE #1 ")][0]
        self.assertEqual([grid.at(row, 5, 32) for row in (4, 5, 6)],
                         ["Anna Baker              comp. 37", "Ben Carter              comp. 31",
                          "Carla Diaz              *****  0"])
        sheet = read_bytes(os.path.join(demo, "printer.txt")).decode("cp437")
        for text in ("STUDENT: Anna Baker", "STUDENT: Ben Carter", "STUDENT: Carla Diaz",
                     "Number of Students in Class =   2"):
            self.assertIn(text, sheet)
        self.assertEqual(names_on(os.path.join(demo, "management")),
                         ["as_ac2.dat", "as_act.dat", "listdel.exe", "manage.exe", "manage.hlp", "mang1.hlp",
                          "mang2.hlp", "saveload.exe", "sci1.dat", "sci2.dat", "smang.txt", "ss_ac2.x01",
                          "ss_ac2.x02", "ss_act.x01", "ss_act.x02", "ss_act.x03"])
        # the test disks: a new one, and the records of the students on them
        self.assertEqual(sorted(os.listdir(os.path.join(demo, "test1-new"))),
                         [".sciscore-lock", "as_mn1.exe", "science1.txt"])
        for disk, head in (("test1-progress", b"Carla Diaz\r\n0025\r\n0001\r\n1\r\n03\r\n"),
                           ("test1-complete", b"Ben Carter\r\n0040\r\n0001\r\n8\r\n02\r\n"),
                           ("test2", b"Emma Fox\r\n0012\r\n0001\r\n1\r\n02\r\n")):
            self.assertTrue(read_bytes(os.path.join(demo, disk, "ss_act.dat")).startswith(head), disk)

    def test_check_mode(self):
        p = self.demo("--check")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("the system ended with status 157", p.stdout)
        self.assertIn("check passed", p.stdout)

    def test_web_mode_serves_the_sample_class(self):
        """--web: the sample class served by sciscore-web, the password it
        shows opening the teacher's menu."""
        import re
        import signal
        from web_support import Server, Terminal
        proc = subprocess.Popen([DEMO, "--bin", BIN, "--dir", self.ws.path("demo"), "--web", "--listen",
                                 "127.0.0.1:0"], env=program_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            password = None
            for line in proc.stdout:
                m = re.search(r"with the password (\S+)", line)
                if m:
                    password = m.group(1)
                m = re.search(r"serving http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    break
            server = Server.running_at(int(m.group(1)))
            t = Terminal(server.socket(cookie=server.login(password)))
            t.settle()
            self.assertIn("SCIENCE MANAGEMENT SYSTEM - [Main Menu]", t.screen.text())
            self.assertEqual(sorted(server.stations(server.login(password))),
                             ["test1-complete", "test1-new", "test1-progress", "test2"])
            t.ws.close()
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(20)
            proc.stdout.close()
            proc.stderr.close()

    def test_a_folder_that_holds_a_class_is_not_overwritten(self):
        self.assertEqual(self.demo("--check").returncode, 0)
        p = self.demo("--check")
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("already holds a disk's data", p.stderr)


if __name__ == "__main__":
    main()
