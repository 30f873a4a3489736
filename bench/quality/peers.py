"""The binarizers the report compares with, from Debian's OpenCV and
scikit-image, each with the parameters usually quoted for it. Each takes a
2-D uint8 page and returns a bool mask, True where it finds ink."""

import cv2
from skimage.filters import threshold_sauvola

# One thread, as the library runs: the times compare like with like.
cv2.setNumThreads(1)

WINDOW = 31      # the adaptive methods' neighbourhood, in pixels (about 5 mm at 150 dpi)


def otsu(gray):
    t, _ = cv2.threshold(gray, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    return gray <= t


def sauvola(gray):
    return gray <= threshold_sauvola(gray, window_size=WINDOW, k=0.2)


def adaptive_mean(gray):
    return cv2.adaptiveThreshold(gray, 255, cv2.ADAPTIVE_THRESH_MEAN_C,
                                 cv2.THRESH_BINARY, WINDOW, 10) == 0


def adaptive_gaussian(gray):
    return cv2.adaptiveThreshold(gray, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C,
                                 cv2.THRESH_BINARY, WINDOW, 10) == 0


# name: (function, how it is called), in the order of the report's tables.
PEERS = {
    "otsu": (otsu, "OpenCV 4.6 `cv2.threshold` with `THRESH_OTSU`: one global threshold, ink at or below it"),
    "sauvola": (sauvola, f"scikit-image 0.19 `threshold_sauvola`, window {WINDOW}, k = 0.2, R = 127.5"),
    "adaptive-mean": (adaptive_mean, f"OpenCV `cv2.adaptiveThreshold`, mean of a {WINDOW} x {WINDOW} block, C = 10"),
    "adaptive-gauss": (adaptive_gaussian, f"OpenCV `cv2.adaptiveThreshold`, Gaussian-weighted {WINDOW} x {WINDOW} block, C = 10"),
}
