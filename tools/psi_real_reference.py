#!/usr/bin/env python3
"""Merging R(int) of the reflections a psi-scan selection takes from a file
with direction cosines, worked out with numpy and gemmi for comparison.

Usage: psi_real_reference.py FILE "a b c alpha beta gamma" WAVELENGTH [ISIG DMIN TOL]
Prints "selected N" (members of groups of two or more) and "rint R".

A record is taken when sigma >= 0.01, I >= ISIG sigma and I > 0,
sin^2(theta) <= ((lambda/2)/DMIN)^2 and <= 1, and both beams' cosines give
sin^2(theta) again within TOL: (lambda/2) d*.b = sin^2(theta) for a beam b
pointing out of the crystal. Groups are the Friedel pairs of indices (P-1).
R(int) = sum |I - <I>| / sum I over the groups of two or more, <I> weighted
by max(I/sigma, 3)/sigma.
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
        groups[key].append((i, s))

num = den = 0.0
selected = 0
for members in groups.values():
    if len(members) < 2:
        continue
    selected += len(members)
    w = [max(i / s, 3.0) / s for i, s in members]
    mean = sum(wi * i for wi, (i, s) in zip(w, members)) / sum(w)
    num += sum(abs(i - mean) for i, s in members)
    den += sum(i for i, s in members)
print(f"selected {selected}")
print(f"rint {num / den:.6f}")
