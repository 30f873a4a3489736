"""Synthetic form pages with exact ground truth.

Every page is drawn in two layers. The ink layer (text, rules, grids,
stamps) is drawn without anti-aliasing into a 1-bit image, and that image is
the ground truth. The background layer (paper and tinted cells) carries no
ink. The gray page is the background with the ink laid over it, then put
through the degradations of its kind: scanner blur, noise, an illumination
ramp, JPEG compression. The truth stays the ink as drawn, so a binarizer is
scored against what was printed, not against another binarizer.

The pages are A4 at 300 dpi (2480 x 3508), the resolution document capture
mostly runs at, and a page depends only on its kind and number. Lengths
below are written in pixels at 150 dpi and scaled by `u`.
"""

import io
import os
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

DPI = 300
WIDTH, HEIGHT = 2480, 3508


def u(v):
    """A length given at 150 dpi, in pixels of the page."""
    return int(round(v * DPI / 150))

FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# kind: (what the page shows, settings). Paper and tints are gray levels of
# the background layer; ink is the level of printed ink.
KINDS = {
    "form-clean": ("white paper, a ruled table with a light header row",
                   dict(paper=242, tints=(222,), ink=40, blur=1.0)),
    "form-tints": ("cells and header rows in five tints, light to dark",
                   dict(paper=240, tints=(226, 208, 190, 172, 156), ink=40, blur=1.0)),
    "form-stamp": ("tinted rows with stamps over the text",
                   dict(paper=240, tints=(215, 195), ink=40, blur=1.0, stamps=2)),
    "form-dark-paper": ("grey paper with darker tints",
                        dict(paper=172, tints=(150, 136), ink=30, blur=1.0)),
    "form-blur": ("out of focus (Gaussian blur, sigma 2.5 pixels)",
                  dict(paper=240, tints=(215, 190), ink=40, blur=2.5)),
    "form-noise": ("sensor noise (Gaussian, sigma 12)",
                   dict(paper=238, tints=(215, 190), ink=45, blur=1.0, noise=12.0)),
    "form-ramp": ("uneven light: brightness falls to 55 % across the page",
                  dict(paper=240, tints=(215, 190), ink=40, blur=1.0, ramp=0.55)),
    "form-jpeg": ("JPEG-compressed at quality 30",
                  dict(paper=240, tints=(215, 190), ink=40, blur=1.0, jpeg=30)),
    # The kinds below are the ones a fixed contrast serves worst: thin
    # strokes, dot-screened tints, light ink, and a dark solid band.
    "form-fine": ("7 pt condensed type, rules 1–2 px wide, the row rules grey hairlines",
                  dict(paper=242, tints=(222,), ink=40, blur=1.0, fine=150)),
    "form-halftone": ("tints printed as dot screens (6 px, 45°)",
                      dict(paper=245, tints=(215, 195, 175), ink=35, blur=1.0, halftone=6)),
    "form-faded": ("faded toner: ink from 95 to 165 across the page, uneven",
                   dict(paper=240, tints=(218,), ink=95, blur=1.0, faded=165)),
    "form-band": ("black text on solid bands 90, 75 and 60 % grey (one a page), "
                  "clean as a rendered PDF",
                  dict(paper=252, tints=(), ink=12, blur=0.6, band=(26, 64, 102))),
}

WORDS = ("Name Date Amount Total Account Invoice Number Address City Code Tax "
         "Net Gross Item Quantity Price Unit Description Customer Order Due "
         "Paid Balance Reference Signature Office Department Period Rate").split()


def _font(size, bold=False, condensed=False):
    name = "DejaVuSans" + ("Condensed" if condensed else "") + ("-Bold" if bold else "") + ".ttf"
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


# 7 points at the page's resolution, in pixels.
SEVEN_POINT = int(round(7 * DPI / 72))


