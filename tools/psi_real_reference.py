#!/usr/bin/env python3
"""Merging R(int) of the reflections a psi-scan selection takes from a file
with direction cosines, worked out with numpy and gemmi for comparison.

Usage: psi_real_reference.py FILE "a b c alpha beta gamma" WAVELENGTH [ISIG DMIN TOL ["x1 ... x6"]]
Prints "selected N" (members of groups of two or more) and "rint R".

A record is taken when sigma >= 0.01, I >= ISIG sigma and I > 0,
sin^2(theta) <= ((lambda/2)/DMIN)^2 and <= 1, and both beams' cosines give
sin^2(theta) again within TOL: (lambda/2) d*.b = sin^2(theta) for a beam b
pointing out of the crystal. Groups are the Friedel pairs of indices (P-1).
R(int) = sum |I - <I>| / sum I over the groups of two or more, <I> weighted
by max(I/sigma, 3)/sigma.

With the six parameters of a fitted ellipsoid it also prints "members M"
(the same members), "at_floor K" and "margin G": K members whose ellipsoid
transmission is at most 1.001 times the floor 0.0001 (the fit's count of
reflections held at the floor), and G the smallest |ln(T / 0.0001001)| over
the members, how far the nearest transmission lies from that criterion.
The transmission is worked out here from the model's definition, in double
precision: Q(c) = x1 c1^2 + x2 c2^2 + x3 c3^2 + x4 c2 c3 + x5 c1 c3 +
x6 c1 c2 for each beam's cosines with a*, b*, c* (u1 u3 u5 and u2 u4 u6),
negative Q as 0; a sphere of mu times diameter z = Q1^4 + Q2^4 transmits
T0 = (3/z^3) int_0^z t^2 e^-t dt at theta = 0 and
T90 = (3/(2 z^3)) int_0^z t (1 - e^-2t) dt at theta = 90 degrees, the
integrals taken in closed form here; T = (1 - sin^2 theta) T0 +
sin^2 theta T90, 1 for z below 0.0001.
"""
import math
import sys
from collections import defaultdict

import gemmi
import numpy as np

path, cell_text, wavelength = sys.argv[1], sys.argv[2], float(sys.argv[3])
isig = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
dmin = float(sys.argv[5]) if len(sys.argv) > 5 else 1.0
tol = float(sys.argv[6]) if len(sys.argv) > 6 else 0.01
fitted = [float(v) for v in sys.argv[7].split()] if len(sys.argv) > 7 else None
cell = gemmi.UnitCell(*[float(v) for v in cell_text.split()])
rc = cell.reciprocal()
astar = np.array([rc.a, rc.b, rc.c])
s2max = (wavelength / 2 / dmin) ** 2

groups = defaultdict(list)
with open(path) as fh:
    for line in fh:
        line = line.rstrip("\r\n").ljust(80)
        try:
            h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
            i, s = float(line[12:20]), float(line[20:28])
            u = [float(line[32 + 8 * j:40 + 8 * j]) for j in range(6)]
        except ValueError:
            continue
        if h == 0 and k == 0 and l == 0:
            continue
        if s < 0.01 or isig * s > i or i <= 0:
            continue
        s2 = wavelength ** 2 / 4 * cell.calculate_1_d2([h, k, l])
        if s2 > s2max or s2 > 1:
            continue
        hkl = np.array([h, k, l])
        e1 = abs(wavelength / 2 * np.sum(hkl * astar * np.array(u[0::2])) - s2)
        e2 = abs(wavelength / 2 * np.sum(hkl * astar * np.array(u[1::2])) - s2)
        if e1 > tol or e2 > tol:
            continue
        key = max((l, k, h), (-l, -k, -h))
        groups[key].append((i, s, u, s2))

num = den = 0.0
selected = 0
for members in groups.values():
    if len(members) < 2:
        continue
    selected += len(members)
    w = [max(m[0] / m[1], 3.0) / m[1] for m in members]
    mean = sum(wi * m[0] for wi, m in zip(w, members)) / sum(w)
    num += sum(abs(m[0] - mean) for m in members)
    den += sum(m[0] for m in members)
print(f"selected {selected}")
print(f"rint {num / den:.6f}")


def sphere_transmission(z, s2):
    if z < 0.0001:
        return 1.0
    # int_0^z t^2 e^-t dt and int_0^z t (1 - e^-2t) dt.
    i0 = 2.0 - math.exp(-z) * (z * z + 2.0 * z + 2.0)
    i90 = z * z / 2.0 - (0.25 - math.exp(-2.0 * z) * (2.0 * z + 1.0) / 4.0)
    t0 = 3.0 * i0 / z ** 3
    t90 = 1.5 * i90 / z ** 3
    return (1.0 - s2) * t0 + s2 * t90


if fitted is not None:
    x = fitted
    def form(c1, c2, c3):
        q = x[0] * c1 * c1 + x[1] * c2 * c2 + x[2] * c3 * c3 + x[3] * c2 * c3 + x[4] * c1 * c3 + x[5] * c1 * c2
        return max(q, 0.0)
    limit = 1.001 * 0.0001
    members = at_floor = 0
    margin = math.inf
    for group in groups.values():
        if len(group) < 2:
            continue
        for i, s, u, s2 in group:
            z = form(u[0], u[2], u[4]) ** 4 + form(u[1], u[3], u[5]) ** 4
            t = sphere_transmission(z, s2)
            members += 1
            if t <= limit:
                at_floor += 1
            # A transmission far below the floor is held there: only those
            # near the criterion can be counted either way.
            margin = min(margin, abs(math.log(max(t, 1e-300) / limit)))
    print(f"members {members}")
    print(f"at_floor {at_floor}")
    print(f"margin {margin:.6f}")
