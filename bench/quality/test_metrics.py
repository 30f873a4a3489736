"""The contest measures on pages small enough to score by hand.

Masks are True where a pixel is ink. Each expected value is worked out in the
comment beside its case.
"""

import math
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metrics  # noqa: E402


def mask(rows):
    """A mask from strings: '#' ink, '.' paper."""
    return np.array([[c == "#" for c in r] for r in rows], dtype=bool)


# Sum of the raw 5 x 5 weights 1/d: 4 neighbours at 1, 4 at sqrt 2, 4 at 2,
# 8 at sqrt 5 and 4 at sqrt 8 = 4 + 2.828427 + 2 + 3.577709 + 1.414214.
RAW_SUM = 4 + 4 / math.sqrt(2) + 4 / 2 + 8 / math.sqrt(5) + 4 / math.sqrt(8)


TRUTH = mask(["........",
              ".####...",
              ".####...",
              "........"])          # 8 ink pixels in 32


@pytest.mark.parametrize("name, result, precision, recall, f", [
    # Everything right.
    ("exact", TRUTH, 1.0, 1.0, 1.0),
    # 6 of the 8 ink pixels found and 2 paper pixels inked: TP 6, FP 2, FN 2,
    # P = R = 6/8, F = 0.75.
    ("two moved", mask(["........",
                        ".###....",
                        ".###....",
                        "....##.."]), 0.75, 0.75, 0.75),
    # Only the top row of the bar: TP 4, FP 0, FN 4: P 1, R 0.5,
    # F = 2 * 0.5 / 1.5 = 2/3.
    ("half", mask(["........",
                   ".####...",
                   "........",
                   "........"]), 1.0, 0.5, 2 / 3),
    # All ink: TP 8, FP 24: P 0.25, R 1, F = 2 * 0.25 / 1.25 = 0.4.
    ("all ink", np.ones((4, 8), bool), 0.25, 1.0, 0.4),
    # No ink at all: precision has no divisor and counts 0, recall 0, F 0.
    ("all paper", np.zeros((4, 8), bool), 0.0, 0.0, 0.0),
])
def test_f_measure(name, result, precision, recall, f):
    assert metrics.precision_recall(result, TRUTH) == pytest.approx((precision, recall))
    assert metrics.f_measure(result, TRUTH) == pytest.approx(f)


@pytest.mark.parametrize("shape, wrong, expected", [
    ((10, 10), 1, 20.0),       # MSE 1/100: 10 log10(100) = 20 dB
    ((20, 50), 1, 30.0),       # MSE 1/1000: 30 dB
    ((20, 50), 10, 20.0),      # MSE 10/1000 = 1/100: 20 dB
    ((4, 4), 16, 0.0),         # every pixel wrong: MSE 1, 0 dB
])
def test_psnr(shape, wrong, expected):
    truth = np.zeros(shape, bool)
    result = truth.copy()
    result.flat[:wrong] = True
    assert metrics.psnr(result, truth) == pytest.approx(expected)


def test_psnr_of_a_perfect_result_is_infinite():
    assert metrics.psnr(TRUTH, TRUTH) == math.inf


def test_drd_weights_are_reciprocal_distances_summing_to_one():
    w = metrics.drd_weights()
    assert w.shape == (5, 5)
    assert w[2, 2] == 0.0                                   # the pixel itself
    assert w.sum() == pytest.approx(1.0)
    assert w[2, 3] == pytest.approx(1 / RAW_SUM)            # distance 1
    assert w[0, 0] == pytest.approx(1 / math.sqrt(8) / RAW_SUM)
    assert w[0, 1] == pytest.approx(1 / math.sqrt(5) / RAW_SUM)


# A 16 x 16 truth with ink in columns 0 ... 3 on every row: of its four 8 x 8
# blocks the two on the left hold ink and paper, the two on the right only
# paper, so the DRD divisor is 2.
EDGE_TRUTH = np.zeros((16, 16), bool)
EDGE_TRUTH[:, :4] = True


@pytest.mark.parametrize("name, flips, expected_sum", [
    # One paper pixel inked far from the ink, (row 8, column 10): all 24
    # neighbours are paper and differ from its new value, so it costs the
    # whole weight, 1.
    ("lone speck", [(8, 10)], 1.0),
    # The paper pixel beside the ink, (8, 4), inked: its neighbours in
    # columns 2 and 3 are ink like it and cost nothing; those in columns 4,
    # 5 and 6 cost their weights. Column 4 (offset 0): rows +-1 weigh 1 and
    # rows +-2 weigh 1/2, raw 3. Column 5: 1 + 2/sqrt 2 + 2/sqrt 5 = 3.308645.
    # Column 6: 1/2 + 2/sqrt 5 + 2/sqrt 8 = 2.101530. Sum 8.410175 / RAW_SUM
    # (13.820349) = 0.608537.
    ("stroke widened", [(8, 4)],
     (3 + (1 + 2 / math.sqrt(2) + 2 / math.sqrt(5)) + (0.5 + 2 / math.sqrt(5) + 2 / math.sqrt(8)))
     / RAW_SUM),
    # A speck on the page's right edge, (8, 15): the neighbours in columns 16
    # and 17 lie outside and cost nothing. Columns 13 ... 15 cost as above
    # (mirrored), 8.410175 / RAW_SUM = 0.608537.
    ("speck on the edge", [(8, 15)],
     (3 + (1 + 2 / math.sqrt(2) + 2 / math.sqrt(5)) + (0.5 + 2 / math.sqrt(5) + 2 / math.sqrt(8)))
     / RAW_SUM),
    # An ink pixel inside the stroke lost, (8, 1): its neighbours in columns
    # 0 ... 3 are ink and differ from its new paper value; column -1 is off
    # the page. That is every weight but those of column offset -2
    # (1/2 + 2/sqrt 5 + 2/sqrt 8 = 2.101530): 11.718819 / 13.820349 = 0.847942.
    ("hole in the stroke", [(8, 1)],
     (RAW_SUM - (0.5 + 2 / math.sqrt(5) + 2 / math.sqrt(8))) / RAW_SUM),
    # Both specks: the costs add, 1 + 0.608537.
    ("two specks", [(8, 10), (8, 4)],
     1 + (3 + (1 + 2 / math.sqrt(2) + 2 / math.sqrt(5)) + (0.5 + 2 / math.sqrt(5) + 2 / math.sqrt(8)))
     / RAW_SUM),
])
def test_drd(name, flips, expected_sum):
    result = EDGE_TRUTH.copy()
    for y, x in flips:
        result[y, x] = not result[y, x]
    assert metrics.nonuniform_blocks(EDGE_TRUTH) == 2
    assert metrics.drd(result, EDGE_TRUTH) == pytest.approx(expected_sum / 2)


