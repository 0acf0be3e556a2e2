#!/usr/bin/python3
"""Mean SSIM of pairs of PNG files, over RGBA with the colour premultiplied
by alpha, so that the colour of invisible pixels does not count.
Usage: ssim.py ORIGINAL_DIR RESULT_DIR NAME...   prints the mean over NAMEs."""
import sys
import warnings

warnings.filterwarnings("ignore")

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity


def premultiplied(path):
    # Pillow applies a palette's transparency (tRNS) when it converts to
    # RGBA; a plain image reader hands back palette images without it, and
    # then identical images score far below 1. 16-bit gray comes as 32-bit
    # integers and is scaled to 8 bits first.
    img = Image.open(path)
    if img.mode in ("I", "I;16", "I;16B"):
        gray = (np.asarray(img, dtype=np.uint32) >> 8).astype(np.uint8)
        img = Image.fromarray(gray, "L")
    rgba = np.asarray(img.convert("RGBA"), dtype=np.float64).copy()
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
