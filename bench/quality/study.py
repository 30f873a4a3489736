"""The study of the contrast the library chooses per page.

The pages fall in two halves: group after group in the report's order,
each group's pages ordered by the SHA-256 of their names, every other page
is held out, starting with the first page of the first group, the count
running on from one group into the next (so every group of two pages or
more has pages in both halves, and the halves differ by one page at most).
Whatever is chosen by looking at scores (the rule's constants, its search,
and the best fixed contrast the tables compare it with) is chosen on the
tuning pages; the figures that judge it are the held-out pages'.

quality.py --study writes study.json: per page its group and half, the
rule's score f(c) and the counts it is made of at every contrast c from -50
to 0, the F-measure at every such contrast, the rule's choice with its
trials, and the F-measures of the chosen rendering and of the peers. The
searches below run on those tables, no rendering needed:

    python3 bench/quality/study.py out/quality-study/study.json

prints, for each candidate search, the mean F-measure of its choices and
its trials per page on each half; with --rewrite it writes study.md again
beside study.json.
"""

import hashlib
import json
import math
import os
import sys
from collections import defaultdict

LOWEST, HIGHEST = -50, 0
CONTRASTS = list(range(LOWEST, HIGHEST + 1))
PEERS = ("otsu", "sauvola", "adaptive-mean", "adaptive-gauss")


def halves(listing):
    """{page: "held-out" or "tuning"} for [(page, group)]."""
    members = defaultdict(list)
    for name, group in listing:
        members[group].append(name)
    half = {}
    i = 0
    for names in members.values():
        for name in sorted(names, key=lambda n: hashlib.sha256(n.encode()).hexdigest()):
            half[name] = "held-out" if i % 2 == 0 else "tuning"
            i += 1
    return half


def parse_record(line):
    """One line of the study program (JSON with Infinity for the infinite
    scores)."""
    record = json.loads(line)
    record["f"] = [float(v) for v in record["f"]]
    return record


class Score:
    """f on a page's table, asked as a search asks a renderer: it keeps
    the contrasts asked for, in order."""

    def __init__(self, table, counts=None):
        self.table = table
        self.counts = counts
        self.asked = []

    def __call__(self, c):
        self.asked.append(c)
        return self.table[c - LOWEST]


def _finish(score, lo, f_lo, hi, f_hi):
    """The choice from a bracket of width 1 (score(lo) > 0 >= score(hi)):
    the end of the smaller |f|, lo on a tie, two steps darker, capped at 0."""
    balance = hi if abs(f_hi) < abs(f_lo) else lo
    return min(balance + 2, HIGHEST)


def bisection(score):
    """The rule as the library's component implements it."""
    lo, hi = LOWEST, HIGHEST
    f_lo = score(lo)
    if f_lo <= 0:
        return lo
    f_hi = score(hi)
    if f_hi >= 0:
        return hi
    while hi - lo > 1:
        m = lo + (hi - lo) // 2
        f_m = score(m)
        if f_m > 0:
            lo, f_lo = m, f_m
        else:
            hi, f_hi = m, f_m
    return _finish(score, lo, f_lo, hi, f_hi)


def bracketed(score, method="illinois", tolerance=1, pick="end", guard=False):
    """The ends as bisection asks them, then the bracket cut by method
    ("bisection"; "falsi", where the line through its ends crosses 0;
    "illinois", the same with the f of an end kept twice in a row halved,
    so that a curved f does not hold one end in place; with guard, a
    midpoint after two cuts that each left more than half of the bracket)
    until it is at most tolerance wide. pick "end" takes the end of the smaller |f| (lo on a
    tie) as bisection does; "line" the crossing of the line through the
    ends when both are finite, rounded down. The choice is that plus 2,
    within -50 ... 0."""
    lo, hi = LOWEST, HIGHEST
    f_lo = score(lo)
    if f_lo <= 0:
        return lo
    f_hi = score(hi)
    if f_hi >= 0:
        return hi
    g_lo, g_hi = f_lo, f_hi  # the values the cuts use (Illinois halves them)
    side = 0
    halve = False  # with guard: the last two cuts left more than half the bracket
    widths = [hi - lo]
    while hi - lo > tolerance:
        if method == "bisection" or math.isinf(g_lo) or math.isinf(g_hi) or halve:
            m = lo + (hi - lo) // 2
        else:
            x = lo + g_lo * (hi - lo) / (g_lo - g_hi)
            m = min(max(int(math.floor(x)), lo + 1), hi - 1)
        f_m = score(m)
        if f_m > 0:
            lo, f_lo, g_lo = m, f_m, f_m
            if method == "illinois" and side == 1:
                g_hi /= 2
            side = 1
        else:
            hi, f_hi, g_hi = m, f_m, f_m
            if method == "illinois" and side == -1:
                g_lo /= 2
            side = -1
        widths.append(hi - lo)
        halve = (guard and not halve and len(widths) >= 3
                 and 2 * widths[-1] > widths[-3])
    if hi - lo == 1 or pick == "end" or math.isinf(f_lo) or math.isinf(f_hi):
        balance = hi if abs(f_hi) < abs(f_lo) else lo
    else:
        balance = int(math.floor(lo + f_lo * (hi - lo) / (f_lo - f_hi) + 0.5))
    return min(balance + 2, HIGHEST)


