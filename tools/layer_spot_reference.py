#!/usr/bin/env python3
"""Spots of one reciprocal-space layer when every symmetry equivalent and
Friedel opposite is shown, by gemmi's own expansion of the space group.

    /usr/bin/python3 tools/layer_spot_reference.py

For each case: the space group, the measured reflections and, per layer l,
the sorted (h, k) of the spots in it. The C++ test's table holds the output.
"""

import gemmi

CASES = [
    ("P 4", [(1, 2, 0), (3, 1, 0), (2, 0, 0), (1, 1, 1), (2, 1, -1), (3, 0, 2)], [0, 1, -1, 2]),
    ("P 6", [(1, 0, 0), (2, 1, 0), (1, 1, 1), (3, -1, 1)], [0, 1]),
    ("P 21 21 21", [(1, 2, 3), (2, 0, 1), (0, 3, 0), (1, 1, 0)], [0, 1, 3]),
]


def expand(group, hkl):
    ops = gemmi.SpaceGroup(group).operations()
    seen = set()
    for op in ops.sym_ops:
        image = tuple(op.apply_to_hkl(list(hkl)))
        seen.add(image)
        seen.add(tuple(-x for x in image))
    return seen


for group, refs, layers in CASES:
    spots = set()
    for r in refs:
        spots |= expand(group, r)
    print(group, refs)
    for l in layers:
        print("  l =", l, sorted((h, k) for h, k, ll in spots if ll == l))
