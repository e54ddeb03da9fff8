"""Install and the Debian package: the programs, the tools, the data and the
man pages land where they belong, and the installed disk maker makes disks
the installed programs run on."""

import gzip
import os
import re
import subprocess

from harness import BIN, E2ETest, EXIT_ESC, main

BUILD = os.path.dirname(os.path.abspath(BIN))

# The commands a user types: all that the package puts on the PATH.
COMMANDS = ["sciscore", "sciscore-mkdisk", "sciscore-report", "sciscore-web"]

# Paths below the install prefix, and whether each is a program. The
# programs of the emulated PC stay in the library folder, whence the disk
# maker copies them onto the disks.
LAYOUT = [("bin/" + command, True) for command in COMMANDS] + [
    ("lib/sciscore/listdel", True), ("lib/sciscore/saveload", True),
    ("lib/systemd/system/sciscore-web.service", False),
    ("lib/sciscore/manage.exe", True), ("lib/sciscore/as_mn1.exe", True), ("lib/sciscore/as_mn2.exe", True),
    ("share/sciscore/mang1.hlp", False), ("share/sciscore/mang2.hlp", False),
    ("share/sciscore/manage.hlp", False), ("share/sciscore/as_act.dat", False),
    ("share/sciscore/as_ac2.dat", False),
    ("share/man/man1/sciscore.1.gz", False),
    ("share/man/man1/listdel.1.gz", False), ("share/man/man1/saveload.1.gz", False),
    ("share/man/man1/sciscore-mkdisk.1.gz", False), ("share/man/man1/sciscore-report.1.gz", False),
    ("share/man/man1/sciscore-web.1.gz", False),
    ("share/man/man7/sciscore.7.gz", False),
    ("share/doc/sciscore/README.md", False), ("share/doc/sciscore/copyright", False),
    ("share/doc/sciscore/changelog.Debian.gz", False), ("share/lintian/overrides/sciscore", False),
]


