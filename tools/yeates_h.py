#!/usr/bin/python3
"""Yeates' (1997) twin fraction of a TAMBRO HKLF 4 file for one twin law.

The measurements are merged in the Laue class of the space group by cctbx
(reflections absent in the group left out); for every pair of merged
reflections h and h.law whose mean is above 1.5 sigma, H = |I1 - I2| / (I1 + I2),
and the fraction is 1/2 - <H>, the acentric estimate, whatever the group.

    /usr/bin/python3 tools/yeates_h.py file.hkl "a b c al be ga" "I 41/a" "0 1 0 1 0 0 0 0 -1"
"""
import sys

from cctbx import crystal, miller
from cctbx.array_family import flex


def read_hklf4(path):
    indices, data, sigmas = flex.miller_index(), flex.double(), flex.double()
    for line in open(path):
        h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
        if h == k == l == 0:
            break
        indices.append((h, k, l))
        data.append(float(line[12:20]))
        sigmas.append(float(line[20:28]))
    return indices, data, sigmas


def main(path, cell, symbol, law_text):
    law = [int(v) for v in law_text.split()]
    cs = crystal.symmetry(unit_cell=[float(v) for v in cell.split()], space_group_symbol=symbol)
    indices, data, sigmas = read_hklf4(path)
    obs = miller.array(miller.set(cs, indices, anomalous_flag=False), data, sigmas)
    obs = obs.select(~obs.sys_absent_flags().data())
    merged = obs.merge_equivalents().array()
    lookup = {h: (i, s) for h, i, s in zip(merged.indices(), merged.data(), merged.sigmas())}
    mates = flex.miller_index([tuple(sum(h[j] * law[3 * j + i] for j in range(3)) for i in range(3))
                               for h in merged.indices()])
    mate_set = miller.set(cs, mates, anomalous_flag=False).map_to_asu()
    total, n = 0.0, 0
    for h, m in zip(merged.indices(), mate_set.indices()):
        if m == h or m not in lookup or h > m:
            continue
        (i1, s1), (i2, s2) = lookup[h], lookup[m]
        if (i1 + i2) / 2 < 1.5 / (1 / s1 ** 2 + 1 / s2 ** 2) ** 0.5:
            continue
        total += abs(i1 - i2) / (i1 + i2)
        n += 1
    print("%.4f %d" % (0.5 - total / n, n))


if __name__ == "__main__":
    main(*sys.argv[1:5])