def secant(score):
    """The library's secant search (frontend/contrast_choice.h, SearchRule::secant)."""
    return bracketed(score, "illinois", 4, "end", guard=True)


SLOPE, NEAR, MOST = 0.02, 2, 5  # frontend/contrast_choice.h: kPredictedSlope, kNearTrial, kMostTrials


def predicted(score, slope=SLOPE, near=NEAR, most=MOST, offset=2):
    """The library's search (SearchRule::predicted): the first cut where
    f(-50) and the slope point, each later one at the crossing of the line
    through the nearest trials either side of 0 (beyond the last when all
    are positive), aimed at the choice itself; a trial within near of the
    aim is the choice; after most trials the aim is."""
    a = score(LOWEST)
    if a <= 0:
        return LOWEST
    pts = {LOWEST: a}
    x = (LOWEST + HIGHEST) // 2 if math.isinf(a) else math.floor(min(LOWEST + a / slope, 1e6)) + offset
    x = min(max(x, LOWEST + 1), HIGHEST)
    while True:
        pts[x] = score(x)
        lo = max(c for c in pts if pts[c] > 0)
        neg = [c for c in pts if pts[c] <= 0]
        if not neg:
            if lo == HIGHEST:
                return HIGHEST
            fp = sorted(c for c in pts if pts[c] > 0 and not math.isinf(pts[c]))
            if len(fp) >= 2 and pts[fp[-2]] > pts[fp[-1]]:
                c1, c2 = fp[-2], fp[-1]
                r = c2 + pts[c2] * (c2 - c1) / (pts[c1] - pts[c2])
            else:
                r = (lo + HIGHEST) / 2
            r = max(r, lo + 0.5)
        else:
            hi = min(neg)
            if hi - lo <= 1:
                r = hi if abs(pts[hi]) < abs(pts[lo]) else lo
            elif not math.isinf(pts[lo]) and not math.isinf(pts[hi]):
                r = lo + pts[lo] * (hi - lo) / (pts[lo] - pts[hi])
            else:
                r = (lo + hi) / 2
        aim = min(max(math.floor(min(max(r, -1e6), 1e6)) + offset, LOWEST), HIGHEST)
        nearest = min(pts, key=lambda c: (abs(c - aim), c != x, c))
        if abs(nearest - aim) <= near:
            return nearest
        if len(pts) >= most:
            return aim
        x = aim


SHARP, DARKER = 0.19, 8  # kSharpEdgeShare, kSharpDarkening


def darkened(search, sharp=SHARP, darker=DARKER):
    """search, then the sharp-edge rule (darkenSharpEdges): a searched
    page whose trial nearest the choice (the later on a tie) has errW below
    sharp moves darker steps darker, up to 0."""
    def run(score):
        choice = search(score)
        if choice <= LOWEST or score.counts is None:
            return choice
        nearest = min(reversed(score.asked), key=lambda c: abs(c - choice))
        counts = score.counts[nearest - LOWEST]
        err_w = counts[6] / counts[5] if counts[5] else 0.0
        return min(choice + darker, HIGHEST) if err_w < sharp else choice
    return run


# The library's rule (frontend/contrast_choice.h): the predicted search and
# the sharp-edge rule.
rule = darkened(predicted)


