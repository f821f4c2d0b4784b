#!/usr/bin/python3
"""How far the report's drawn curves lie from SciPy's, in pixels.

Arguments: kalvimo-compare's JSON output of a run with sets, and what a
browser read of the run's report: {"curves": [{"label": plot's aria-label,
"paths": [{"set", "kind", "d"}], "points": [{"set", "circles": [[file, cx,
cy], ...]}]}, ...]}.

The plot's axes are found from its points alone: cx against log10 of each
encoding's rate and cy against its value, each a straight line by least
squares (their worst residual is printed, so a wrong axis shows). Each set's
curve is then fitted as the deltas fit it, by scipy.interpolate.PchipInterpolator
or numpy's least-squares cubic on log10 of the rate against the quality
(negated where smaller is better), and evaluated at every vertex of the
drawn path. Prints per plot "axes|LABEL|residual", then per set
"curve|LABEL|SET|EXPECTED|DRAWN|deviation": EXPECTED "fit" where the curve
can be fitted (4 points or more, the quality rising with the rate) and
"joined" where it cannot, DRAWN the kind of path the report drew, deviation
the largest vertical distance of a vertex from the reference curve in
pixels ("-" for a joined one).
"""
import json
import math
import re
import sys

import numpy
from scipy.interpolate import PchipInterpolator


def value(v):
    if v is None or v == "inf":
        return math.nan
    return float(v)


def line(xs, ys):
    """y = a + b x by least squares, and the largest residual."""
    b, a = numpy.polyfit(xs, ys, 1)
    return a, b, max(abs(a + b * x - y) for x, y in zip(xs, ys))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        run = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        drawn = json.load(f)
    method = run["bd_method"]
    qualities = {e["label"]: (e["quality"].split("."), 1 if e["larger_is_better"] else -1) for e in run["bd_rate"]}
    encodings = {e["file"]: e for e in run["encodings"]}
    for plot in drawn["curves"]:
        label = plot["label"][: -len(" against bit rate")]
        (group, key), sign = qualities[label]
        rated = {}
        for points in plot["points"]:
            for file, cx, cy in points["circles"]:
                e = encodings[file]
                rated[file] = (math.log10(value(e["video_bitrate_kbps"])), value(e[group][key]), cx, cy)
        ax, bx, rx = line([r[0] for r in rated.values()], [r[2] for r in rated.values()])
        ay, by, ry = line([r[1] for r in rated.values()], [r[3] for r in rated.values()])
        print(f"axes|{label}|{max(rx, ry):.3f}")
        for path in plot["paths"]:
            curve = sorted((math.log10(value(e["video_bitrate_kbps"])), sign * value(e.get(group, {}).get(key)))
                           for e in run["encodings"] if e.get("set") == path["set"])
            fits = len(curve) >= 4 and all(math.isfinite(l) and math.isfinite(q) for l, q in curve) and all(
                l1 > l0 and q1 > q0 for (l0, q0), (l1, q1) in zip(curve, curve[1:]))
            if not fits:
                print(f"curve|{label}|{path['set']}|joined|{path['kind']}|-")
                continue
            xs, ys = [l for l, _ in curve], [q for _, q in curve]
            if method == "pchip":
                reference = PchipInterpolator(xs, ys)
            else:
                reference = numpy.poly1d(numpy.polyfit(xs, ys, 3))
            numbers = [float(n) for n in re.findall(r"-?[0-9.]+", path["d"])]
            deviation = 0.0
            for px, py in zip(numbers[0::2], numbers[1::2]):
                at = (px - ax) / bx
                deviation = max(deviation, abs(ay + by * sign * float(reference(at)) - py))
            print(f"curve|{label}|{path['set']}|fit|{path['kind']}|{deviation:.3f}")


if __name__ == "__main__":
    main()
