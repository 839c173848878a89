#!/usr/bin/python3
"""The records of the FA file of a SAD analysis, worked out apart from
tarvo: the SAD recipe of the menu manual compares the whole file with them.

    sad_fa_reference.py HKLF4-FILE A B C SYMBOL TARGET B-VALUE [COUNT]

reads the HKLF 4 records up to 0 0 0 (a cell of right angles, axes A B C)
and prints the first COUNT (1) FA records in their columns (3I4, 2F8.2,
I4), and the end record 0 0 0 after the last when COUNT reaches past it
(so that the output is the whole file), from these steps:
  - each measurement to its reflection of the Laue class by cctbx, the
    Friedel half by cctbx's anomalous asymmetric unit (centric ones are I+);
  - per reflection: mean I and 1/sqrt(sum w), dropped when the mean is below
    half that sigma; F+ = sqrt(mean I+) when sum I+ > 0.5 sigma n+, F- alike;
    for a pair the selection value min(F+^2 sqrt(sum w+), F-^2 sqrt(sum w-))
    and F = (F+^2 + F-^2)/2;
  - the local scaling of F+ against F-: a sphere of radius r, stepped by
    0.0001 until (2 na + 1)(2 nb + 1)(2 nc + 1) >= 4 TARGET with
    na = trunc(r a + 0.5) ...; every pair scaled by sqrt(SB/SA) over the
    pairs of selection value above 1 in its sphere (its own values left out
    of the sums), when 10 or more lie there, itself counted;
  - delta-F: B = F+ - F-, its uncertainty 1.4142135 (sqrt(S + F) - sqrt(F));
  - epsilon by cctbx; damping of B, then joint damping, then the
    normalisation to 10000 exp(-B s2/4), each on the 21 points in s2 with
    linear weights;
  - FA = 9 k |B|, sigma = max(5 k C, 0.01), k = 99 / the largest of |B| and C,
    the phase 90 (B > 0), 270 (B < 0) or 360 (B = 0).
Every value a record keeps (the intensities read, the merged values, the
amplitudes, B and C after each step) is held in single precision, as the
store's arrays hold them: B, a difference of two amplitudes, carries their
rounding into the fifth figure. Sums are formed in double precision.
"""

import math
import struct
import sys

from cctbx import crystal, miller
from cctbx.array_family import flex


def single(v):
    """v rounded to the nearest single-precision number."""
    return struct.unpack("f", struct.pack("f", v))[0]


def read_hklf4(path):
    records = []
    with open(path) as f:
        for line in f:
            h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
            if h == 0 and k == 0 and l == 0:
                break
            records.append((h, k, l, single(float(line[12:20])), max(single(float(line[20:28])), single(0.0001))))
    return records


class Points:
    """Means on 21 points equally spaced in s2 from 0 to s2top."""

    def __init__(self, s2top):
        self.s2top = s2top
        self.sw = [0.0] * 21
        self.swx = [0.0] * 21

    def locate(self, s2):
        t = 20.0 * s2 / self.s2top
        p = min(int(t), 19)
        return p, t - p

    def add(self, s2, value):
        p, u = self.locate(s2)
        self.sw[p] += 1 - u
        self.swx[p] += (1 - u) * value
        self.sw[p + 1] += u
        self.swx[p + 1] += u * value

    def mean_at(self, p):
        return self.swx[p] / max(self.sw[p], 1e-8)

    def mean(self, s2):
        p, u = self.locate(s2)
        return (1 - u) * self.mean_at(p) + u * self.mean_at(p + 1)


