"""Writes the quality report: report.md, its figures (PNG) and the figures'
numbers (CSV)."""

import csv
import os
import platform
import shutil
import subprocess
from collections import defaultdict

import numpy as np
from PIL import Image, ImageDraw, ImageFont

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import forms  # noqa: E402
import peers  # noqa: E402
import study  # noqa: E402

LIBRARY = "morvane"
# The library's contrast chosen per page (`--contrast auto`), when measured.
AUTO = "auto"
METHODS = (LIBRARY, AUTO) + tuple(peers.PEERS)
MEASURE_NAMES = {"fm": "F-measure", "pfm": "pseudo-F-measure", "psnr": "PSNR (dB)", "drd": "DRD"}
# Pages shown side by side; a page missing from the run is skipped.
PICTURE_PAGES = ("form-tints-1", "form-stamp-1", "form-ramp-1", "form-dark-paper-1",
                 "form-jpeg-1", "2011-PR6", "2013-PR03", "2016-10", "2018-4")
PICTURE_METHODS = (LIBRARY, "otsu", "sauvola")
# The library's second panel: the contrast the sweep favours for sharp forms,
# and for contest pages, textured covers among them.
PICTURE_CONTRAST = {"form": -45, "dibco": -25}
OVERLAY_PAGES = ("form-tints-1", "2013-PR03")
CROP_W, CROP_H = 480, 260
COLOURS = {LIBRARY: "#d62728", AUTO: "#9467bd", "otsu": "#1f77b4", "sauvola": "#2ca02c",
           "adaptive-mean": "#9467bd", "adaptive-gauss": "#8c564b"}


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model} ({os.cpu_count()} cores), {platform.system()} {platform.release()}"


def commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True,
                              cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def crop_window(truth, gray):
    """Top-left (row, column) of the CROP_H x CROP_W window with the most ink
    and the most dark background (tints, stains, shadows, where binarizers
    differ), on a grid of 20 pixels; the page's corner when it is smaller."""
    h, w = truth.shape
    if h <= CROP_H or w <= CROP_W:
        return 0, 0
    dark_paper = ~truth & (gray < np.median(gray) - 12)
    interest = truth.astype(np.int64) + dark_paper
    integral = np.pad(interest.cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    ys = np.arange(0, h - CROP_H + 1, 20)
    xs = np.arange(0, w - CROP_W + 1, 20)
    y, x = np.meshgrid(ys, xs, indexing="ij")
    ink = (integral[y + CROP_H, x + CROP_W] - integral[y, x + CROP_W]
           - integral[y + CROP_H, x] + integral[y, x])
    best = np.unravel_index(np.argmax(ink), ink.shape)
    return int(ys[best[0]]), int(xs[best[1]])


def _font(size):
    return ImageFont.truetype(os.path.join(forms.FONT_DIR, "DejaVuSans.ttf"), size)


def side_by_side(crop, path, columns=None):
    """Input, truth and the picture methods side by side, each named above,
    in rows of `columns` panels (one row when None)."""
    panels = [("input", Image.fromarray(crop["input"])),
              ("ground truth", Image.fromarray(~crop["truth"]))]
    panels += [(m, Image.fromarray(~crop[m])) for m in PICTURE_METHODS[:1]]
    panels += [(f"{LIBRARY} --contrast {crop['contrast']}", Image.fromarray(~crop["moved"]))]
    panels += [(m, Image.fromarray(~crop[m])) for m in PICTURE_METHODS[1:]]
    columns = columns or len(panels)
    rows = -(-len(panels) // columns)
    w, h = panels[0][1].size
    gap, label = 8, 24
    sheet = Image.new("L", (columns * (w + gap) - gap, rows * (h + label + gap) - gap), 255)
    draw = ImageDraw.Draw(sheet)
    font = _font(16)
    for i, (name, img) in enumerate(panels):
        x, y = (i % columns) * (w + gap), (i // columns) * (h + label + gap)
        draw.text((x + 2, y + 2), name, font=font, fill=0)
        sheet.paste(img.convert("L"), (x, y + label))
        draw.rectangle([x, y + label, x + w - 1, y + label + h - 1], outline=128)
    sheet.save(path, optimize=True)


def _mean(values):
    values = [v for v in values if v == v]
    return sum(values) / len(values) if values else float("nan")


def _fmt(v, measure):
    if v != v:
        return "–"
    if v == float("inf"):
        return "∞"
    return f"{v:.3f}" if measure in ("fm", "pfm") else f"{v:.2f}"


def group_order(listing):
    seen = []
    for _, g in listing:
        if g not in seen:
            seen.append(g)
    return seen


def methods_of(rows):
    """The methods the rows score, in the tables' order."""
    present = {r["method"] for r in rows}
    return tuple(m for m in METHODS if m in present)


def plot_per_page(rows, listing, path):
    METHODS = methods_of(rows)
    names = [n for n, _ in listing]
    groups = group_order(listing)
    fm = {(r["page"], r["method"]): r["fm"] for r in rows}
    fig, ax = plt.subplots(figsize=(13, 4.2), dpi=100)
    x = np.arange(len(names))
    for m in METHODS:
        ax.plot(x, [fm[(n, m)] for n in names], "o" if m == LIBRARY else ".",
                ms=6 if m == LIBRARY else 5, color=COLOURS[m], label=m,
                alpha=1.0 if m == LIBRARY else 0.8, zorder=3 if m == LIBRARY else 2)
    start = 0
    for g in groups:
        count = sum(1 for _, gg in listing if gg == g)
        if start:
            ax.axvline(start - 0.5, color="#999", lw=0.8)
        ax.text(start + count / 2 - 0.5, 1.02, g.replace("dibco-", "").replace("form-", "form\n"),
                ha="center", va="bottom", fontsize=7)
        start += count
    ax.set_xlim(-0.8, len(names) - 0.2)
    ax.set_ylim(0, 1.0)
    ax.set_xticks([])
    ax.set_ylabel("F-measure")
    ax.set_xlabel("page (contest pages, then generated forms, by group)")
    ax.legend(loc="lower left", fontsize=8, ncol=len(METHODS))
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def plot_contrast(sweep_rows, groups, path):
    fig, ax = plt.subplots(figsize=(9.5, 4.6), dpi=100)
    # Contest groups solid, form groups dashed, each set in its own palette.
    solid, dashed = plt.get_cmap("Set1"), plt.get_cmap("tab10")
    contest = [g for g in groups if g.startswith("dibco")]
    for g in groups:
        i = contest.index(g) if g in contest else groups.index(g) - len(contest)
        colour = solid(i) if g in contest else dashed(i % 10)
        by_c = defaultdict(list)
        for r in sweep_rows:
            if r["group"] == g:
                by_c[r["contrast"]].append(r["fm"])
        cs = sorted(by_c)
        ax.plot(cs, [_mean(by_c[c]) for c in cs], marker="o", ms=3, color=colour, label=g,
                ls="-" if g in contest else "--", lw=2 if g in contest else 1.2)
    ax.axvline(0, color="#999", lw=0.8)
    ax.set_xlabel("--contrast")
    ax.set_ylabel("mean F-measure of the group")
    ax.set_ylim(0, 1.0)
    ax.grid(alpha=0.3)
    ax.set_xticks(range(-50, 51, 10))
    ax.legend(fontsize=8, loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def _write_csv(path, rows, fields):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow({k: (f"{v:.6g}" if isinstance(v, float) else v) for k, v in r.items()})


def write(out, work, listing, rows, sweep_rows, crops, info, args):
    METHODS = methods_of(rows)
    figures = os.path.join(out, "figures")
    os.makedirs(figures, exist_ok=True)
    groups = group_order(listing)
    pages_of = defaultdict(list)
    for n, g in listing:
        pages_of[g].append(n)

    # Per group means.
    group_rows = []
    for g in groups:
        for m in METHODS:
            sel = [r for r in rows if r["group"] == g and r["method"] == m]
            gr = dict(group=g, method=m, pages=len(sel))
            for k in ("fm", "pfm", "psnr", "drd", "ms"):
                gr[k] = _mean([r[k] for r in sel if r[k] != float("inf")])
            gr["ms_per_mp"] = _mean([r["ms"] / r["megapixels"] for r in sel])
            group_rows.append(gr)
    cs = sorted({r["contrast"] for r in sweep_rows})
    sweep_means = []
    for g in groups:
        for c in cs:
            sweep_means.append(dict(group=g, contrast=c, fm=_mean(
                [r["fm"] for r in sweep_rows if r["group"] == g and r["contrast"] == c])))

    _write_csv(os.path.join(out, "per-page.csv"), rows,
               ["group", "page", "method", "fm", "pfm", "psnr", "drd", "ms", "megapixels"])
    _write_csv(os.path.join(out, "per-group.csv"), group_rows,
               ["group", "method", "pages", "fm", "pfm", "psnr", "drd", "ms", "ms_per_mp"])
    _write_csv(os.path.join(out, "contrast.csv"), sweep_rows, ["group", "page", "contrast", "fm"])
    _write_csv(os.path.join(out, "contrast-per-group.csv"), sweep_means, ["group", "contrast", "fm"])

    plot_per_page(rows, listing, os.path.join(figures, "fm-per-page.png"))
    plot_contrast(sweep_rows, groups, os.path.join(figures, "contrast.png"))
    for name, crop in crops.items():
        side_by_side(crop, os.path.join(figures, f"crop-{name}.png"))
    overlays = []
    for name in OVERLAY_PAGES:
        src = os.path.join(work, "pages", name + ".pgm")
        if not os.path.exists(src):
            continue
        dst = os.path.join(figures, f"overlay-{name}.png")
        subprocess.run([args.cli, "-q", src, "-o", os.path.join(work, "overlay.pbm"),
                        "--overlay", dst], check=True)
        img = Image.open(dst)
        img.thumbnail((620, 900))
        img.save(dst, optimize=True)
        overlays.append(name)

    gm = {(r["group"], r["method"]): r for r in group_rows}
    sm = {(r["group"], r["contrast"]): r["fm"] for r in sweep_means}
    L = []
    L.append("# Quality report\n")
    L.append(f"Commit {info['commit']}, {info['machine']}; {len(listing)} pages, "
             f"{info['jobs']} jobs, {info['elapsed']:.0f} s"
             + (" (quick run: one form per kind, contrast in steps of 25)" if info["quick"] else "")
             + ".\n")
    L.append("Every page is scored against its ground truth, ink counted as the positive "
             "class: F-measure and pseudo-F-measure (higher is better, 1 at best), PSNR "
             "(higher is better), DRD (lower is better, 0 at best). The pseudo-F-measure takes "
             "recall against the truth's skeleton (Zhang–Suen thinning) instead of its every "
             "pixel, so stroke width matters less.\n")
    L.append("## Methods\n")
    L.append(f"- `{LIBRARY}`: the library through the built `morvane` command, contrast 0 "
             "unless a table says otherwise.")
    if AUTO in METHODS:
        L.append(f"- `{AUTO}`: the library with the contrast it chooses per page "
                 "(`--contrast auto`).")
    for p, (_, how) in peers.PEERS.items():
        L.append(f"- `{p}`: {how}.")
    L.append("")
    L.append("## Groups\n")
    L.append("| group | pages | what |")
    L.append("|---|---|---|")
    for g in groups:
        L.append(f"| {g} | {len(pages_of[g])} | {info['notes'].get(g, '')} |")
    L.append("")
    L.append("The contest pages are used in place (`--dibco`); nothing of them is copied "
             "into the repository. The forms are drawn by `forms.py`, ink on its own layer, so "
             "their truth is exact; tinted cells are paper, stamps are ink.\n")
    for k in ("fm", "pfm", "psnr", "drd"):
        L.append(f"## {MEASURE_NAMES[k]} per group\n")
        L.append("| group | " + " | ".join(METHODS) + " |")
        L.append("|---|" + "---|" * len(METHODS))
        for g in groups:
            vals = [gm[(g, m)][k] for m in METHODS]
            good = [v for v in vals if v == v]
            best = (max(good) if k != "drd" else min(good)) if good else None
            cells = [("**" + _fmt(v, k) + "**") if v == best else _fmt(v, k) for v in vals]
            L.append(f"| {g} | " + " | ".join(cells) + " |")
        L.append("")
    L.append("![F-measure per page for each method](figures/fm-per-page.png)\n")
    L.append("## Time per page\n")
    sizes = [r["megapixels"] for r in rows if r["method"] == LIBRARY]
    L.append(f"Milliseconds, means over the pages ({min(sizes):.1f} to {max(sizes):.1f} MP), "
             "one thread each, in the "
             "process that holds the page (no file reading or writing); the pages are scored "
             f"{info['jobs']} at a time, so the machine's load shows in these figures.\n")
    L.append("| method | ms per MP | ms per page, contest pages | ms per page, forms |")
    L.append("|---|---|---|---|")
    for m in METHODS:
        mine = [r for r in rows if r["method"] == m]
        per_mp = _mean([r["ms"] / r["megapixels"] for r in mine])
        contest = _mean([r["ms"] for r in mine if r["group"].startswith("dibco")])
        generated = _mean([r["ms"] for r in mine if r["group"].startswith("form")])
        L.append(f"| {m} | {_fmt(per_mp, 'ms')} | {_fmt(contest, 'ms')} | {_fmt(generated, 'ms')} |")
    L.append("")
    note = (f"The library's in-process time is that of the Python module's `binarize`, "
            f"its copy of the page and its unpacking to one bool per pixel included. "
            f"The `morvane` command, one file at a time (`-j 1`), PGM read and PBM written, "
            f"took {info['command_ms_per_page']:.1f} ms per page on average. ")
    if not info["module"]:
        note += "The Python module was not built, so the library has no in-process time."
    elif info["mismatched"]:
        note += ("**The Python module's bits differed from the command's on "
                 + ", ".join(info["mismatched"]) + ".**")
    else:
        note += "The Python module's bits equal the command's on every page."
    L.append(note + "\n")
    if AUTO in METHODS:
        L += study.choice_section(listing, rows, sweep_rows)
    L.append("## The `--contrast` sweep\n")
    L.append("Mean F-measure of each group against `--contrast` (the library only).\n")
    L.append("![F-measure against contrast per group](figures/contrast.png)\n")
    L.append("| group | " + " | ".join(f"{c:+d}" if c else "0" for c in cs) + " | best |")
    L.append("|---|" + "---|" * (len(cs) + 1))
    for g in groups:
        vals = [sm[(g, c)] for c in cs]
        best_c = cs[int(np.nanargmax(vals))]
        L.append(f"| {g} | " + " | ".join(_fmt(v, "fm") for v in vals)
                 + f" | {best_c:+d} ({_fmt(max(vals), 'fm')}) |")
    L.append("")
    page_sweep = defaultdict(dict)
    for r in sweep_rows:
        page_sweep[r["page"]][r["contrast"]] = r["fm"]
    L.append("Pages whose F-measure gains more than 0.1 away from contrast 0:\n")
    L.append("| page | group | at 0 | best | at the best |")
    L.append("|---|---|---|---|---|")
    for n, g in listing:
        s = page_sweep[n]
        best_c = max(s, key=lambda c: s[c])
        if s[best_c] - s[0] > 0.1:
            L.append(f"| {n} | {g} | {_fmt(s[0], 'fm')} | {best_c:+d} | {_fmt(s[best_c], 'fm')} |")
    L.append("")
    L.append("## Pictures\n")
    L.append(f"Crops of {CROP_W} × {CROP_H} pixels where the truth holds the most ink: "
             "the input, the truth, the library at contrast 0 and at "
             f"{PICTURE_CONTRAST['form']} (forms) or {PICTURE_CONTRAST['dibco']} (contest "
             "pages), then " + ", ".join(PICTURE_METHODS[1:]) + "; black where each finds ink.\n")
    for name in crops:
        x0, y0 = crops[name]["origin"]
        L.append(f"{name} (from {x0}, {y0}):\n")
        L.append(f"![{name}: input, truth and results side by side](figures/crop-{name}.png)\n")
    if overlays:
        L.append("What the library found (`morvane --overlay`): row cuts red, column cuts blue, "
                 "accepted shaded cells green.\n")
        for name in overlays:
            L.append(f"![{name}: detected rules and cells](figures/overlay-{name}.png)\n")
    L.append("## Per page\n")
    L.append("F-measure at contrast 0; `per-page.csv` has every measure and time.\n")
    L.append("| page | group | " + " | ".join(METHODS) + " |")
    L.append("|---|---|" + "---|" * len(METHODS))
    fm = {(r["page"], r["method"]): r["fm"] for r in rows}
    for n, g in listing:
        L.append(f"| {n} | {g} | " + " | ".join(_fmt(fm[(n, m)], "fm") for m in METHODS) + " |")
    L.append("")
    L.append("Files: `per-page.csv`, `per-group.csv`, `contrast.csv` (every page at every "
             "contrast), `contrast-per-group.csv`, `figures/`.\n")
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write("\n".join(L))
    if args.docs:
        write_docs_images(out, crops, args.docs)


# The README's pictures: generated forms and plots only, never contest pages.
DOCS_CROPS = {"form-tints-1": "quality-form-tints.png"}
DOCS_FIGURES = {"contrast.png": "quality-contrast.png"}


def write_docs_images(out, crops, docs):
    os.makedirs(docs, exist_ok=True)
    for name, dst in DOCS_CROPS.items():
        if name in crops:
            side_by_side(crops[name], os.path.join(docs, dst), columns=3)
    for src, dst in DOCS_FIGURES.items():
        shutil.copyfile(os.path.join(out, "figures", src), os.path.join(docs, dst))