class PackageTest(E2ETest):

    def check_layout(self, prefix):
        for path, program in LAYOUT:
            full = os.path.join(prefix, path)
            self.assertTrue(os.path.isfile(full), path)
            self.assertEqual(os.access(full, os.X_OK), program, path)
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), COMMANDS)
        for page, head in (("man1/sciscore.1.gz", ".TH SCISCORE 1"), ("man1/listdel.1.gz", ".TH LISTDEL 1"),
                           ("man1/saveload.1.gz", ".TH SAVELOAD 1"), ("man7/sciscore.7.gz", ".TH SCISCORE 7")):
            with gzip.open(os.path.join(prefix, "share/man", page), "rt") as f:
                self.assertTrue(f.read().startswith(head), page)

    def check_newcomer(self, prefix):
        """Every command on the PATH, typed with nothing else in a folder
        that holds no disk, says in a few lines what it wants; none shows a
        screen or a fatal error's lines."""
        home = self.ws.disk("home-" + os.path.basename(prefix))
        for command in COMMANDS:
            with self.subTest(command=command):
                r = self.ws.run(os.path.join(prefix, "bin", command), "ESC", home)
                text = (r.stdout + r.stderr).decode()
                self.assertNotEqual(r.status, 0)
                self.assertEqual(r.screens, [])
                self.assertNotIn("ERROR :", text)
                self.assertLessEqual(len(text.splitlines()), 30, text)
        r = self.ws.run(os.path.join(prefix, "bin", "sciscore"), "ESC", home)
        self.assertIn("sciscore-mkdisk class", r.stderr.decode())

    def check_disks_work(self, prefix):
        """The installed disk maker finds the installed programs and data,
        and sciscore starts the menu on the class it makes."""
        disk = self.ws.path("m-" + os.path.basename(prefix))
        p = subprocess.run([os.path.join(prefix, "bin", "sciscore-mkdisk"), "management", disk],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        # listdel on the disk, then back to the menu on the disk, which ends
        r = self.ws.run(os.path.join(disk, "listdel.exe"), "a SPACE e e", disk)
        self.assertEqual(r.status, 0, r.stdout)
        self.assertTrue(any(s.find("NO STUDENTS on FILE") for s in r.screens))
        self.assertEqual((r.last.program, r.last.event), ("manage.exe", "exit"))
        t = self.ws.path("t-" + os.path.basename(prefix))
        p = subprocess.run([os.path.join(prefix, "bin", "sciscore-mkdisk"), "test2", t], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        r = self.ws.run(os.path.join(t, "as_mn2.exe"), '"Emma" ENTER ESC', t)
        self.assertEqual(r.status, EXIT_ESC)
        c = self.ws.path("c-" + os.path.basename(prefix))
        p = subprocess.run([os.path.join(prefix, "bin", "sciscore-mkdisk"), "class", c, "--test1", "1"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        r = self.ws.run(os.path.join(prefix, "bin", "sciscore"), "F12 ESC", self.ws.root, args=[c])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertEqual([(s.program, s.disk) for s in r.screens],
                         [("manage.exe", "management"), ("manage.exe", "test1-01"), ("manage.exe", "test1-01")])

    def test_cmake_install(self):
        prefix = self.ws.path("prefix")
        p = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.check_layout(prefix)
        self.check_newcomer(prefix)
        self.check_disks_work(prefix)

    def test_debian_package(self):
        out = self.ws.path("deb")
        p = subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
                           capture_output=True, text=True, cwd=self.ws.root, timeout=240)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])

        def field(name):
            return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                                  check=True).stdout.strip()

        self.assertEqual(field("Package"), "sciscore")
        self.assertEqual(field("Section"), "education")
        depends = field("Depends")
        self.assertIn("libc6", depends)
        root = self.ws.path("root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        # The programs read the terminfo database themselves (ncurses-base,
        # an essential package, holds it): no terminal library is needed.
        needed = {program: subprocess.run(["readelf", "-d", os.path.join(root, "usr/lib/sciscore", program)],
                                          capture_output=True, text=True, check=True).stdout
                  for program in ("listdel", "saveload")}
        for program, libraries in needed.items():
            self.assertNotIn("libtinfo", libraries, program)
            self.assertNotIn("libncurses", libraries, program)
        self.assertNotIn("libtinfo", depends)
        # The normal build's programs carry the little of the C++ runtime
        # they use (the sanitizer build's take the shared one): then the
        # package does not depend on it.
        if "libstdc++" not in needed["listdel"]:
            for library in ("libstdc++6", "libgcc-s1"):
                self.assertNotIn(library, depends)
        # the package is the version of the newest changelog entry
        with gzip.open(os.path.join(root, "usr/share/doc/sciscore/changelog.Debian.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("sciscore (%s) " % field("Version")))
        self.check_layout(os.path.join(root, "usr"))
        # nothing outside /usr
        self.assertEqual(os.listdir(root), ["usr"])
        self.check_newcomer(os.path.join(root, "usr"))
        # The web server's service runs it as its own user, whom the
        # postinst makes (adduser is a dependency for it).
        with open(os.path.join(root, "usr/lib/systemd/system/sciscore-web.service")) as f:
            unit = f.read()
        self.assertIn("\nUser=sciscore-web\n", unit)
        # Hardened as systemd measures it, with bounds on what a full lab takes.
        p = subprocess.run(["systemd-analyze", "security", "--offline=true",
                            os.path.join(root, "usr/lib/systemd/system/sciscore-web.service")],
                           capture_output=True, text=True)
        exposure = re.search(r"Overall exposure level for sciscore-web\.service: (\d+\.\d+)", p.stdout)
        self.assertIsNotNone(exposure, p.stdout + p.stderr)
        self.assertLessEqual(float(exposure.group(1)), 3.0, p.stdout)
        for bound in ("LimitNOFILE=", "TasksMax=", "MemoryMax="):
            self.assertIn("\n" + bound, unit)
        command = [line for line in unit.splitlines() if line.startswith("ExecStart=")][0].split()
        self.assertTrue(os.access(os.path.join(root, command[0][len("ExecStart=/"):]), os.X_OK), command)
        control = self.ws.path("control")
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        with open(os.path.join(control, "postinst")) as f:
            self.assertIn("adduser --system --group", f.read())
        self.assertTrue(os.access(os.path.join(control, "postinst"), os.X_OK))
        self.assertIn("adduser", depends)
        self.check_disks_work(os.path.join(root, "usr"))


if __name__ == "__main__":
    main()