# The searches compared, each on every page's table of f. The rule is the
# last; the others are what it was chosen from.
SEARCHES = {
    "bisection (the first rule)": bisection,
    "bisection to a bracket of 4": lambda s: bracketed(s, "bisection", 4),
    "false position": lambda s: bracketed(s, "falsi", 1),
    "false position to 4": lambda s: bracketed(s, "falsi", 4),
    "Illinois": lambda s: bracketed(s, "illinois", 1),
    "Illinois to 4, crossing of the ends' line": lambda s: bracketed(s, "illinois", 4, "line"),
    "Illinois to 4": lambda s: bracketed(s, "illinois", 4),
    "Illinois to 4, midpoint after two poor cuts (SearchRule::secant)": secant,
    "predicted from f(-50), slope 0.015": lambda s: predicted(s, slope=0.015),
    "predicted from f(-50), slope 0.025": lambda s: predicted(s, slope=0.025),
    "predicted, a trial within 1 of the aim": lambda s: predicted(s, near=1),
    "predicted, at most 4 trials": lambda s: predicted(s, most=4),
    "predicted from f(-50), slope 0.02, a trial within 2, at most 5": predicted,
    "predicted, then 8 darker where errW < 0.18": darkened(predicted, sharp=0.18),
    "predicted, then 8 darker where errW < 0.20": darkened(predicted, sharp=0.20),
    "predicted, then 6 darker where errW < 0.19": darkened(predicted, darker=6),
    "predicted, then 10 darker where errW < 0.19": darkened(predicted, darker=10),
    "predicted, then 8 darker where errW < 0.19 (the rule)": rule,
}


def simulate(search, table, counts=None):
    score = Score(table, counts)
    choice = search(score)
    return choice, score.asked


def _mean(values):
    values = [v for v in values if v == v]
    return sum(values) / len(values) if values else float("nan")


def _fmt(v):
    return "–" if v != v else f"{v:.3f}"


def join(listing, rows, sweep_rows, records=None):
    """Per page: group, half, F at every contrast swept, and the methods'
    F-measures (morvane at 0, auto, peers); with records, the study's
    tables too."""
    half = halves(listing)
    pages = {n: dict(page=n, group=g, half=half[n], fm_at={}, fm={}) for n, g in listing}
    for r in sweep_rows:
        pages[r["page"]]["fm_at"][r["contrast"]] = r["fm"]
    for r in rows:
        pages[r["page"]]["fm"][r["method"]] = r["fm"]
    for n, rec in (records or {}).items():
        pages[n].update(f=rec["f"], counts=rec["counts"], otsu=rec["otsu"],
                        choice=rec["choice"], trials=rec["trials"])
    return [pages[n] for n, _ in listing]


def best_fixed(pages, contrasts):
    """The fixed contrast of the best mean F-measure over pages."""
    return max(contrasts, key=lambda c: (_mean([p["fm_at"][c] for p in pages]), c))


def choice_table(pages, contrasts, oracle=False, judged="held-out"):
    """Markdown rows: per group of the judged half's pages, F at 0, at the
    best fixed contrast (chosen on the other half), at the rule's choice
    (auto), the best per-page choice (oracle) and the peers; then all."""
    tuning = [p for p in pages if p["half"] != judged]
    held = [p for p in pages if p["half"] == judged]
    fixed = best_fixed(tuning, contrasts)
    groups = []
    for p in held:
        if p["group"] not in groups:
            groups.append(p["group"])
    head = ["group", "pages", "0", f"{fixed:+d} (best fixed)", "auto"]
    if oracle:
        head.append("best per page")
    head += list(PEERS)
    L = ["| " + " | ".join(head) + " |", "|---" * len(head) + "|"]

    def line(label, sel):
        vals = [_mean([p["fm_at"][0] for p in sel]), _mean([p["fm_at"][fixed] for p in sel]),
                _mean([p["fm"].get("auto", float("nan")) for p in sel])]
        if oracle:
            vals.append(_mean([max(p["fm_at"][c] for c in contrasts) for p in sel]))
        vals += [_mean([p["fm"][m] for p in sel]) for m in PEERS]
        best = max(v for v in vals if v == v)
        cells = [("**" + _fmt(v) + "**") if v == best else _fmt(v) for v in vals]
        L.append(f"| {label} | {len(sel)} | " + " | ".join(cells) + " |")

    for g in groups:
        line(g, [p for p in held if p["group"] == g])
    line(f"all {judged} pages", held)
    return L, fixed


