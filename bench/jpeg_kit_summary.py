#!/usr/bin/python3
"""Summary of jpeg_kit_bench.sh results: per encoder and quality, then
Bjontegaard-style bytes ratios (piecewise-linear log-bytes over the shared
quality range, geometric mean over photos) and time ratios.
Usage: jpeg_kit_summary.py RESULTS.tsv"""
import math, sys
from collections import defaultdict

rows = defaultdict(list)  # (encoder, photo) -> [(q, bytes, us, ssim, dist)]
for line in open(sys.argv[1]):
    enc, photo, q, us, size, ssim, dist = line.split()
    rows[(enc, int(photo))].append((float(q), int(size), int(us), float(ssim), float(dist)))

def curve(points, metric):
    # (quality value, log bytes), quality rising with bytes
    pts = sorted((p[3] if metric == "ssim" else -p[4], math.log(p[1])) for p in points)
    return [p for p in pts if not math.isnan(p[0])]

def interpolate(pts, x):
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if x0 <= x <= x1:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return None

def bd_ratio(a, b, samples=64):
    # mean log-bytes difference of a over b on the shared quality range
    if len(a) < 2 or len(b) < 2:
        return None
    lo, hi = max(a[0][0], b[0][0]), min(a[-1][0], b[-1][0])
    if hi <= lo:
        return None
    diffs = []
    for i in range(samples + 1):
        x = lo + (hi - lo) * i / samples
        ya, yb = interpolate(a, x), interpolate(b, x)
        if ya is not None and yb is not None:
            diffs.append(ya - yb)
    return math.exp(sum(diffs) / len(diffs)) if diffs else None

photos = sorted({p for (_, p) in rows})
encoders = sorted({e for (e, _) in rows})
def summary(enc, ref, metric):
    ratios = [bd_ratio(curve(rows[(enc, p)], metric), curve(rows[(ref, p)], metric)) for p in photos]
    ratios = [r for r in ratios if r]
    if not ratios:
        return "  n/a"
    return f"{math.exp(sum(map(math.log, ratios)) / len(ratios)):.3f} ({len(ratios)}/{len(photos)} photos)"

print("encoder  q   bytes       ssim     butteraugli  ms   (totals and means over photos)")
for enc in encoders:
    byq = defaultdict(list)
    for p in photos:
        for pt in rows[(enc, p)]:
            byq[pt[0]].append(pt)
    for q in sorted(byq):
        pts = byq[q]
        print(f"{enc:8} {q:3.0f} {sum(p[1] for p in pts):10d}  {sum(p[3] for p in pts)/len(pts):.5f}  "
              f"{sum(p[4] for p in pts)/len(pts):8.3f}  {sum(p[2] for p in pts)/1000/len(pts):7.1f}")
print()
time = lambda e: sum(pt[2] for p in photos for pt in rows[(e, p)])


def report_against(ref, label, time_digits=None):
    # Every other encoder (cjpeg aside) against `ref`: Bjontegaard-style
    # bytes at equal SSIM and at equal butteraugli, and the time ratio.
    for enc in encoders:
        if enc in ("cjpeg", ref):
            continue
        line = (f"{enc:8} vs {label}: bytes at equal SSIM {summary(enc, ref, 'ssim')}, "
                f"at equal butteraugli {summary(enc, ref, 'ba')}")
        if time_digits is not None:
            line += f", time {time(enc) / time(ref):.{time_digits}f}x"
        print(line)


report_against("cjpeg", "cjpeg", 2)
for ref, label, digits in (("guetzli", "guetzli", 3), ("none", "kit with no tool", None)):
    if ref in encoders:
        print()
        report_against(ref, label, digits)
