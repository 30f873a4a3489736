"""The quality report: the library and its peers on contest pages and on
generated forms, scored against ground truth. bench/quality/run.sh builds the
command and calls this; see the README's "How good is it".

    quality.py --cli build/quality/cli/morvane --out out/quality [--quick]
               [--jobs N] [--dibco DIR] [--docs docs/images]
               [--study build/quality/bench/morvane_contrast_study]

The library runs through the built `morvane` command (every page of a batch
in one run); when the Python module imports, it also times the library in
the process, like the peers, and checks that its bits equal the command's.
When the command takes `--contrast auto`, its choice per page is scored too
(the `auto` method).

--study is the study of that choice (study.py): the sweep takes every
contrast from -50 to 0, the study program gives each page's score at every
contrast and the rule's choice (and renders it, as `auto`), and the report
is study.md with study.json, the joined figures that study.py's search
simulations read. It takes longer than the ordinary report.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from multiprocessing import Pool

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forms  # noqa: E402
import metrics  # noqa: E402
import peers  # noqa: E402
import report  # noqa: E402
import study  # noqa: E402

MEASURES = ("fm", "pfm", "psnr", "drd")
LIBRARY = "morvane"
AUTO = report.AUTO

# The contest pages' groups, from their names: machine print (P, PR and the
# 2017 pages 11 to 20) and handwriting (H, HW, 2016, 2018, 2017-6). The two
# printed covers on textured board are a group of their own: they are the
# pages where the contrast setting matters most.
COVERS = ("2011-PR6", "2011-PR7")


def dibco_group(name):
    if name in COVERS:
        return "dibco-cover"
    year, _, rest = name.partition("-")
    if rest.startswith("P") or (year == "2017" and int(rest) >= 11):
        return "dibco-printed"
    return "dibco-handwritten"


GROUP_NOTES = {
    "dibco-printed": "contest pages: old machine print, stains, bleed-through",
    "dibco-cover": "contest pages: printed covers on textured board (2011-PR6, 2011-PR7)",
    "dibco-handwritten": "contest pages: handwriting on old paper, one photographed in shadow (2018-4)",
}
GROUP_NOTES.update({k: "generated form: " + v[0] for k, v in forms.KINDS.items()})


def contrasts(quick, every=False):
    if every:
        return list(range(-50, 1))
    return list(range(-50, 51, 25 if quick else 5))


def prepare(args, work):
    """Writes every page as PGM, and its truth as a 1-bit PNG, into work/pages;
    returns [(name, group)]."""
    pages = os.path.join(work, "pages")
    os.makedirs(pages, exist_ok=True)
    listing = []
    if args.dibco and os.path.isdir(args.dibco):
        for f in sorted(os.listdir(os.path.join(args.dibco, "images"))):
            name = os.path.splitext(f)[0]
            # The command's gray rule for 8-bit gray is the identity; every
            # contest page is 8-bit gray, so peers and library see one page.
            gray = Image.open(os.path.join(args.dibco, "images", f))
            if gray.mode != "L":
                raise SystemExit(f"quality.py: {f} is {gray.mode}, not 8-bit gray")
            gray.save(os.path.join(pages, name + ".pgm"))
            truth = np.asarray(Image.open(os.path.join(args.dibco, "gt", f)).convert("L")) < 128
            Image.fromarray(~truth).convert("1").save(os.path.join(pages, name + "-truth.png"))
            listing.append((name, dibco_group(name)))
        order = ("dibco-printed", "dibco-cover", "dibco-handwritten")
        listing.sort(key=lambda page: (order.index(page[1]), page[0]))
    else:
        print(f"quality.py: no contest pages at {args.dibco}; generated forms only", file=sys.stderr)
    per_kind = 1 if args.quick else 3
    for kind in forms.KINDS:
        for n in range(1, per_kind + 1):
            name = f"{kind}-{n}"
            gray, truth = forms.make_form(kind, n)
            Image.fromarray(gray).save(os.path.join(pages, name + ".pgm"))
            Image.fromarray(~truth).convert("1").save(os.path.join(pages, name + "-truth.png"))
            listing.append((name, kind))
    return listing


def command_takes_auto(cli, page, work):
    """Whether the command chooses the contrast itself (`--contrast auto`)."""
    probe = subprocess.run([cli, "-q", "--format", "pbm", "--contrast", "auto",
                            "-o", os.path.join(work, "probe.pbm"), page],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def run_study(program, inputs, auto_dir, jobs):
    """The study program over the pages, jobs processes at a time: one
    record a page, and each page's chosen rendering in auto_dir."""
    os.makedirs(auto_dir, exist_ok=True)
    chunks = [inputs[i::jobs] for i in range(min(jobs, len(inputs)))]
    procs = [subprocess.Popen([program, "--auto", auto_dir] + chunk, stdout=subprocess.PIPE,
                              text=True) for chunk in chunks]
    records = []
    for p in procs:
        out, _ = p.communicate()
        if p.returncode != 0:
            raise SystemExit(f"quality.py: {program} failed ({p.returncode})")
        records += [study.parse_record(line) for line in out.splitlines() if line.strip()]
    return {r["page"]: r for r in records}


