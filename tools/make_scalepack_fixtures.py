#!/usr/bin/python3
"""Scalepack files written by cctbx (iotbx.scalepack), for the reader tests.

usage: make_scalepack_fixtures.py FOLDER

Writes into FOLDER
  merged.sca     a merged file without anomalous columns,
  anomalous.sca  a merged file with I(+) and I(-), Friedel pairs and singles
                 of both hands, and a few values of a million or more, which
                 cctbx writes as whole numbers,
  unmerged.sca   an unmerged file with original indices (P 21 21 21, four
                 operators),
and for each NAME.sca a NAME.expected listing, one line per record the
reader must store: h k l I sigma as cctbx holds them before writing. Merged
records are listed in index order (the reader's order is the file's, which
follows cctbx's Friedel matching); unmerged ones in file order. A record
whose sigma cctbx writes as 0.0 has no uncertainty and is not listed.
The cell of the merged files goes to cell.expected.
"""
import os
import random
import sys

from cctbx import crystal, miller
from cctbx.array_family import flex
import iotbx.scalepack.merge as merge
import iotbx.scalepack.no_merge_original_index as no_merge

CELL = (34.698, 71.491, 54.740, 90.0, 106.549, 90.0)


def intensity_array(symmetry, anomalous, d_min, rng, huge):
    s = miller.build_set(symmetry, anomalous_flag=anomalous, d_min=d_min)
    n = s.size()
    data = flex.double([rng.uniform(-80.0, 90000.0) for _ in range(n)])
    sigmas = flex.double([rng.uniform(0.5, 400.0) for _ in range(n)])
    for i in range(0, n, max(1, n // huge)):
        data[i] = rng.uniform(1.0e6, 9.9e6)
    return miller.array(s, data, sigmas).set_observation_type_xray_intensity()


def write_expected(path, records):
    with open(path, "w") as f:
        for (h, k, l), i, s in records:
            if round(s, 1) > 0.0:
                f.write("%d %d %d %.6f %.6f\n" % (h, k, l, i, s))


def main(folder):
    rng = random.Random(20240611)
    sym = crystal.symmetry(unit_cell=CELL, space_group_symbol="P 1 21 1")

    plain = intensity_array(sym, False, 6.0, rng, 3)
    merge.write(file_name=os.path.join(folder, "merged.sca"), miller_array=plain)
    write_expected(os.path.join(folder, "merged.expected"),
                   sorted(zip(plain.indices(), plain.data(), plain.sigmas())))

    anomalous = intensity_array(sym, True, 6.0, rng, 4)
    # Singles of both hands: drop every seventh reflection.
    keep = flex.bool([i % 7 != 3 for i in range(anomalous.size())])
    anomalous = anomalous.select(keep)
    merge.write(file_name=os.path.join(folder, "anomalous.sca"), miller_array=anomalous)
    write_expected(os.path.join(folder, "anomalous.expected"),
                   sorted(zip(anomalous.indices(), anomalous.data(), anomalous.sigmas())))

    # Unmerged: several observations per reflection, original indices
    # anywhere in reciprocal space, some sigmas written as 0.0.
    p212121 = crystal.symmetry(unit_cell=(40.0, 50.0, 60.0, 90, 90, 90), space_group_symbol="P 21 21 21")
    unique = miller.build_set(p212121, anomalous_flag=False, d_min=7.0)
    rotations = [op.r().num() for op in p212121.space_group().all_ops()]
    indices = flex.miller_index()
    for h in unique.indices():
        for _ in range(rng.randint(1, 3)):
            r = rotations[rng.randrange(len(rotations))]
            image = tuple(h[0] * r[i] + h[1] * r[3 + i] + h[2] * r[6 + i] for i in range(3))
            indices.append(image if rng.random() < 0.5 else tuple(-x for x in image))
    n = indices.size()
    data = flex.double([rng.uniform(-40.0, 30000.0) for _ in range(n)])
    sigmas = flex.double([0.0 if i % 11 == 5 else rng.uniform(0.5, 200.0) for i in range(n)])
    observations = miller.array(miller.set(p212121, indices, anomalous_flag=False), data, sigmas)
    observations.set_observation_type_xray_intensity()
    no_merge.writer(observations, file_name=os.path.join(folder, "unmerged.sca"))
    write_expected(os.path.join(folder, "unmerged.expected"),
                   zip(observations.indices(), observations.data(), observations.sigmas()))

    with open(os.path.join(folder, "cell.expected"), "w") as f:
        f.write(" ".join("%.3f" % v for v in CELL) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