def choice_section(listing, rows, sweep_rows):
    """The ordinary report's section on `--contrast auto`."""
    pages = join(listing, rows, sweep_rows)
    contrasts = sorted({r["contrast"] for r in sweep_rows if r["contrast"] <= 0})
    table, fixed = choice_table(pages, contrasts)
    L = ["## The contrast chosen per page\n",
         "Mean F-measure on the held-out pages (every other page of each group, as `study.py` "
         "splits them; the other half is for tuning, and the best fixed contrast, "
         f"{fixed:+d} here among the swept values, is chosen on it): the library at contrast "
         "0, at the best fixed contrast, with `--contrast auto`, and the peers.\n"]
    L += table
    L.append("")
    return L


def search_table(pages):
    """Each candidate search on every page's table: mean F-measure of its
    choices and trials per page, on each half."""
    L = ["| search | held-out F | tuning F | trials per page (mean, max) | renders (mean) | "
         "choices unlike bisection's |", "|---|---|---|---|---|---|"]
    for name, search in SEARCHES.items():
        figures = {}
        trials, renders = [], []
        unlike = 0
        for h in ("held-out", "tuning"):
            fms = []
            for p in pages:
                if p["half"] != h or "f" not in p:
                    continue
                choice, asked = simulate(search, p["f"], p.get("counts"))
                unlike += choice != simulate(bisection, p["f"])[0]
                fms.append(p["fm_at"][choice])
                trials.append(len(asked))
                renders.append(len(asked) + (0 if choice == asked[-1] else 1))
            figures[h] = _mean(fms)
        L.append(f"| {name} | {_fmt(figures['held-out'])} | {_fmt(figures['tuning'])} | "
                 f"{_mean(trials):.2f}, {max(trials)} | {_mean(renders):.2f} | {unlike} |")
    return L


def write(out, listing, rows, sweep_rows, records, info):
    pages = join(listing, rows, sweep_rows, records)
    with open(os.path.join(out, "study.json"), "w") as f:
        json.dump(dict(info={k: info[k] for k in ("commit", "machine", "elapsed")},
                       pages=pages), f)
    report(out, pages, info)


def load(path):
    with open(path) as f:
        study = json.load(f)
    pages = study["pages"]
    half = halves([(p["page"], p["group"]) for p in pages])
    for p in pages:
        p["fm_at"] = {int(c): v for c, v in p["fm_at"].items()}
        p["half"] = half[p["page"]]
    return pages, study["info"]


def report(out, pages, info):
    held = sum(p["half"] == "held-out" for p in pages)
    L = ["# The contrast chosen per page: study\n",
         f"Commit {info['commit']}, {info['machine']}; {len(pages)} pages "
         f"({held} held out), {info['elapsed']:.0f} s.\n",
         "Group after group, each group's pages ordered by the SHA-256 of their names, every "
         "other page is held out (the count running on across groups); the others are "
         "tuning pages, on which the best fixed contrast (and anything else tuned) is "
         "chosen.\n",
         "## Held-out pages\n"]
    L += choice_table(pages, CONTRASTS, oracle=True)[0]
    L.append("")
    L.append("## The tuning pages, for comparison (best fixed chosen on the held-out pages)\n")
    L += choice_table(pages, CONTRASTS, oracle=True, judged="tuning")[0]
    L.append("")
    L.append("## Searches, simulated on each page's table of f\n")
    same = sum(1 for p in pages
               if "f" in p and p["choice"] == simulate(rule, p["f"], p["counts"])[0])
    L.append(f"The study program's choices (the library's search) equal the simulated rule's on "
             f"{same} of {len(pages)} pages.\n")
    L += search_table(pages)
    L.append("")
    L.append("## Per page\n")
    L.append("| page | group | half | choice | trials | F at choice | F at 0 | best | F at best |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    for p in pages:
        best = max(CONTRASTS, key=lambda c: p["fm_at"][c])
        L.append(f"| {p['page']} | {p['group']} | {p['half']} | {p['choice']:+d} | "
                 f"{len(p['trials'])} | {_fmt(p['fm_at'][p['choice']])} | "
                 f"{_fmt(p['fm_at'][0])} | {best:+d} | {_fmt(p['fm_at'][best])} |")
    L.append("")
    with open(os.path.join(out, "study.md"), "w") as f:
        f.write("\n".join(L))


def main():
    args = sys.argv[1:]
    rewrite = bool(args) and args[0] == "--rewrite"
    if rewrite:
        args = args[1:]
    if len(args) != 1:
        raise SystemExit("usage: study.py [--rewrite] STUDY.json")
    pages, info = load(args[0])
    if rewrite:
        report(os.path.dirname(os.path.abspath(args[0])), pages, info)
    print("\n".join(search_table(pages)))


if __name__ == "__main__":
    main()
