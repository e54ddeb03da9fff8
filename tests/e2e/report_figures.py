"""The figures of sciscore-report worked out here on their own, with exact
fractions, from the answers and the scoring: the summary, the items and
distractors, the students; and the report's csv columns. Shared by the
report's tests, which check the tool against them to the digit."""

import math
from decimal import ROUND_FLOOR, ROUND_HALF_UP, Decimal, localcontext
from fractions import Fraction
import struct

from disks import KEY_CORRECT, KEY_TOPICS


def signed(m, negative, places):
    text = "%d.%0*d" % (m // 10 ** places, places, m % 10 ** places)
    return "-" + text if negative and m else text


def half_up(x, places=2):
    """A fraction rounded half away from zero."""
    return signed(math.floor(abs(x) * 10 ** places + Fraction(1, 2)), x < 0, places)


def half_up_root(square, negative=False, places=2):
    """The square root of a fraction, rounded half away from zero."""
    with localcontext() as ctx:
        ctx.prec = 60
        root = (Decimal(square.numerator) / Decimal(square.denominator)).sqrt()
        m = int((root * 10 ** places + Decimal("0.5")).to_integral_value(rounding=ROUND_FLOOR))
    return signed(m, negative, places)


def sheet_percent(part, whole):
    """As the printed sheet: part / whole x 100 held in single precision, one decimal half up."""
    single = struct.unpack("f", struct.pack("f", part / whole * 100))[0]
    return str(Decimal(single).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))


class Scoring:
    """How the answers are scored: the key's answers and topics (digit
    strings), the dropped questions (1..40) and the answers accepted besides
    the key's (question -> set of answers); the key's title and the words
    the report gives to the changes."""

    def __init__(self, correct=KEY_CORRECT, topics=KEY_TOPICS, dropped=(), accepted=None, title="ACT SCIENCE 1 KEY",
                 changes="", key_changed=(), topic_changed=()):
        self.correct, self.topics = correct, topics
        self.dropped, self.accepted = set(dropped), accepted or {}
        self.title, self.changes = title, changes
        self.key_changed = set(key_changed)  # questions whose answer a corrected key file changes
        self.topic_changed = set(topic_changed)  # and whose topic

    def right(self, answers, i):
        if i + 1 in self.dropped:
            return False
        return answers[i] == self.correct[i] or int(answers[i]) in self.accepted.get(i + 1, ())

    def rights(self, answers):
        return [self.right(answers, i) for i in range(40)]

    def counted(self):
        return [i for i in range(40) if i + 1 not in self.dropped]

    def topic_sizes(self):
        return [sum(1 for i in self.counted() if int(self.topics[i]) == topic) for topic in (1, 2, 3)]


AS_KEYED = Scoring()


def spoken(items):
    """1, 2 and 3."""
    words = [str(i) for i in items]
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def kr20(k, rights, totals):
    n = len(totals)
    mean = Fraction(sum(totals), n)
    variance = sum((t - mean) ** 2 for t in totals) / n
    if k < 2 or variance == 0:
        return None
    pq = sum(Fraction(sum(r[i] for r in rights), n) * (1 - Fraction(sum(r[i] for r in rights), n)) for i in range(40))
    return Fraction(k, k - 1) * (1 - pq / variance)


