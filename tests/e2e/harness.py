"""Drives the real binaries through the scripted backend.

A run lays out disks (folders) in a scratch directory, writes the key script,
starts a program with SCISCORE_KEYS and SCISCORE_SCREEN, and parses the
screen dumps it leaves.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("TEST_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "default", "bin"))
SOURCE = os.environ.get("TEST_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
GOLDEN = os.path.join(SOURCE, "tests", "golden")

EXIT_ESC = 157
EXIT_FATAL = 99
EXIT_SCRIPT_END = 86


class Screen:
    """One screen dump: header fields, 25 text rows, 25 attribute rows."""

    def __init__(self, header, rows, attrs, others):
        parts = header.split()
        # === <program> <event...> <n> mode <m> cursor <r>,<c> disk <name>
        self.header = header
        self.program = parts[1]
        mode_at = parts.index("mode")
        self.event = " ".join(parts[2:mode_at - 1])
        self.number = int(parts[mode_at - 1])
        self.mode = int(parts[mode_at + 1])
        r, c = parts[mode_at + 3].split(",")
        self.cursor = (int(r), int(c))
        self.disk = parts[mode_at + 5]
        self.rows = rows
        self.attrs = attrs
        self.others = others

    def text(self):
        return "\n".join(self.rows) + "\n"

    def row(self, r):
        return self.rows[r]

    def at(self, r, c, length=1):
        return self.rows[r][c:c + length]

    def attr(self, r, c):
        return self.attrs[r][c]

    def find(self, needle):
        """(row, col) of the first occurrence of needle, or None."""
        for r, line in enumerate(self.rows):
            c = line.find(needle)
            if c >= 0:
                return (r, c)
        return None

    def golden_text(self):
        """Text rows, then the attribute rows: the form golden files hold."""
        out = "\n".join(self.rows) + "\n--- attributes\n" + "\n".join(self.attrs) + "\n"
        if self.others:
            out += self.others + "\n"
        return out


def parse_dumps(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    screens = []
    i = 0
    while i < len(lines):
        if lines[i].startswith("=== "):
            header = lines[i]
            rows = lines[i + 1:i + 26]
            assert lines[i + 26] == "--- attributes", lines[i + 26]
            attrs = lines[i + 27:i + 52]
            i += 52
            others = ""
            if i < len(lines) and lines[i].startswith("--- other attributes:"):
                others = lines[i]
                i += 1
            screens.append(Screen(header, rows, attrs, others))
        else:
            i += 1
    return screens


class Result:
    def __init__(self, proc, screens, workdir):
        self.status = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.screens = screens
        self.workdir = workdir

    @property
    def last(self):
        return self.screens[-1]

    def key_screens(self, program=None):
        return [s for s in self.screens if s.event == "key" and (program is None or s.program == program)]


def write_text_file(path, lines_or_bytes):
    """Writes a DOS text file: str lines get CR LF endings; bytes are written as they are."""
    if isinstance(lines_or_bytes, bytes):
        data = lines_or_bytes
    else:
        data = "".join(line + "\r\n" for line in lines_or_bytes).encode("cp437")
    with open(path, "wb") as f:
        f.write(data)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


SAMPLE_HELP = [
    "2                          4",
    "  Help page: choose an item with the {arrow keys} or its letter.",
    "  @ESC} leaves the program.",
    "  F1 shows this page; SPACE closes it.",
]


def program_env(*settings):
    """The tests' environment without any setting of the emulated PC
    (SCISCORE_*), then each of the given settings (dicts or None) in turn."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("SCISCORE_")}
    for more in settings:
        env.update(more or {})
    return env


def traced_env(*settings):
    """program_env for a program run under strace: LeakSanitizer (in the
    sanitizer build) cannot run under a tracer."""
    env = program_env(*settings)
    env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
    return env