def _phrase(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def _figure(rng):
    return f"{rng.integers(1, 99999):,}.{rng.integers(0, 100):02d}"


def _draw_table(ink, tint, rng, box, rows, cols, tints, header_tint, hairlines=None):
    """A ruled table: an outer frame, row and column rules, a tinted header
    row and some tinted cells, text in each cell. With hairlines (a layer of
    grey ink) the type is 7 pt condensed, the frame and column rules 1 or 2
    pixels wide and the inner row rules 1-pixel grey hairlines."""
    x0, y0, x1, y1 = box
    row_h = (y1 - y0) // rows
    # The first column holds the labels and takes a third of the width.
    first = x0 + (x1 - x0) // 3
    xs = np.concatenate(([x0], np.linspace(first, x1, cols).astype(int)))
    ys = [y0 + i * row_h for i in range(rows)] + [y1]
    for c in range(cols):
        tint.rectangle([xs[c], ys[0], xs[c + 1], ys[1]], fill=header_tint)
    for r in range(1, rows):
        for c in range(cols):
            if tints and rng.random() < 0.3:
                tint.rectangle([xs[c], ys[r], xs[c + 1], ys[r + 1]], fill=int(rng.choice(tints)))
    if hairlines is None:
        frame = u(int(rng.integers(2, 4)))
        for y in ys:
            ink.rectangle([x0, y, x1, y + frame - 1], fill=1)
        for x in xs:
            ink.rectangle([x, y0, x + frame - 1, y1 + frame - 1], fill=1)
        size = max(u(14), min(u(24), row_h - u(16)))
        font, bold = _font(size), _font(size, bold=True)
    else:
        frame = int(rng.integers(1, 3))
        for y in (ys[0], ys[-1]):
            ink.rectangle([x0, y, x1, y + frame - 1], fill=1)
        for y in ys[1:-1]:
            hairlines.rectangle([x0, y, x1, y], fill=1)
        for x in xs:
            ink.rectangle([x, y0, x + frame - 1, y1 + frame - 1], fill=1)
        size = SEVEN_POINT
        font, bold = _font(size, condensed=True), _font(size, bold=True, condensed=True)
    for r in range(rows):
        for c in range(cols):
            text = rng.choice(WORDS) if r == 0 else (_figure(rng) if c > 0 else _phrase(rng, 2))
            ink.text((int(xs[c]) + u(8), ys[r] + (row_h - size) // 2 - 1), text,
                     font=bold if r == 0 else font, fill=1)


def _draw_stamp(page_size, rng, top):
    """A round stamp with a word inside, turned, over the first table: its
    own 1-bit layer."""
    layer = Image.new("1", page_size, 0)
    d = ImageDraw.Draw(layer)
    cx, cy = u(int(rng.integers(250, 990))), top + u(int(rng.integers(80, 700)))
    radius = u(int(rng.integers(90, 130)))
    d.ellipse([cx - radius, cy - radius, cx + radius, cy + radius], outline=1, width=u(6))
    inner = radius - u(14)
    d.ellipse([cx - inner, cy - inner, cx + inner, cy + inner], outline=1, width=u(2))
    word = rng.choice(("PAID", "RECEIVED", "COPY", "APPROVED"))
    font = _font(int(radius * 0.42), bold=True)
    w = d.textlength(word, font=font)
    d.text((cx - w / 2, cy - radius * 0.25), word, font=font, fill=1)
    return layer.rotate(float(rng.uniform(-25, 25)), center=(cx, cy))


def _screen(background, paper, dot, period):
    """The background's tints as a dot screen at 45 degrees: dots of the
    ink's level, covering the share of each pixel's neighbourhood that
    gives the tint's mean grey."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    k = 2 * np.pi / (period * np.sqrt(2))
    spot = np.cos(k * (xx + yy)) + np.cos(k * (xx - yy))
    # The spot function's rank over the page: a pixel is a dot where its
    # rank is below the tint's cover, so that cover is the dots' share.
    sample = np.sort(spot[::7, ::5].ravel())
    rank = np.searchsorted(sample, -spot) / sample.size
    cover = np.clip((paper - background) / float(paper - dot), 0.0, 1.0)
    return np.where(rank < cover, float(dot), float(paper))


def _faded(rng, darkest, lightest):
    """Toner that fades across the page: the ink's level, a smooth random
    field from darkest to lightest, with grain of its own."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    field = np.zeros((HEIGHT, WIDTH))
    for _ in range(4):
        fx, fy = rng.uniform(0.5, 2.5, 2)
        phase = rng.uniform(0, 2 * np.pi)
        field += np.sin(2 * np.pi * (fx * xx / WIDTH + fy * yy / HEIGHT) + phase)
    field = (field - field.min()) / (field.max() - field.min())
    return darkest + (lightest - darkest) * field + rng.normal(0.0, 10.0, field.shape)


def make_form(kind, number):
    """Returns (gray page as uint8, ink truth as bool), both HEIGHT x WIDTH."""
    _, s = KINDS[kind]
    rng = np.random.default_rng(zlib.crc32(f"{kind}/{number}".encode()))
    size = (WIDTH, HEIGHT)
    ink_img = Image.new("1", size, 0)
    tint_img = Image.new("L", size, s["paper"])
    ink, tint = ImageDraw.Draw(ink_img), ImageDraw.Draw(tint_img)
    ink.fontmode = "1"
    # Grey hairlines, printed ink of their own level (only form-fine).
    hair_img = Image.new("1", size, 0) if s.get("fine") else None
    hair = ImageDraw.Draw(hair_img) if hair_img is not None else None
    band = s["band"][(number - 1) % len(s["band"])] if s.get("band") else None
    if band is not None:
        # A solid bar behind the title; the tables' header rows share its grey.
        tint.rectangle([u(60), u(64), WIDTH - u(60), u(140)], fill=band)

    # Title, a few lines of text, then one or two tables and signature rules.
    ink.text((u(90), u(80)), _phrase(rng, 3).upper(), font=_font(u(40), bold=True), fill=1)
    y = u(160)
    body = _font(u(int(rng.integers(19, 25))))
    if hair is not None:
        body = _font(SEVEN_POINT, condensed=True)
    for _ in range(int(rng.integers(3, 6))):
        ink.text((u(90), y), _phrase(rng, int(rng.integers(5, 8))), font=body, fill=1)
        y += u(38)
    tints = s["tints"] if band is None else (band,)
    header = int(tints[-1] if len(tints) > 1 else tints[0])
    cell_tints = tints[:-1] if len(tints) > 1 else ()
    tables = int(rng.integers(1, 3))
    top = y + u(30)
    space = (HEIGHT - u(260) - top) // tables
    for t in range(tables):
        rows = int(rng.integers(8, 15)) if tables == 1 else int(rng.integers(6, 10))
        cols = int(rng.integers(3, 6))
        box = (u(90), top + t * space, WIDTH - u(90), top + t * space + min(space - u(40), rows * u(62)))
        _draw_table(ink, tint, rng, box, rows, cols, cell_tints, header, hair)
    for x in (u(90), u(700)):
        ink.rectangle([x, HEIGHT - u(150), x + u(420), HEIGHT - u(149)], fill=1)
        ink.text((x, HEIGHT - u(140)), rng.choice(("Signature", "Date", "Place")), font=body, fill=1)

    truth = np.asarray(ink_img, dtype=bool)
    gray = np.asarray(tint_img, dtype=np.float64)
    if s.get("halftone"):
        gray = _screen(gray, s["paper"], s["ink"], s["halftone"])
    ink_level = s["ink"]
    if s.get("faded"):
        ink_level = _faded(rng, s["ink"], s["faded"])
    gray = np.where(truth, np.minimum(gray, ink_level), gray)
    if hair_img is not None:
        hairline = np.asarray(hair_img, dtype=bool)
        gray = np.where(hairline, np.minimum(gray, s["fine"]), gray)
        truth = truth | hairline
    for _ in range(s.get("stamps", 0)):
        stamp = np.asarray(_draw_stamp(size, rng, top), dtype=bool)
        gray = np.where(stamp, np.minimum(gray, 105.0), gray)
        truth = truth | stamp

    if s.get("ramp"):
        # Light falls off from the top-left corner to the bottom-right one.
        yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH]
        t = (xx / WIDTH + yy / HEIGHT) / 2
        gray = gray * (1.0 - (1.0 - s["ramp"]) * t)
    page = Image.fromarray(np.clip(gray + 0.5, 0, 255).astype(np.uint8))
    page = page.filter(ImageFilter.GaussianBlur(s["blur"]))
    gray = np.asarray(page, dtype=np.float64)
    if s.get("noise"):
        gray = gray + rng.normal(0.0, s["noise"], gray.shape)
    page = np.clip(gray + 0.5, 0, 255).astype(np.uint8)
    if s.get("jpeg"):
        buf = io.BytesIO()
        Image.fromarray(page).save(buf, format="JPEG", quality=s["jpeg"])
        page = np.asarray(Image.open(io.BytesIO(buf.getvalue())).convert("L"))
    return page, truth
