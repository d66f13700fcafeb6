#!/usr/bin/env python3
"""Generations 3 and 5 at equal coded rate, from codec_slice_bench.

Both generations code the 1080p 4:2:2 cases (photo and synthetic, I and P)
at targets around 20,000 and 80,000 kbit/s, the same pictures each
(--pictures). Each generation's PSNR is a curve over the logarithm of its
own coded rate; the table gives, per case:
  - each generation's coded rate over the target at the target itself;
  - d@g3: generation 5's PSNR read at the rate generation 3 coded at the
    target, minus generation 3's PSNR there;
  - d@g5: the same read at generation 5's coded rate;
  - avg: the mean difference of the two curves over the rates both cover
    (a Bjontegaard-style PSNR difference, each curve a least-squares line
    in log rate); "nan" where the ranges do not meet (a generation that
    cannot spend the target: generation 3 on synthetic P 20,000 codes a
    quarter of it at every target).

Usage: equal_rate.py --bench build-rel/bench/codec_slice_bench [--pictures 66]
       equal_rate.py --json results.json [--json more.json]   (earlier runs)
Run it pinned (taskset -c ...): the rates do not depend on timing, only the
speed figures the bench also prints do.
"""
import argparse
import json
import math
import re
import subprocess
import sys

BASES = (20000, 80000)
SCALES = (0.8, 0.9, 1.0, 1.1, 1.2)
NAME = re.compile(r"BM_Qvel([35])/lines:1088/422:1/P:([01])/kbps:(\d+)/photo:([01])/pool:0")


def rates():
    return sorted({int(round(b * s)) for b in BASES for s in SCALES})


def run_bench(bench, pictures, out):
    extra = ",".join(str(r) for r in rates() if r not in BASES)
    alt = "|".join(str(r) for r in rates())
    cmd = [bench, "--extra-kbps=" + extra, "--pictures=%d" % pictures,
           "--benchmark_filter=BM_Qvel[35]/lines:1088/422:1/P:[01]/kbps:(%s)/photo:[01]/pool:0" % alt,
           "--benchmark_out=" + out, "--benchmark_out_format=json"]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def load(path):
    points = {}  # (gen, content, P, base) -> [(kbps, psnr, psnrY)]
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            m = NAME.match(b["name"])
            if not m:
                continue
            gen, inter, target, photo = m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))
            base = min(BASES, key=lambda r: abs(math.log(target / r)))
            # kbps: the coded rate in the target's units (1,024 bit/s).
            points.setdefault((gen, photo, inter, base), []).append((target, b["kbps"], b["psnr"], b["psnrY"]))
    return points


def curve(pts, which):
    """(log rate, PSNR) sorted by rate; which: 2 PSNR, 3 PSNR Y."""
    return sorted((math.log(p[1]), p[which]) for p in pts)


def at(c, x):
    """Piecewise linear, extended from the end segments."""
    if len(c) == 1:
        return c[0][1]
    for i in range(1, len(c)):
        if x <= c[i][0] or i == len(c) - 1:
            (x0, y0), (x1, y1) = c[i - 1], c[i]
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0) if x1 != x0 else y0
    return c[-1][1]


def line(c):
    """Least-squares line through the points: (slope, intercept)."""
    n = len(c)
    mx, my = sum(p[0] for p in c) / n, sum(p[1] for p in c) / n
    sxx = sum((p[0] - mx) ** 2 for p in c)
    k = sum((p[0] - mx) * (p[1] - my) for p in c) / sxx if sxx > 0 else 0.0
    return k, my - k * mx


def average_gap(a, b):
    """Mean of b - a over the log-rate range both cover, each curve its
    least-squares line (the rate points are few and a little noisy: one
    picture more or less in a recode moves a point by 0.1-0.5 dB on I)."""
    lo, hi = max(a[0][0], b[0][0]), min(a[-1][0], b[-1][0])
    if hi <= lo:
        return float("nan")
    (ka, ca), (kb, cb) = line(a), line(b)
    mid = (lo + hi) / 2
    return (kb * mid + cb) - (ka * mid + ca)


def table(points, which=2):
    label = "PSNR" if which == 2 else "PSNR Y"
    print("Generation 5 against generation 3 at equal coded rate (%s, dB)" % label)
    print("%-16s %6s %6s %7s %7s %7s %7s  %7s" % ("case", "g3r", "g5r", "g3", "g5", "d@g3", "d@g5", "avg"))
    for photo in (1, 0):
        for inter in (0, 1):
            for base in BASES:
                g3, g5 = points.get(("3", photo, inter, base)), points.get(("5", photo, inter, base))
                if not g3 or not g5:
                    continue
                n3, n5 = [p for p in g3 if p[0] == base], [p for p in g5 if p[0] == base]
                if not n3 or not n5:
                    continue
                c3, c5 = curve(g3, which), curve(g5, which)
                r3, r5 = math.log(n3[0][1]), math.log(n5[0][1])

                def mark(c, x):
                    return " " if c[0][0] <= x <= c[-1][0] else "*"
                print("%-16s %6.3f %6.3f %7.2f %7.2f %+7.2f%s%+7.2f%s%+7.2f" % (
                    "%s %s %d" % ("photo" if photo else "synth", "P" if inter else "I", base),
                    n3[0][1] / base, n5[0][1] / base, n3[0][which], n5[0][which],
                    at(c5, r3) - at(c3, r3), mark(c5, r3), at(c5, r5) - at(c3, r5), mark(c3, r5),
                    average_gap(c3, c5)))
    print("*: read outside the other generation's rates (extended from its end points)\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench")
    ap.add_argument("--json", action="append", help="parse earlier runs; a later file's cases replace an earlier one's")
    ap.add_argument("--pictures", type=int, default=66)
    ap.add_argument("--out", default="/tmp/equal_rate.json")
    ap.add_argument("--points", action="store_true", help="print every rate point too")
    a = ap.parse_args()
    paths = a.json or []
    if not paths:
        if not a.bench:
            ap.error("--bench or --json")
        run_bench(a.bench, a.pictures, a.out)
        paths = [a.out]
    points = {}
    for path in paths:
        points.update(load(path))
    table(points, 2)
    table(points, 3)
    if a.points:
        for key in sorted(points):
            for p in sorted(points[key]):
                print("g%s %s %s target %6d rate %6.3f PSNR %6.2f Y %6.2f" % (
                    key[0], "photo" if key[1] else "synth", "P" if key[2] else "I", p[0], p[1] / p[0], p[2], p[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
