#!/usr/bin/env python3
"""Reference correlation of the indexing-consistency check, outside the program.

    indexing_cc_reference.py HKLF4_FILE SPACE_GROUP

The file is read twice; the copy gets the indices (-h, -k, l). Both are
merged by gemmi's reciprocal asymmetric unit of the space group (Friedel
opposites together): per group the plain mean of I and the weight
sum(1/sigma^2). Over the groups present in both, each pair weighted by the
sum of its two weights, prints the weighted correlation coefficient in
percent of the original against the copy as it stands (numpy sums).
"""

import sys

import gemmi
import numpy as np


def read_hklf4(path):
    rows = []
    with open(path) as f:
        for line in f:
            if len(line.strip()) == 0:
                continue
            h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
            if h == 0 and k == 0 and l == 0:
                break
            rows.append((h, k, l, float(line[12:20]), float(line[20:28])))
    return rows


def merged(rows, sg):
    asu = gemmi.ReciprocalAsu(sg)
    ops = sg.operations()
    groups = {}
    for h, k, l, i, s in rows:
        if not s > 0:
            continue
        key = tuple(asu.to_asu([h, k, l], ops)[0])
        g = groups.setdefault(key, [0.0, 0, 0.0])
        g[0] += i
        g[1] += 1
        g[2] += 1.0 / (s * s)
    return {key: (g[0] / g[1], g[2]) for key, g in groups.items()}


def main():
    rows = read_hklf4(sys.argv[1])
    sg = gemmi.SpaceGroup(sys.argv[2])
    ref = merged(rows, sg)
    copy = merged([(-h, -k, l, i, s) for h, k, l, i, s in rows], sg)
    common = sorted(set(ref) & set(copy))
    x = np.array([ref[key][0] for key in common])
    y = np.array([copy[key][0] for key in common])
    w = np.array([ref[key][1] + copy[key][1] for key in common])
    sw, swx, swy = w.sum(), (w * x).sum(), (w * y).sum()
    swxx, swyy, swxy = (w * x * x).sum(), (w * y * y).sum(), (w * x * y).sum()
    cc = 100 * (sw * swxy - swx * swy) / np.sqrt(max(1e-6, (sw * swxx - swx**2) * (sw * swyy - swy**2)))
    print(f"{cc:.6f} {len(common)}")


if __name__ == "__main__":
    main()
