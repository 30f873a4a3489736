"""The document-binarization contest measures, on boolean ink masks.

Every function takes two 2-D boolean arrays of the same shape, True where a
pixel is ink (black): the result of a binarizer and the ground truth. They
need numpy only, so that their tests run wherever the Python module's do.

- F-measure: the harmonic mean of precision TP / (TP + FP) and recall
  TP / (TP + FN), ink counted as the positive class.
- Pseudo-F-measure: the same with the pseudo-recall, the share of the ground
  truth's skeleton that the result covers, so that a result is not rewarded
  for matching the exact width of a stroke (the 2010 contest's form; the
  skeleton is Zhang and Suen's thinning, `skeleton` below).
- PSNR: 10 log10(C^2 / MSE) with C = 1, the difference between ink and
  paper, and MSE the share of pixels that differ; infinite for a perfect
  result.
- DRD, distance-reciprocal distortion: each pixel that differs costs the
  weighted share of the ground truth in its 5 x 5 neighbourhood that differs
  from the pixel's new value, a neighbour at distance d weighing 1 / d and
  the weights summing to 1; the sum is divided by the number of 8 x 8 blocks
  of the ground truth that hold both ink and paper. Neighbours outside the
  page cost nothing, and blocks at the right and bottom edges count over the
  pixels they have.

A quotient whose divisor is zero (no ink in the result, or none in the truth)
counts as 0, so that an empty result on an inked page scores 0, not an error.
"""

import numpy as np

DRD_SIZE = 5
DRD_BLOCK = 8


def _ratio(a, b):
    return float(a) / float(b) if b else 0.0


def _harmonic(p, r):
    return 2.0 * p * r / (p + r) if p + r > 0 else 0.0


def _check(result, truth):
    result = np.asarray(result, dtype=bool)
    truth = np.asarray(truth, dtype=bool)
    if result.shape != truth.shape or result.ndim != 2:
        raise ValueError(f"shapes differ or are not 2-D: {result.shape} and {truth.shape}")
    return result, truth


def precision_recall(result, truth):
    result, truth = _check(result, truth)
    tp = np.count_nonzero(result & truth)
    return _ratio(tp, np.count_nonzero(result)), _ratio(tp, np.count_nonzero(truth))


def f_measure(result, truth):
    return _harmonic(*precision_recall(result, truth))


def pseudo_f_measure(result, truth, truth_skeleton=None):
    """truth_skeleton: skeleton(truth), when the caller already has it."""
    result, truth = _check(result, truth)
    skel = skeleton(truth) if truth_skeleton is None else np.asarray(truth_skeleton, dtype=bool)
    precision, _ = precision_recall(result, truth)
    pseudo_recall = _ratio(np.count_nonzero(result & skel), np.count_nonzero(skel))
    return _harmonic(precision, pseudo_recall)


def psnr(result, truth):
    result, truth = _check(result, truth)
    mse = np.count_nonzero(result != truth) / result.size
    return float("inf") if mse == 0 else float(10.0 * np.log10(1.0 / mse))


def drd_weights():
    """The normalised 5 x 5 weights: 1 / distance from the centre, 0 at it."""
    half = DRD_SIZE // 2
    i, j = np.mgrid[-half:half + 1, -half:half + 1]
    d = np.hypot(i, j)
    w = np.divide(1.0, d, out=np.zeros_like(d), where=d > 0)
    return w / w.sum()


def nonuniform_blocks(truth):
    truth = np.asarray(truth, dtype=bool)
    h, w = truth.shape
    ph, pw = -h % DRD_BLOCK, -w % DRD_BLOCK
    # Edge blocks are padded with copies of their own pixels, which makes
    # neither a uniform block mixed nor a mixed one uniform.
    padded = np.pad(truth, ((0, ph), (0, pw)), mode="edge")
    blocks = padded.reshape(padded.shape[0] // DRD_BLOCK, DRD_BLOCK,
                            padded.shape[1] // DRD_BLOCK, DRD_BLOCK)
    ink = blocks.sum(axis=(1, 3))
    return int(np.count_nonzero((ink > 0) & (ink < DRD_BLOCK * DRD_BLOCK)))


def drd(result, truth):
    result, truth = _check(result, truth)
    flipped = result != truth
    h, w = truth.shape
    weights = drd_weights()
    half = DRD_SIZE // 2
    cost = np.zeros((h, w))
    for di in range(-half, half + 1):
        for dj in range(-half, half + 1):
            wt = weights[di + half, dj + half]
            if wt == 0.0:
                continue
            # cost[y, x] += wt * (truth[y + di, x + dj] != result[y, x]) where
            # the neighbour lies on the page.
            ys, ye = max(0, -di), min(h, h - di)
            xs, xe = max(0, -dj), min(w, w - dj)
            if ys >= ye or xs >= xe:
                continue
            neighbour = truth[ys + di:ye + di, xs + dj:xe + dj]
            cost[ys:ye, xs:xe] += wt * (neighbour != result[ys:ye, xs:xe])
    total = float(cost[flipped].sum())
    blocks = nonuniform_blocks(truth)
    return total / blocks if blocks else 0.0


def _neighbours(img):
    """P2 ... P9 of Zhang and Suen: north, then clockwise, zero outside."""
    p = np.pad(img, 1).astype(np.uint8)
    h, w = img.shape
    at = lambda dy, dx: p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
    return [at(-1, 0), at(-1, 1), at(0, 1), at(1, 1),
            at(1, 0), at(1, -1), at(0, -1), at(-1, -1)]


def skeleton(mask):
    """Zhang and Suen's parallel thinning of the True pixels, to one pixel wide."""
    img = np.asarray(mask, dtype=bool).copy()
    while True:
        changed = False
        for step in (0, 1):
            n = _neighbours(img)
            p2, p3, p4, p5, p6, p7, p8, p9 = n
            b = sum(x.astype(np.int32) for x in n)
            ring = n + [p2]
            a = sum(((ring[k] == 0) & (ring[k + 1] == 1)).astype(np.int32) for k in range(8))
            if step == 0:
                c1, c2 = p2 * p4 * p6, p4 * p6 * p8
            else:
                c1, c2 = p2 * p4 * p8, p2 * p6 * p8
            remove = img & (b >= 2) & (b <= 6) & (a == 1) & (c1 == 0) & (c2 == 0)
            if remove.any():
                img &= ~remove
                changed = True
        if not changed:
            return img


def all_measures(result, truth, truth_skeleton=None):
    """The four measures of one page as a dict."""
    return {
        "fm": f_measure(result, truth),
        "pfm": pseudo_f_measure(result, truth, truth_skeleton),
        "psnr": psnr(result, truth),
        "drd": drd(result, truth),
    }