class Workspace:
    """A scratch folder holding the disks of one test (a new one, or root)."""

    def __init__(self, root=None):
        self.root = root or tempfile.mkdtemp(prefix="sciscore-e2e-")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def disk(self, name, files=None):
        """Makes (or fills) the folder of a disk; files maps name -> lines or bytes."""
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        for fname, content in (files or {}).items():
            write_text_file(os.path.join(path, fname), content)
        return path

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def install_program(self, disk, target_name, tool="argv_recorder"):
        """Copies a built tool into a disk under the given name (e.g. manage.exe)."""
        dest = os.path.join(self.root, disk, target_name)
        shutil.copy(os.path.join(BIN, tool), dest)
        os.chmod(dest, 0o755)
        return dest

    def run(self, program, keys, cwd, env=None, timeout=60, uid=None, strace=None, args=(), groups=()):
        """Runs a built program (or one at a path) in cwd with the arguments
        and the key script; returns a Result. uid: run as that user (and the
        group of that number, with the further groups given), from root;
        strace: run under strace with these arguments (fault injection)."""
        script = os.path.join(self.root, "keys-%d.txt" % len(os.listdir(self.root)))
        with open(script, "w") as f:
            f.write(keys if isinstance(keys, str) else "\n".join(keys) + "\n")
        screen = os.path.join(self.root, "screen-%d.txt" % len(os.listdir(self.root)))
        full_env = program_env({
            "SCISCORE_KEYS": script,
            "SCISCORE_SCREEN": screen,
            "SCISCORE_ARGV_LOG": os.path.join(self.root, "argv.log"),
        }, env)
        command = [os.path.join(BIN, program)] + list(args)
        if strace is not None:
            full_env = traced_env(full_env)
            command = ["strace", "-qq", "-f", "-o", "/dev/null"] + list(strace) + ["--"] + command
        drop = None
        if uid is not None:
            os.chmod(self.root, 0o777)
            open(screen, "wb").close()
            os.chown(screen, uid, uid)
            os.chmod(script, 0o644)

            def drop():
                os.setgroups(list(groups))
                os.setgid(uid)
                os.setuid(uid)
        proc = subprocess.run(command, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, preexec_fn=drop)
        return Result(proc, parse_dumps(screen), self.root)


class E2ETest(unittest.TestCase):
    """Base class: a fresh workspace per test, golden-file comparison."""

    maxDiff = None

    def setUp(self):
        self.ws = Workspace()

    def tearDown(self):
        self.ws.cleanup()

    def assertGolden(self, text, name):
        """Compares text with tests/golden/<name>; UPDATE_GOLDEN=1 rewrites it."""
        path = os.path.join(GOLDEN, name)
        if os.environ.get("UPDATE_GOLDEN") == "1":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), text, "differs from golden file " + name)

    def assertGoldenBytes(self, data, name):
        path = os.path.join(GOLDEN, name)
        if os.environ.get("UPDATE_GOLDEN") == "1":
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        self.assertEqual(read_bytes(path), data, "differs from golden file " + name)

    def assertBox(self, screen, expected):
        self.assertEqual(box(screen), expected)

    def assertFatal(self, result, message, context, reason=None):
        """The fatal report: its 23 lines, then the line that names the file
        and the reason where one is given (reason: that line, without its
        line end; None takes any one line, or none)."""
        line = "ERROR : %s %s\n" % (message, context)
        self.assertEqual(result.status, EXIT_FATAL, result.stderr)
        out = result.stdout.decode("cp437")
        self.assertEqual(out[:len(line) * 23], line * 23)
        rest = out[len(line) * 23:]
        if reason is None:
            self.assertLessEqual(rest.count("\n"), 1, rest)
            self.assertTrue(rest == "" or rest.endswith("\n"), rest)
        else:
            self.assertEqual(rest, reason + "\n")


# The message window (window 9) of every program: screen rows 17..23,
# columns 17..62; its interior 5 x 44.
BOX_TOP, BOX_LEFT = 18, 18
PROMPT = "<SPACE BAR> CONTINUE :  <ESC> EXIT "


def box(screen):
    """The interior of the message window: 5 text rows, then 5 attribute rows."""
    text = [screen.at(BOX_TOP + r, BOX_LEFT, 44) for r in range(5)]
    attrs = [screen.attrs[BOX_TOP + r][BOX_LEFT:BOX_LEFT + 44] for r in range(5)]
    return text + attrs


def expected_box(*pieces):
    """The interior after a clear and the writes given as (row, col, text, attribute letter)."""
    text = [[" "] * 44 for _ in range(5)]
    attrs = [["."] * 44 for _ in range(5)]
    for row, col, piece, letter in pieces:
        for i, ch in enumerate(piece):
            if col + i < 44:
                text[row][col + i] = ch
                attrs[row][col + i] = letter
    return ["".join(r) for r in text] + ["".join(r) for r in attrs]


def message(line, letter):
    """A message box: its line at (0, 4), the key prompt at (3, 4)."""
    return expected_box((0, 4, line, letter), (3, 4, PROMPT, "."))


def disk_line(path):
    """The key-script line that puts the disk at path into the drive."""
    return "DISK " + path


def main():
    unittest.main(verbosity=2)