def run_command(cli, inputs, out_dir, contrast, jobs):
    os.makedirs(out_dir, exist_ok=True)
    cmd = [cli, "-q", "-j", str(jobs), "--format", "pbm", "--contrast", str(contrast),
           "-o", out_dir + os.sep] + inputs
    start = time.perf_counter()
    subprocess.run(cmd, check=True)
    return time.perf_counter() - start


def load_ink(path):
    """A 1-bit file as a bool mask, True where black."""
    return ~np.asarray(Image.open(path).convert("1"), dtype=bool)


def evaluate(task):
    """Scores one page: every method at contrast 0, and the library's sweep."""
    name, group, work, sweep, module_path = task
    pages = os.path.join(work, "pages")
    gray = np.asarray(Image.open(os.path.join(pages, name + ".pgm")))
    truth = load_ink(os.path.join(pages, name + "-truth.png"))
    skel = metrics.skeleton(truth)
    rows = []
    ours = load_ink(os.path.join(work, "contrast", "0", name + ".pbm"))
    ms = float("nan")
    same = None
    auto_path = os.path.join(work, "auto", name + ".pbm")
    auto = load_ink(auto_path) if os.path.exists(auto_path) else None
    auto_ms = float("nan")
    if module_path is not None:
        import morvane
        # The module at the command's settings: a fixed 0 for the library's
        # own column (the module's default is the per-page choice), and the
        # default for the auto column; both must give the command's bits.
        start = time.perf_counter()
        white = morvane.binarize(gray, contrast=0)
        ms = (time.perf_counter() - start) * 1000
        same = bool(np.array_equal(~np.asarray(white, dtype=bool), ours))
        if auto is not None:
            start = time.perf_counter()
            white = morvane.binarize(gray)
            auto_ms = (time.perf_counter() - start) * 1000
            same = same and bool(np.array_equal(~np.asarray(white, dtype=bool), auto))
    results = {LIBRARY: (ours, ms)}
    if auto is not None:
        results[AUTO] = (auto, auto_ms)
    for peer, (fn, _) in peers.PEERS.items():
        start = time.perf_counter()
        ink = fn(gray)
        results[peer] = (ink, (time.perf_counter() - start) * 1000)
    for method in results:
        ink, ms = results[method]
        row = dict(group=group, page=name, method=method, ms=ms,
                   megapixels=gray.size / 1e6)
        row.update(metrics.all_measures(ink, truth, skel))
        rows.append(row)
    sweep_rows = []
    for c in sweep:
        ink = ours if c == 0 else load_ink(os.path.join(work, "contrast", str(c), name + ".pbm"))
        sweep_rows.append(dict(group=group, page=name, contrast=c,
                               fm=metrics.f_measure(ink, truth)))
    crops = None
    if name in report.PICTURE_PAGES:
        y0, x0 = report.crop_window(truth, gray)
        cut = lambda a: a[y0:y0 + report.CROP_H, x0:x0 + report.CROP_W].copy()
        crops = dict(input=cut(gray), truth=cut(truth), origin=(x0, y0))
        crops.update({m: cut(results[m][0]) for m in report.PICTURE_METHODS})
        # The library once more at the contrast the sweep suggests for its kind of page.
        wanted = report.PICTURE_CONTRAST["form" if group.startswith("form") else "dibco"]
        c = min(sweep, key=lambda v: abs(v - wanted))
        crops["contrast"] = c
        crops["moved"] = cut(ours if c == 0 else load_ink(
            os.path.join(work, "contrast", str(c), name + ".pbm")))
    return rows, sweep_rows, same, crops


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cli", required=True, help="the built morvane command")
    ap.add_argument("--out", default="out/quality", help="report folder (replaced)")
    ap.add_argument("--dibco", default=os.path.join(os.path.dirname(__file__),
                                                    "../../../shared/data/dibco"))
    # The cores this process may use, as nproc counts them.
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--quick", action="store_true",
                    help="one form per kind and contrast in steps of 25")
    ap.add_argument("--docs", help="also write the README's pictures (docs/images) from the forms")
    ap.add_argument("--study", metavar="PROGRAM",
                    help="the built morvane_contrast_study: the study of the contrast choice")
    args = ap.parse_args()
    if args.jobs < 1:
        ap.error("--jobs wants 1 or more")
    if args.docs and args.quick:
        ap.error("--docs wants the whole sweep: leave out --quick")
    if args.study and (args.quick or args.docs):
        ap.error("--study takes neither --quick nor --docs")
    started = time.perf_counter()

    # The report is written beside its folder and takes its place only when
    # complete; a folder that holds something other than an earlier report
    # is never replaced.
    final = os.path.abspath(args.out)
    report_name = "study.md" if args.study else "report.md"
    if os.path.exists(final) and os.listdir(final) and \
            not os.path.exists(os.path.join(final, report_name)):
        raise SystemExit(f"quality.py: {final} exists and holds no report; not replacing it")
    out = final + ".partial"
    shutil.rmtree(out, ignore_errors=True)
    work = os.path.join(out, "work")
    os.makedirs(work)

    listing = prepare(args, work)
    inputs = [os.path.join(work, "pages", n + ".pgm") for n, _ in listing]
    sweep = contrasts(args.quick, every=bool(args.study))
    for c in sweep:
        run_command(args.cli, inputs, os.path.join(work, "contrast", str(c)), c, args.jobs)
    records = None
    if args.study:
        records = run_study(args.study, inputs, os.path.join(work, "auto"), args.jobs)
    elif command_takes_auto(args.cli, inputs[0], work):
        run_command(args.cli, inputs, os.path.join(work, "auto"), "auto", args.jobs)
    # The command's own time per page: one file at a time, reading the PGM
    # and writing the PBM included.
    command_seconds = run_command(args.cli, inputs, os.path.join(work, "timed"), 0, 1)

    module_path = None
    try:
        import morvane
        module_path = os.path.dirname(morvane.__file__)
    except ImportError:
        print("quality.py: the Python module is not built; library times are the command's",
              file=sys.stderr)

    tasks = [(n, g, work, sweep, module_path) for n, g in listing]
    with Pool(min(args.jobs, len(tasks))) as pool:
        done = pool.map(evaluate, tasks, chunksize=1)
    rows = [r for d in done for r in d[0]]
    sweep_rows = [r for d in done for r in d[1]]
    mismatched = [listing[i][0] for i, d in enumerate(done) if d[2] is False]
    if mismatched:
        print("quality.py: the module's bits differ from the command's on " + ", ".join(mismatched),
              file=sys.stderr)
    crops = {listing[i][0]: d[3] for i, d in enumerate(done) if d[3] is not None}

    info = dict(
        elapsed=time.perf_counter() - started,
        jobs=args.jobs,
        quick=args.quick,
        command_ms_per_page=command_seconds * 1000 / len(inputs),
        module=module_path is not None,
        mismatched=mismatched,
        machine=report.machine(),
        commit=report.commit(),
        notes=GROUP_NOTES,
    )
    if args.study:
        study.write(out, listing, rows, sweep_rows, records, info)
    else:
        report.write(out, work, listing, rows, sweep_rows, crops, info, args)
    shutil.rmtree(work)
    if os.path.exists(final):
        shutil.rmtree(final)
    os.rename(out, final)
    print(f"quality report: {os.path.join(final, report_name)} "
          f"({time.perf_counter() - started:.0f} s, {len(listing)} pages, {args.jobs} jobs)")


if __name__ == "__main__":
    main()