def expected_summary(answer_rows, scoring=AS_KEYED):
    n = len(answer_rows)
    k = len(scoring.counted())
    rights = [scoring.rights(a) for a in answer_rows]
    totals = [sum(r) for r in rights]
    tail = [scoring.title, scoring.changes] + question_quality(rights, totals, scoring)
    if n == 0:
        return ["0", str(k), "", "", "", "", "", "", "", ""] + tail
    mean = Fraction(sum(totals), n)
    variance = sum((t - mean) ** 2 for t in totals) / n
    ordered = sorted(totals)
    median = Fraction(ordered[n // 2]) if n % 2 else Fraction(ordered[n // 2 - 1] + ordered[n // 2], 2)
    reliability = kr20(k, rights, totals) if n >= 2 else None
    kr20_text = kr21_text = sem = ""
    if reliability is not None:
        kr20_text = half_up(reliability)
        kr21_text = half_up(Fraction(k, k - 1) * (1 - mean * (k - mean) / (k * variance)))
        sem = half_up_root(variance * (1 - reliability))
    return [str(n), str(k), half_up(mean), half_up(median), half_up_root(variance), str(min(totals)),
            str(max(totals)), kr20_text, kr21_text, sem] + tail


def question_quality(rights, totals, scoring):
    """The counted questions good (point-biserial 0.30 and above), fair
    (0.20 and above), poor, and without a value."""
    counts = [0, 0, 0, 0]
    for i in scoring.counted():
        x = [int(r[i]) for r in rights]
        c = correlation(x, [t - xi for t, xi in zip(totals, x)]) if len(totals) >= 2 else None
        if c is None:
            counts[3] += 1
        elif not c[1] and c[0] >= Fraction(9, 100):
            counts[0] += 1
        elif not c[1] and c[0] >= Fraction(1, 25):
            counts[1] += 1
        else:
            counts[2] += 1
    return [str(c) for c in counts]


def correlation(x, y):
    """The Pearson correlation's square with its sign, or None."""
    n = len(x)
    mx, my = Fraction(sum(x), n), Fraction(sum(y), n)
    cov = sum((a - mx) * (b - my) for a, b in zip(x, y))
    vx = sum((a - mx) ** 2 for a in x)
    vy = sum((b - my) ** 2 for b in y)
    if not vx or not vy:
        return None
    return cov * cov / (vx * vy), cov < 0


def signed_root(c):
    return None if c is None else (-1 if c[1] else 1) * math.sqrt(c[0])


def group_weights(totals, upper):
    """Each student's weight in the upper or lower group: whole when the
    places are enough for every student ranked before them, else the tie's
    part of what is left."""
    size = max(1, math.floor(Fraction(27, 100) * len(totals) + Fraction(1, 2)))
    weights = []
    for t in totals:
        before = sum(1 for u in totals if (u > t if upper else u < t))
        tied = totals.count(t)
        weights.append(Fraction(min(max(size - before, 0), tied), tied))
    return weights, size


def key_looks_wrong(answers, rests, key, rights):
    """The check-key flag, worked out here: each answer weighed as the right
    one (its chance 0.2 + 0.8 / (1 + e^(-1.7 a (z - b))) for a student z
    standard units strong on the other questions, averaged over a and b on a
    grid; the other answers' parts unknown, all alike likely), and the key's
    weight beaten by more than the class size's margin."""
    n = len(answers)
    if n < 2 or key not in "1234":
        return False
    mean = sum(rests) / n
    sd = math.sqrt(sum((r - mean) ** 2 for r in rests) / n) or 1.0
    answered = [(a, (r - mean) / sd) for a, r in zip(answers, rests) if a in "1234"]
    fits = {}
    for t in "1234":
        grid = [sum(math.log(p) if a == t else math.log1p(-p)
                    for a, z in answered
                    for p in [0.2 + 0.8 / (1 + math.exp(-1.7 * (0.5 + 0.25 * s) * (z - (-1.5 + 0.25 * l))))])
                for s in range(7) for l in range(13)]
        most = max(grid)
        chose = [sum(1 for a, _ in answered if a == d) for d in "1234" if d != t]
        fits[t] = (most + math.log(sum(math.exp(g - most) for g in grid) / len(grid))
                   + math.log(2) + sum(math.lgamma(c + 1) for c in chose) - math.lgamma(sum(chose) + 3))
    sizes = [(5, 4.3), (8, 3.75), (10, 3.4), (15, 2.5), (20, 1.8), (25, 1.35), (32, 0.45), (48, 0.0)]
    margin = sizes[-1][1] if n > sizes[-1][0] else sizes[0][1]
    for (n0, m0), (n1, m1) in zip(sizes, sizes[1:]):
        if n0 < n <= n1:
            margin = m0 + (n - n0) / (n1 - n0) * (m1 - m0)
    return any(fits[a] - fits[key] > margin for a in "1234" if a not in rights)


def count_text(x):
    return str(x.numerator) if x.denominator == 1 else half_up(x)


def expected_item_rows(answer_rows, scoring=AS_KEYED):
    """The items table and the distractors table, worked out here."""
    n = len(answer_rows)
    k = len(scoring.counted())
    rights = [scoring.rights(a) for a in answer_rows]
    totals = [sum(r) for r in rights]
    items, distractors = [], []
    if n >= 2:
        upper, size = group_weights(totals, True)
        lower, _ = group_weights(totals, False)
    for i in range(40):
        x = [int(r[i]) for r in rights]
        right = sum(x)
        dropped = i + 1 in scoring.dropped
        if dropped:  # counted for no one: who chose the key's answer
            right = sum(1 for a in answer_rows if a[i] == scoring.correct[i])
        chose = [sum(1 for a in answer_rows if a[i] == d) for d in "12340"]
        y = [t - xi for t, xi in zip(totals, x)]
        p = disc = pb = alpha = ""
        flags = []
        option_pb = {}
        if dropped:
            flags.append("dropped")
        if n >= 1 and not dropped:
            share_right = Fraction(right, n)
            p = half_up(share_right)
            if share_right < Fraction(3, 10):
                flags.append("hard")
            if share_right > Fraction(9, 10):
                flags.append("easy")
        key_c = None
        if n >= 2 and not dropped:
            disc = half_up(sum(w * xi for w, xi in zip(upper, x)) / size - sum(w * xi for w, xi in zip(lower, x)) / size)
            key_c = correlation(x, y)
            if key_c:
                pb = half_up_root(key_c[0], key_c[1])
            other = [r[:i] + r[i + 1:] for r in rights]
            a = kr20(k - 1, [o + [False] for o in other], y)
            alpha = half_up(a) if a is not None else ""
            rights_of = [d for d in "1234" if scoring.right(d * 40, i)]
            check = key_looks_wrong([row[i] for row in answer_rows], y, scoring.correct[i], rights_of)
            if check:
                flags.append("check key")
            if key_c is not None and (key_c[1] or key_c[0] < Fraction(1, 25)):
                flags.append("low discrimination")
        for d in "1234":
            c = [1 if row[i] == d else 0 for row in answer_rows]
            up = low = opb = ""
            if n >= 2:
                up = count_text(sum(w * ci for w, ci in zip(upper, c)))
                low = count_text(sum(w * ci for w, ci in zip(lower, c)))
                oc = correlation(c, y)
                opb = half_up_root(oc[0], oc[1]) if oc else ""
            distractors.append([str(i + 1), d, "yes" if scoring.right(d * 40, i) else "", str(sum(c)), up, low, opb])
        change = []
        if dropped:
            change.append("dropped")
        also = sorted(a for a in scoring.accepted.get(i + 1, ()) if str(a) != scoring.correct[i])
        if also and not dropped:
            change.append("also " + spoken(also))
        if i + 1 in scoring.key_changed:
            change.append("changed by the key file")
        if i + 1 in scoring.topic_changed:
            change.append("topic changed by the key file")
        items.append([str(i + 1), scoring.correct[i], scoring.topics[i], str(right), p, disc, pb, alpha] +
                     [str(c) for c in chose] + ["; ".join(flags), "; ".join(change)])
    return items, distractors


def expected_items(answer_rows, scoring=AS_KEYED):
    return expected_item_rows(answer_rows, scoring)[0]


def expected_student(disk, slot, pupil, status, answers, scoring=AS_KEYED):
    complete = status in (4, 8)
    row = [disk, str(slot), "%s:%02d" % (disk, slot), ("'" + pupil) if pupil[0] in "=+-@" else pupil,
           "complete" if complete else "in progress"]
    if not complete:
        return row + [""] * 14 + [scoring.changes]
    flags = scoring.rights(answers)
    right = sum(flags)
    counted = len(scoring.counted())
    row += [str(right), str(counted), sheet_percent(right, counted)]
    for topic, size in zip((1, 2, 3), scoring.topic_sizes()):
        got = sum(1 for i in range(40) if flags[i] and int(scoring.topics[i]) == topic)
        row += [str(got), str(size), sheet_percent(got, size)]
    return row + sheet_score(answers) + [scoring.changes]


def sheet_score(answers):
    """The number right and percent of the printed sheet: the disks' own key, all 40 questions."""
    right = sum(a == c for a, c in zip(answers, KEY_CORRECT))
    return [str(right), sheet_percent(right, 40)]


def complete_answers(students):
    return [s[3] for s in students if s[2] in (4, 8)]


def summary_row(students, scoring=AS_KEYED):
    """The summary table's row of figures for the students' complete tests."""
    return ",".join(expected_summary(complete_answers(students), scoring))


SUMMARY_COLUMNS = ["students", "questions", "mean", "median", "sd", "min", "max", "kr20", "kr21", "sem",
                   "key_title", "scoring", "good_questions", "fair_questions", "poor_questions", "unrated_questions"]
ITEM_COLUMNS = ["question", "answer", "topic", "right", "p", "discrimination", "point_biserial", "alpha_if_deleted",
                "chose_1", "chose_2", "chose_3", "chose_4", "blank", "flag", "scoring"]
DISTRACTOR_COLUMNS = ["question", "option", "right", "chose", "upper", "lower", "point_biserial"]
STUDENT_COLUMNS = ["disk", "slot", "student", "name", "status", "right", "questions", "percent", "t1_right",
                   "t1_questions", "t1_percent", "t2_right", "t2_questions", "t2_percent", "t3_right", "t3_questions",
                   "t3_percent", "sheet_right", "sheet_percent", "scoring"]
