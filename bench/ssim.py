#!/usr/bin/python3
"""Mean SSIM of pairs of PNG files, over RGBA with the colour premultiplied
by alpha, so that the colour of invisible pixels does not count.
Usage: ssim.py ORIGINAL_DIR RESULT_DIR NAME...   prints the mean over NAMEs."""
import sys
import warnings

warnings.filterwarnings("ignore")

import numpy as np
from skimage import io
from skimage.metrics import structural_similarity


def premultiplied(path):
    img = io.imread(path)
    if img.dtype == np.uint16:
        img = (img >> 8).astype(np.uint8)
    if img.ndim == 2:
        img = np.stack([img] * 3, axis=-1)
    if img.shape[2] == 2:
        img = np.concatenate([np.repeat(img[:, :, :1], 3, axis=2), img[:, :, 1:]], axis=2)
    if img.shape[2] == 3:
        img = np.concatenate([img, np.full(img.shape[:2] + (1,), 255, np.uint8)], axis=2)
    rgba = img.astype(np.float64)
    rgba[:, :, :3] *= rgba[:, :, 3:4] / 255.0
    return rgba


def main():
    original, result, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    scores = []
    for name in names:
        a, b = premultiplied(f"{original}/{name}"), premultiplied(f"{result}/{name}")
        win = min(7, a.shape[0], a.shape[1])
        if win % 2 == 0:
            win -= 1
        if win < 3:
            scores.append(1.0 if np.array_equal(a, b) else 0.0)
            continue
        scores.append(structural_similarity(a, b, channel_axis=2, data_range=255, win_size=win))
    print(f"{np.mean(scores):.5f}")


main()
