#!/usr/bin/env python3
"""Times sciscore-report over 10 management disks of 32 students each,
side by side with a short awk script (Debian's default awk) that reads the
same rosters and score files and works out a comparable summary: the mean,
the population standard deviation, KR-20, the standard error and each
question's share right, corrected point-biserial and answer counts.

    build/<folder>/bench/report_bench.py [--rounds N] [--report PATH]
    build/<folder>/bench/report_bench.py --school [--rounds N] [--report PATH]

With --school, a whole school instead: 100, 1 000 and 5 000 disks of 32,
each with the time per disk (the goal: at 1 000 disks at most 3 times that
of 100), the most memory the report held, and how many file checks
(newfstatat, counted with strace) it made, beside the awk peer's.

Run by hand, never as a test. Each figure is the median wall time of N runs
(default 30) of the whole process, start to exit.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_CORRECT = "2413314224131242334112432143312441232143"
KEY_TOPICS = "1111122222211111333333322222211111222222"

AWK_PEER = r'''
BEGIN {
  key = ARGV[1]
  getline title < key
  getline digits < key
  for (i = 1; i <= 40; i++) correct[i] = substr(digits, i, 1)
  n = 0
  for (a = 2; a < ARGC; a++) {
    roster = ARGV[a] "/sci1.dat"
    for (slot = 1; (getline line < roster) > 0; slot++) {
      if (substr(line, 1, 1) == "*") continue
      file = sprintf("%s/ss_act.x%02d", ARGV[a], slot)
      if ((getline name < file) <= 0) continue
      getline number1 < file; getline number2 < file; getline status < file
      getline own < file; getline answers < file
      close(file)
      status += 0
      if (status != 4 && status != 8) continue
      n++
      total = 0
      for (i = 1; i <= 40; i++) {
        c = substr(answers, i, 1)
        x[n, i] = c == correct[i]
        total += x[n, i]
        chose[i, c]++
      }
      t[n] = total
      sum += total
      squares += total * total
    }
    close(roster)
  }
  mean = sum / n
  variance = squares / n - mean * mean
  for (i = 1; i <= 40; i++) {
    r = 0; sy = 0; syy = 0; sxy = 0
    for (j = 1; j <= n; j++) {
      y = t[j] - x[j, i]
      r += x[j, i]; sy += y; syy += y * y; sxy += x[j, i] * y
    }
    p[i] = r / n
    pq += p[i] * (1 - p[i])
    vx = n * r - r * r; vy = n * syy - sy * sy
    pb[i] = vx > 0 && vy > 0 ? (n * sxy - r * sy) / sqrt(vx * vy) : ""
  }
  kr20 = 40 / 39 * (1 - pq / variance)
  printf "students,mean,sd,kr20,sem\n%d,%.2f,%.2f,%.2f,%.2f\n", n, mean, sqrt(variance), kr20, sqrt(variance * (1 - kr20))
  print "question,p,point_biserial,chose_1,chose_2,chose_3,chose_4,blank"
  for (i = 1; i <= 40; i++)
    printf "%d,%.2f,%s,%d,%d,%d,%d,%d\n", i, p[i], pb[i] == "" ? "" : sprintf("%.2f", pb[i]), chose[i, 1], chose[i, 2], chose[i, 3], chose[i, 4], chose[i, 0]
  exit
}
'''


def make_disks(root, disks=10, students=32):
    """Management disks of Test 1, every slot taken: mostly complete tests
    by students of every strength, a few in progress."""
    rng = random.Random(7)
    folders = []
    for d in range(disks):
        folder = os.path.join(root, "class-%04d" % (d + 1))
        os.makedirs(folder)
        lines = []
        for slot in range(1, students + 1):
            strength = rng.random()
            status = 1 if rng.random() < 0.1 else 8
            answers = "".join(c if rng.random() < 0.25 + 0.7 * strength else str(rng.randint(0, 4))
                              for c in KEY_CORRECT)
            right = sum(a == c for a, c in zip(answers, KEY_CORRECT)) if status == 8 else 0
            name = "STUDENT %04d-%02d" % (d + 1, slot)
            lines.append("%-23s %s %2d" % (name, "comp." if status == 8 else "*****", right))
            with open(os.path.join(folder, "ss_act.x%02d" % slot), "wb") as f:
                f.write(("%s\r\n0040\r\n0001\r\n%d\r\n%02d\r\n%s" % (name, status, slot, answers)).encode())
        with open(os.path.join(folder, "sci1.dat"), "wb") as f:
            f.write("".join(line + "\r\n" for line in lines).encode())
        with open(os.path.join(folder, "as_act.dat"), "wb") as f:
            f.write(("SCIENCE TEST #1 KEY\r\n" + KEY_CORRECT + KEY_TOPICS).encode())
        with open(os.path.join(folder, "smang.txt"), "wb") as f:
            f.write(b"SCIENCE MANAGEMENT DISK\r\n")
        folders.append(folder)
    return folders


def median_ms(command, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), min(times)


def peak_memory_mb(command):
    """The most memory (resident) the process held, in MB."""
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, command
    return usage.ru_maxrss / 1024


def file_checks(command):
    """The newfstatat calls of the process, counted by strace (None without it)."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    with tempfile.NamedTemporaryFile(mode="r") as counts:
        subprocess.run([strace, "-f", "-c", "-e", "trace=newfstatat,stat,lstat,fstat", "-o", counts.name] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        lines = [line.split() for line in counts.read().splitlines()]
    return sum(int(parts[3]) for parts in lines if len(parts) >= 5 and parts[-1] in
               ("newfstatat", "stat", "lstat", "fstat") and parts[3].isdigit())


def school(args, awk, root):
    folders = make_disks(root, disks=5000)
    rounds = max(3, args.rounds // 10)
    print("a school of management disks of 32 students, %d rounds; median wall time of the whole process" % rounds)
    per_disk = {}
    for disks in (100, 1000, 5000):
        command = [args.report] + folders[:disks]
        median, _ = median_ms(command, rounds)
        per_disk[disks] = median / disks
        checks = file_checks(command)
        peer = file_checks([awk, AWK_PEER, os.path.join(folders[0], "as_act.dat")] + folders[:disks])
        print("  %5d disks: %8.1f ms, %.3f ms a disk (%.2fx of 100), %6.1f MB at most, %s file checks (awk: %s)" %
              (disks, median, per_disk[disks], per_disk[disks] / per_disk[100], peak_memory_mb(command), checks, peer))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--report", default=os.path.join(HERE, "..", "bin", "sciscore-report"))
    parser.add_argument("--school", action="store_true", help="a whole school: 100, 1 000 and 5 000 disks")
    args = parser.parse_args()
    awk = shutil.which("awk")
    root = tempfile.mkdtemp(prefix="report-bench-")
    if args.school:
        try:
            school(args, awk, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        return
    try:
        disks = make_disks(root)
        runs = [
            ("sciscore-report, text (all three tables)", [args.report] + disks),
            ("sciscore-report, csv summary", [args.report, "--format", "csv", "--table", "summary"] + disks),
            ("sciscore-report, csv items", [args.report, "--format", "csv", "--table", "items"] + disks),
            ("sciscore-report, html page", [args.report, "--format", "html"] + disks),
            ("awk peer (%s), summary and items" % os.path.basename(os.path.realpath(awk)),
             [awk, AWK_PEER, os.path.join(disks[0], "as_act.dat")] + disks),
        ]
        print("10 disks x 32 students, %d rounds; median and best wall time of the whole process" % args.rounds)
        for label, command in runs:
            median, best = median_ms(command, args.rounds)
            print("  %-48s %7.2f ms  (best %.2f ms)" % (label, median, best))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
