"""A save replaces files as the disk's owner left them: owner, group and mode
kept, hard links and symbolic links kept, and a folder that takes no new
file (read-only, or sticky with another user's files) rewritten in place,
where replacing a file would have been refused. Root saves onto a disk that
belongs to nobody, and nobody saves onto disks made so.
"""

import os
import pwd
import stat
import subprocess

from harness import BIN, EXIT_ESC, disk_line, main, program_env, read_bytes
from disks import DisksTest, names_on, answers, first_taken, record, roster_bytes, roster_line, saved_before

JOHN = record("JOHN SMITH", 8, 99, answers(30))
SAVED = record("JOHN SMITH", 8, 5, answers(30))


def saved_roster():
    lines = first_taken(4)
    lines[4] = roster_line("JOHN SMITH", "comp.", 30)
    return roster_bytes(lines)


class OwnerTest(DisksTest):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: it saves onto disks of another user")
        self.nobody = pwd.getpwnam("nobody")
        self.addCleanup(os.umask, os.umask(0o022))
        os.chmod(self.ws.root, 0o755)

    def lay_out(self):
        m = self.disks.management(rosters={1: first_taken(4)})
        t = self.disks.test(record_bytes=JOHN)
        return m, t

    def fresh_workspace(self):
        super().fresh_workspace()
        os.chmod(self.ws.root, 0o755)

    def give_to(self, uid, gid, *folders, mode=0o640, folder_mode=None):
        for folder in folders:
            os.chown(folder, uid, gid)
            if folder_mode is not None:
                os.chmod(folder, folder_mode)
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                os.chown(path, uid, gid, follow_symlinks=False)
                if not os.path.islink(path):
                    os.chmod(path, mode)

    def save(self, m, t, as_nobody=False):
        keys = ["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"]
        script = self.ws.path("keys-%d.txt" % len(os.listdir(self.ws.root)))
        with open(script, "w") as f:
            f.write("\n".join(keys) + "\n")
        os.chmod(script, 0o644)
        env = program_env({"SCISCORE_KEYS": script, "SCISCORE_DISKS": m + ":" + t})
        uid, gid = self.nobody.pw_uid, self.nobody.pw_gid
        if as_nobody:
            # nobody's own state folder, where an undo copy goes that cannot
            # stand beside its file
            env["XDG_STATE_HOME"] = self.state = self.ws.path("nobody-state")
            os.makedirs(self.state, exist_ok=True)
            os.chown(self.state, uid, gid)

        def drop():
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)

        r = subprocess.run([os.path.join(BIN, "saveload")], cwd=m, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60, preexec_fn=drop if as_nobody else None)
        self.assertEqual(r.returncode, EXIT_ESC, (r.stdout, r.stderr))

    def assertSaved(self, m, t):
        self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), SAVED)
        self.assertEqual(read_bytes(os.path.join(m, "ss_act.x05")), SAVED)
        self.assertEqual(read_bytes(os.path.join(m, "sci1.dat")), saved_roster())

    def assertOwned(self, path, uid, gid, mode):
        info = os.lstat(path)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (uid, gid, mode), path)

    def test_root_keeps_the_owner_group_and_mode(self):
        # nobody's files, and files whose owner and group differ in number
        # (nobody's are equal), so that a swap of the two would show
        for uid, gid in ((self.nobody.pw_uid, self.nobody.pw_gid), (2001, 3001)):
            with self.subTest(owner=uid, group=gid):
                self.fresh_workspace()
                m, t = self.lay_out()
                self.give_to(uid, gid, m, t, mode=0o640)
                self.save(m, t)
                self.assertSaved(m, t)
                for path in (os.path.join(m, "sci1.dat"), os.path.join(t, "ss_act.dat")):
                    self.assertOwned(path, uid, gid, 0o640)
                # The score file is new: it is given to the disk's owner too,
                # who goes on saving onto the disk, with the roster's rights.
                self.assertOwned(os.path.join(m, "ss_act.x05"), uid, gid, 0o640)
        self.fresh_workspace()
        m, t = self.lay_out()
        self.give_to(self.nobody.pw_uid, self.nobody.pw_gid, m, t, mode=0o640)
        self.save(m, t)
        self.save(m, t, as_nobody=True)
        self.assertSaved(m, t)

    def test_a_user_other_than_root(self):
        # A teacher (2001, in the group 3001 besides their own) saves onto
        # files whose owner and group differ in number, so that a swap of
        # the two would show.
        teacher, group = 2001, 3001
        m, t = self.lay_out()
        self.give_to(teacher, group, m, t, mode=0o664, folder_mode=0o775)
        # the test disk's record has a second name, and more bytes than the
        # record written: the rewrite in place must cut it to its length
        longer = JOHN + b"\r\nOLD TAIL THAT THE NEW RECORD DOES NOT HAVE"
        with open(os.path.join(t, "ss_act.dat"), "wb") as f:
            f.write(longer)
        backup = self.ws.path("backup.dat")
        os.link(os.path.join(t, "ss_act.dat"), backup)
        keys = ["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"]
        env = {"SCISCORE_DISKS": m + ":" + t, "HOME": self.ws.root}
        r = self.ws.run("saveload", keys, m, env=env, uid=teacher, groups=[group])
        self.assertEqual(r.status, EXIT_ESC, r.stderr)
        self.assertSaved(m, t)
        self.assertEqual(read_bytes(backup), SAVED)
        for path in (os.path.join(m, "sci1.dat"), os.path.join(t, "ss_act.dat")):
            self.assertOwned(path, teacher, group, 0o664)
        # a new score file: the teacher's, in the folder's group as made
        self.assertEqual(os.lstat(os.path.join(m, "ss_act.x05")).st_uid, teacher)
        # a file the teacher may only read is refused, and stays as it is,
        # whether it has a second name (rewritten in place) or not (replaced)
        os.chmod(os.path.join(t, "ss_act.dat"), 0o444)
        before = read_bytes(os.path.join(t, "ss_act.dat"))
        for linked in (True, False):
            if not linked:
                os.remove(backup)
            r = self.ws.run("saveload", keys, m, env=env, uid=teacher, groups=[group])
            self.assertFatal(r, "can't open file", "REWRITE_SCORE", "ss_act.dat: Permission denied")
            self.assertEqual(read_bytes(os.path.join(t, "ss_act.dat")), before)

    def test_a_folder_a_group_of_teachers_shares(self):
        # The disks belong to one teacher (daemon, 1:1) in a folder the group
        # shares (setgid, group-writable); another teacher of the group (bin,
        # uid 2, in group 1 besides its own) saves. Where the group's rights
        # are the owner's, the file is replaced whole and becomes the saving
        # teacher's, with its group and mode kept: everyone keeps their
        # rights. Where they are not (0764: the owner may run it, the group
        # not), the owner is kept by rewriting the file in place.
        owner, other, group = 1, 2, 1
        for mode, replaced in ((0o664, True), (0o764, False)):
            with self.subTest(mode=oct(mode)):
                self.fresh_workspace()
                m, t = self.lay_out()
                self.give_to(owner, group, m, t, mode=mode, folder_mode=0o2775)
                roster_file = os.path.join(m, "sci1.dat")
                inode = os.stat(roster_file).st_ino
                keys = ["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"]
                env = {"SCISCORE_DISKS": m + ":" + t, "HOME": self.ws.root}
                r = self.ws.run("saveload", keys, m, env=env, uid=other, groups=[group])
                self.assertEqual(r.status, EXIT_ESC, r.stderr)
                self.assertSaved(m, t)
                self.assertEqual(os.stat(roster_file).st_ino != inode, replaced)
                self.assertOwned(roster_file, other if replaced else owner, group, mode)
                self.assertEqual([n for n in os.listdir(m) if "sciscore-" in n and n != ".sciscore-lock"], [])

    def test_hard_link_sees_the_new_contents(self):
        m, t = self.lay_out()
        backup = self.ws.path("roster-link")
        os.link(os.path.join(m, "sci1.dat"), backup)
        self.save(m, t)
        self.assertSaved(m, t)
        self.assertEqual(read_bytes(backup), saved_roster())
        self.assertEqual(os.stat(backup).st_ino, os.stat(os.path.join(m, "sci1.dat")).st_ino)

    def test_symbolic_links_keep_being_links(self):
        m, t = self.lay_out()
        store = self.ws.disk("store")
        # A roster kept elsewhere through two links, the second relative to
        # its own folder, and a score file whose link points to a file that
        # does not exist yet.
        os.makedirs(os.path.join(store, "kept"))
        os.rename(os.path.join(m, "sci1.dat"), os.path.join(store, "kept", "sci1.dat"))
        os.symlink("kept/sci1.dat", os.path.join(store, "sci1.dat"))
        os.symlink("../store/sci1.dat", os.path.join(m, "sci1.dat"))
        os.symlink("../store/ss_act.x05", os.path.join(m, "ss_act.x05"))
        self.save(m, t)
        for path in (os.path.join(m, "sci1.dat"), os.path.join(store, "sci1.dat"), os.path.join(m, "ss_act.x05")):
            self.assertTrue(os.path.islink(path), path)
        self.assertSaved(m, t)
        self.assertEqual(read_bytes(os.path.join(store, "kept", "sci1.dat")), saved_roster())
        self.assertEqual(read_bytes(os.path.join(store, "ss_act.x05")), SAVED)

    def test_a_folder_a_group_shares(self):
        # A teacher saves onto a class folder of a group, whose roster is
        # another user's (daemon's) with the group's rights the owner's. The
        # replacement may be the teacher's own only where daemon keeps its
        # rights through the group; where it would not (daemon not in the
        # roster's group), and where the folder is sticky (no other user's
        # file may be replaced there), the roster is rewritten in place and
        # stays daemon's.
        try:
            daemon = pwd.getpwnam("daemon")
        except KeyError:
            self.skipTest("no user daemon")
        teacher, other_group = 2002, 3001
        cases = [
            # what, folder mode, the group of the folder and its files, whose the roster is then
            ("owner in the group", 0o775, daemon.pw_gid, teacher),
            ("owner not in the group", 0o775, other_group, daemon.pw_uid),
            ("sticky folder", 0o1777, daemon.pw_gid, daemon.pw_uid),
        ]
        for what, folder_mode, group, owner in cases:
            with self.subTest(what):
                self.fresh_workspace()
                m, t = self.lay_out()
                self.give_to(daemon.pw_uid, group, m, mode=0o664, folder_mode=folder_mode)
                self.give_to(teacher, teacher, t, mode=0o644, folder_mode=0o755)
                keys = ["a", disk_line(t), "SPACE", disk_line(m), "SPACE", "ESC"]
                r = self.ws.run("saveload", keys, m, env={"SCISCORE_DISKS": m + ":" + t, "HOME": self.ws.root},
                                uid=teacher, groups=[group])
                self.assertEqual(r.status, EXIT_ESC, (r.stdout, r.stderr))
                self.assertSaved(m, t)
                self.assertOwned(os.path.join(m, "sci1.dat"), owner, group, 0o664)
                self.assertEqual([n for n in os.listdir(m) if "sciscore-" in n and n != ".sciscore-lock"], [])

    def test_folders_that_take_no_new_file(self):
        cases = [
            # a read-only folder of root's with nobody's writable files
            ("read-only folder", 0o755, 0, "nobody"),
            # a sticky folder open to all, whose files are root's but writable by all
            ("sticky folder", 0o1777, 0, "root"),
        ]
        for what, folder_mode, folder_owner, file_owner in cases:
            with self.subTest(what):
                self.fresh_workspace()
                m, t = self.lay_out()
                # slot 5 kept from before, so that nothing new needs making
                saved_before(m, t)
                for folder in (m, t):
                    for name in os.listdir(folder):
                        path = os.path.join(folder, name)
                        if file_owner == "nobody":
                            os.chown(path, self.nobody.pw_uid, self.nobody.pw_gid)
                            os.chmod(path, 0o644)
                        else:
                            os.chmod(path, 0o666)
                    os.chown(folder, folder_owner, folder_owner)
                    os.chmod(folder, folder_mode)
                self.save(m, t, as_nobody=True)
                self.assertSaved(m, t)
                self.assertEqual(names_on(t), ["science1.txt", "ss_act.dat"])
                # no undo copy is left anywhere
                for folder in (m, t):
                    self.assertEqual([n for n in os.listdir(folder) if "sciscore-" in n and n != ".sciscore-lock"], [])
                self.assertEqual(os.listdir(os.path.join(self.state, "sciscore")) if os.path.isdir(
                    os.path.join(self.state, "sciscore")) else [], [])


if __name__ == "__main__":
    main()
