#!/usr/bin/env python3
"""The expansion of merged data to the triclinic set, as gemmi's space-group
operations give it, for the expansion test.

    triclinic_expansion_reference.py group HALL_OR_HM SEED > case.txt
    triclinic_expansion_reference.py file HKLF4_FILE HM > case.txt

"group": one record per unique reflection of the Laue class (Friedel mates
together, centring-absent ones left out) with |h|, |k|, |l| <= 4, random I
and sigma. "file": the measurements of a reflection file (h k l I sigma as
whitespace-separated fields, up to the 0 0 0 record).

The expected expansion: the measurements grouped by unique reflection
(symmetry equivalents and Friedel mates together), each group's weighted mean
(weights max(I/sigma, 3)/sigma) and sigma 1/sqrt(sum 1/sigma^2); then every
distinct index triple among the images of the unique reflection under the
group's operators and their negatives, with the mean and the sigma times
sqrt(nsym/eps). nsym counts the operators without centring and, for a
centrosymmetric group, without the inversion; eps is gemmi's epsilon factor
without centring (the operators that keep the indices, the inversion's
products included).

Output: "in h k l I sigma" for the input, "out h k l I sigma" for every
expected record.
"""

import sys

import gemmi
import numpy as np


def expand(sg, merged):
    ops = sg.operations()
    centro = sg.is_centrosymmetric()
    nsym = len(ops.sym_ops) // (2 if centro else 1)
    out = []
    for hkl, (i, s) in merged.items():
        images = set()
        for op in ops.sym_ops:
            m = tuple(op.apply_to_hkl(list(hkl)))
            images.add(m)
            images.add(tuple(-x for x in m))
        eps = ops.epsilon_factor_without_centering(list(hkl))
        for m in sorted(images):
            out.append((m, i, s * np.sqrt(nsym / eps)))
    return out


def merge(sg, records):
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    groups = {}
    for h, k, l, i, s in records:
        if (h, k, l) == (0, 0, 0) or s <= 0:
            continue
        key = tuple(asu.to_asu([h, k, l], ops)[0])
        groups.setdefault(key, []).append((i, s))
    merged = {}
    for key, g in groups.items():
        i = np.array([x[0] for x in g], dtype=np.float64)
        s = np.array([x[1] for x in g], dtype=np.float64)
        w = np.maximum(i / s, 3) / s
        merged[key] = (np.sum(w * i) / np.sum(w), np.sqrt(1 / np.sum(1 / s ** 2)))
    return merged


def centring_absent(ops, hkl):
    return any(abs(sum(hkl[j] * t[j] for j in range(3)) / 24.0 % 1.0) > 1e-6 for t in ops.cen_ops)


def main():
    kind = sys.argv[1]
    if kind == "group":
        sg = gemmi.SpaceGroup(sys.argv[2])
        rng = np.random.default_rng(int(sys.argv[3]))
        ops = sg.operations()
        asu = gemmi.ReciprocalAsu(sg)
        records = []
        seen = set()
        r = range(-4, 5)
        for h in r:
            for k in r:
                for l in r:
                    if (h, k, l) == (0, 0, 0) or centring_absent(ops, (h, k, l)):
                        continue
                    key = tuple(asu.to_asu([h, k, l], ops)[0])
                    if key in seen:
                        continue
                    seen.add(key)
                    records.append((h, k, l, round(float(rng.uniform(-20, 900)), 2), round(float(rng.uniform(1, 30)), 2)))
    else:
        sg = gemmi.SpaceGroup(sys.argv[3])
        records = []
        for line in open(sys.argv[2]):
            f = line.split()
            if len(f) < 5:
                continue
            h, k, l = int(f[0]), int(f[1]), int(f[2])
            if (h, k, l) == (0, 0, 0):
                break
            records.append((h, k, l, float(f[3]), float(f[4])))
    for h, k, l, i, s in records:
        print(f"in {h} {k} {l} {i!r} {s!r}")
    for (h, k, l), i, s in expand(sg, merge(sg, records)):
        print(f"out {h} {k} {l} {i!r} {s!r}")


if __name__ == "__main__":
    main()