@pytest.mark.parametrize("name, truth, blocks", [
    ("all paper", np.zeros((16, 16), bool), 0),
    ("all ink", np.ones((16, 16), bool), 0),
    # One ink pixel in each of three blocks of a 2 x 2 grid.
    ("three mixed", np.pad(np.eye(2, dtype=bool), ((0, 14), (0, 14)))
     | np.pad(np.ones((1, 1), bool), ((9, 6), (0, 15)))
     | np.pad(np.ones((1, 1), bool), ((15, 0), (15, 0))), 3),
    # 10 x 10: the right and bottom blocks are 2 pixels wide or high and
    # count over those pixels; the ink pixel at (9, 9) makes only the
    # 2 x 2 corner block mixed.
    ("edge block", np.pad(np.ones((1, 1), bool), ((9, 0), (9, 0))), 1),
    # 10 x 10 all ink but the corner block's 2 x 2 pixels: those are a
    # block of paper, uniform; every other block is ink, uniform too, so
    # none is mixed (padding the edge blocks with paper, or with ink, would
    # make two of them, or one, look mixed).
    ("edge blocks uniform", np.ones((10, 10), bool)
     & ~np.pad(np.ones((2, 2), bool), ((8, 0), (8, 0))), 0),
])
def test_nonuniform_blocks(name, truth, blocks):
    assert metrics.nonuniform_blocks(truth) == blocks


def test_drd_of_a_perfect_result_is_zero():
    assert metrics.drd(EDGE_TRUTH, EDGE_TRUTH) == 0.0


# A bar 3 rows high and 9 columns wide, rows 2 ... 4 and columns 2 ... 10 of
# a 7 x 13 page. Zhang and Suen's first pass takes the bottom row, the right
# column and the top-left corner; the second the top row, (3, 2) and (3, 9);
# what is left, row 3 columns 3 ... 8, has only end points (one neighbour)
# and pixels with two neighbours in two runs, which stay.
BAR = np.zeros((7, 13), bool)
BAR[2:5, 2:11] = True
BAR_SKELETON = np.zeros((7, 13), bool)
BAR_SKELETON[3, 3:9] = True


def test_skeleton_thins_a_bar_to_its_middle_row():
    np.testing.assert_array_equal(metrics.skeleton(BAR), BAR_SKELETON)


def test_skeleton_keeps_a_one_pixel_line():
    line = np.zeros((5, 9), bool)
    line[2, 1:8] = True
    np.testing.assert_array_equal(metrics.skeleton(line), line)


@pytest.mark.parametrize("name, result, fm, pfm", [
    # The bar's middle row, 9 pixels, all ink in the truth: P 1. Recall
    # 9/27 = 1/3, F = 2 * (1/3) / (4/3) = 0.5; the middle row covers the
    # whole skeleton, pseudo-recall 6/6, pseudo-F 1.
    ("thin stroke", np.pad(np.ones((1, 9), bool), ((3, 3), (2, 2))), 0.5, 1.0),
    # The bar and its whole border ring: 5 x 11 = 55 pixels, TP 27, P 27/55.
    # Recall and pseudo-recall 1: F = pseudo-F = 2 (27/55) / (82/55) = 54/82.
    ("thick stroke", np.pad(np.ones((5, 11), bool), ((1, 1), (1, 1))), 54 / 82, 54 / 82),
    # The bar's left half, columns 2 ... 5 (12 pixels): P 1, recall 12/27,
    # F = 2 (12/27) / (39/27) = 24/39. It covers skeleton columns 3 ... 5,
    # pseudo-recall 3/6, pseudo-F = 2 * 0.5 / 1.5 = 2/3.
    ("half stroke", np.pad(np.ones((3, 4), bool), ((2, 2), (2, 7))), 24 / 39, 2 / 3),
])
def test_pseudo_f_measure(name, result, fm, pfm):
    assert metrics.f_measure(result, BAR) == pytest.approx(fm)
    assert metrics.pseudo_f_measure(result, BAR) == pytest.approx(pfm)
    assert metrics.pseudo_f_measure(result, BAR, BAR_SKELETON) == pytest.approx(pfm)


def test_all_measures_of_one_page():
    m = metrics.all_measures(BAR, BAR)
    assert m == {"fm": 1.0, "pfm": 1.0, "psnr": math.inf, "drd": 0.0}


def test_shapes_must_match():
    with pytest.raises(ValueError):
        metrics.f_measure(np.zeros((4, 5), bool), np.zeros((5, 4), bool))
