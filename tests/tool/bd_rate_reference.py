#!/usr/bin/python3
"""The Bjøntegaard deltas by SciPy, as the tests' independent reference.

Reads a JSON document from the file named as its argument (or from standard
input), either
  {"cases": [{"anchor": [[rate, quality], ...], "test": [...], "method": "pchip"|"cubic"}, ...]}
or kalvimo-compare's own JSON output (its encodings' rates and values, by
set), and writes one line per case or per entry of the output's "bd_rate":
"rate_percent quality", each "none" where no number can be given (fewer
than 4 points, a curve whose quality does not rise with its rate, or no
overlap).

pchip: the logarithm of the rate as a function of quality by
scipy.interpolate.PchipInterpolator, integrated over the qualities both
curves reach (and the roles swapped for the quality). cubic: numpy's
least-squares polynomial of degree 3 and its integral.
"""
import json
import math
import sys

import numpy
from scipy.interpolate import PchipInterpolator


def integral(x, y, method, low, high):
    if method == "pchip":
        return PchipInterpolator(x, y).integrate(low, high)
    antiderivative = numpy.polyint(numpy.polyfit(x, y, 3))
    return numpy.polyval(antiderivative, high) - numpy.polyval(antiderivative, low)


def usable(points):
    if len(points) < 4 or any(not (math.isfinite(r) and math.isfinite(q) and r > 0) for r, q in points):
        return None
    points = sorted(points)
    for (r0, q0), (r1, q1) in zip(points, points[1:]):
        if not (r1 > r0 and q1 > q0):
            return None
    return points


def deltas(anchor, test, method):
    anchor, test = usable(anchor), usable(test)
    if anchor is None or test is None:
        return None, None
    a_log = [math.log10(r) for r, _ in anchor]
    t_log = [math.log10(r) for r, _ in test]
    a_q = [q for _, q in anchor]
    t_q = [q for _, q in test]
    rate = quality = None
    low, high = max(a_q[0], t_q[0]), min(a_q[-1], t_q[-1])
    if low < high:
        difference = (integral(t_q, t_log, method, low, high) - integral(a_q, a_log, method, low, high)) / (high - low)
        rate = (10 ** difference - 1) * 100
    low, high = max(a_log[0], t_log[0]), min(a_log[-1], t_log[-1])
    if low < high:
        quality = (integral(t_log, t_q, method, low, high) - integral(a_log, a_q, method, low, high)) / (high - low)
    return rate, quality


def value(v):
    if v is None or v == "inf":
        return math.nan
    return float(v)


def from_output(document):
    """Each "bd_rate" entry, recomputed from the encodings' own numbers."""
    method = document["bd_method"]
    for entry in document["bd_rate"]:
        group, key = entry["quality"].split(".")
        sign = 1 if entry["larger_is_better"] else -1

        def curve(name):
            return [(value(e["video_bitrate_kbps"]), sign * value(e.get(group, {}).get(key)))
                    for e in document["encodings"] if e.get("set") == name]

        yield deltas(curve(entry["anchor"]), curve(entry["set"]), method)


def main():
    if len(sys.argv) > 1:
        with open(sys.argv[1], encoding="utf-8") as f:
            document = json.load(f)
    else:
        document = json.load(sys.stdin)
    if "cases" in document:
        results = (deltas(c["anchor"], c["test"], c["method"]) for c in document["cases"])
    else:
        results = from_output(document)
    for rate, quality in results:
        print(" ".join("none" if v is None else repr(float(v)) for v in (rate, quality)))


if __name__ == "__main__":
    main()