def main():
    path = sys.argv[1]
    a, b, c = (float(v) for v in sys.argv[2:5])
    symbol, target, b_value = sys.argv[5], int(sys.argv[6]), float(sys.argv[7])
    count = int(sys.argv[8]) if len(sys.argv) > 8 else 1
    sym = crystal.symmetry(unit_cell=(a, b, c, 90, 90, 90), space_group_symbol=symbol)
    cell = sym.unit_cell()
    records = read_hklf4(path)

    indices = flex.miller_index([r[:3] for r in records])
    ms = miller.set(sym, indices, anomalous_flag=True)
    asu = ms.map_to_asu().indices()
    plain = miller.set(sym, indices, anomalous_flag=False).map_to_asu().indices()
    groups = {}
    for r, hp, hu in zip(records, asu, plain):
        side = "+" if tuple(hp) == tuple(hu) else "-"
        g = groups.setdefault(tuple(hu), {"+": [], "-": []})
        g[side].append((r[3], r[4]))

    # Merging, in ascending (l, k, h).
    rec = []
    for h in sorted(groups, key=lambda x: (x[2], x[1], x[0])):
        g = groups[h]
        n = len(g["+"]) + len(g["-"])
        si = sum(i for i, _ in g["+"] + g["-"])
        sw = sum(1 / (s * s) for _, s in g["+"] + g["-"])
        mean, sigma = si / n, 1 / math.sqrt(sw)
        if mean < 0.5 * sigma:
            continue
        side = {}
        for k in "+-":
            obs = g[k]
            sik = sum(i for i, _ in obs)
            if len(obs) > 0 and sik > 0.5 * sigma * len(obs):
                side[k] = (single(math.sqrt(sik / len(obs))), sum(1 / (s * s) for _, s in obs))
        x = {"h": h, "F": single(mean), "S": single(sigma), "fp": None, "fm": None, "sel": 0.0}
        if "+" in side:
            x["fp"] = side["+"][0]
        if "-" in side:
            x["fm"] = side["-"][0]
        if "+" in side and "-" in side:
            x["sel"] = single(
                min(side["+"][0] ** 2 * math.sqrt(side["+"][1]), side["-"][0] ** 2 * math.sqrt(side["-"][1])))
            x["F"] = single((x["fp"] ** 2 + x["fm"] ** 2) / 2)
        x["s2"] = cell.d_star_sq(h)
        rec.append(x)

    # The local-scaling sphere and the scaling of F+ against F-.
    r = 0.0
    while True:
        r += 0.0001
        na, nb, nc = (int(abs(r * v) + 0.5) for v in (a, b, c))
        if (2 * na + 1) * (2 * nb + 1) * (2 * nc + 1) >= 4 * target:
            break
    reference = [(x["h"], x["fp"], x["fm"]) for x in rec if x["sel"] > 1.0]
    scaled = []
    for x in rec:
        if not (x["fp"] is not None and x["fm"] is not None and x["fp"] > 0 and x["fm"] > 0):
            continue
        h = x["h"]
        sa = sb = 0.0
        m = 0
        for hr, fp, fm in reference:
            d = (hr[0] - h[0], hr[1] - h[1], hr[2] - h[2])
            if abs(d[0]) > na or abs(d[1]) > nb or abs(d[2]) > nc or cell.d_star_sq(d) > r * r:
                continue
            m += 1
            if d != (0, 0, 0):
                sa += fp
                sb += fm
        f = math.sqrt(sb / sa) if m >= 10 and min(sa, sb) >= 1e-6 else 1.0
        scaled.append((x, f))
    for x, f in scaled:
        x["fp"], x["fm"] = single(f * x["fp"]), single(x["fm"] / f)

    # Delta-F, epsilon, damping and normalisation.
    for x in rec:
        fz = max(x["F"], 0.0)
        x["C"] = single(1.4142135 * (math.sqrt(x["S"] + fz) - math.sqrt(fz)))
        both = x["fp"] is not None and x["fm"] is not None and x["fp"] > 0 and x["fm"] > 0
        x["B"] = single(x["fp"] - x["fm"]) if both else None
        x["eps"] = sym.space_group().epsilon(x["h"])
    s2top = max(x["s2"] for x in rec) + 0.0001
    with_b = [x for x in rec if x["B"] is not None]

    def damp():
        curve = Points(s2top)
        for x in with_b:
            curve.add(x["s2"], x["B"] ** 2 / x["eps"])
        for x in with_b:
            q = x["B"] ** 2 / (x["eps"] * max(9 * curve.mean(x["s2"]), 1e-8))
            x["B"] = single(x["B"] / (1 + q * q) ** 0.25)

    damp()  # the anomalous component alone
    damp()  # jointly: the same, as SAD has no dispersive component
    if abs(b_value) >= 1e-6:
        v, t = Points(s2top), Points(s2top)
        for x in with_b:
            v.add(x["s2"], x["B"] ** 2 / x["eps"])
            t.add(x["s2"], math.exp(-b_value * x["s2"] / 4))
        scale = [10000 * t.mean_at(p) / max(v.mean_at(p), 1e-8) for p in range(21)]
        for x in with_b:
            p, u = v.locate(x["s2"])
            g = math.sqrt(max((1 - u) * scale[p] + u * scale[p + 1], 1e-8))
            x["B"] = single(x["B"] * g)
            x["C"] = single(x["C"] * g)

    fa_max = max(max(abs(x["B"]), x["C"]) for x in with_b)
    k = 99 / fa_max
    for x in with_b[:count]:
        phase = 90 if x["B"] > 0 else 270 if x["B"] < 0 else 360  # the angle of (0, B), 0 written as 360
        print("%4d%4d%4d%8.2f%8.2f%4d" % (x["h"] + (9 * k * abs(x["B"]), max(5 * k * x["C"], 0.01), phase)))
    if count > len(with_b):
        print("%4d%4d%4d%8.2f%8.2f%4d" % (0, 0, 0, 0.0, 0.0, 0))


if __name__ == "__main__":
    main()
