#!/usr/bin/python3
"""Untwinned intensities of random structures for the twinning tests.

For each case a random structure of light atoms is built by cctbx in the
named space group and |F|^2 is computed for the unique reflections of its
Laue class to the resolution given. Each line carries the reflection and
the intensity of its mate under the twin law (indices as a row vector times
the law), so that the test mixes the two at any fraction:

    CASE name a b c alpha beta gamma
    h k l I(h) I(h law)

Intensities are scaled to a mean of 1000. Run by the tests at test time:
    /usr/bin/python3 tools/synthetic_twins.py [name ...]
"""
import random
import sys

from cctbx import miller
from cctbx.array_family import flex
from cctbx.development import random_structure
from cctbx import sgtbx

# name: space group, cell, d_min, twin law (row by row)
CASES = {
    "P4": ("P 4", (15, 15, 20, 90, 90, 90), 0.9, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
    "P23": ("P 2 3", (19, 19, 19, 90, 90, 90), 0.8, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
    "R3-rhombohedral": ("R 3 :R", (12, 12, 12, 75, 75, 75), 0.75, (0, -1, 0, -1, 0, 0, 0, 0, -1)),
    "R3-obverse": ("R 3 :H", (16, 16, 20, 90, 90, 120), 0.8, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
    "P3-case1": ("P 3", (15, 15, 18, 90, 90, 120), 0.85, (0, -1, 0, -1, 0, 0, 0, 0, -1)),
    "P3-case2": ("P 3", (15, 15, 18, 90, 90, 120), 0.85, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
    "P3-case3": ("P 3", (15, 15, 18, 90, 90, 120), 0.85, (-1, 0, 0, 0, -1, 0, 0, 0, 1)),
    "P312-case4": ("P 3 1 2", (15, 15, 18, 90, 90, 120), 0.8, (-1, 0, 0, 0, -1, 0, 0, 0, 1)),
    "P321-case5": ("P 3 2 1", (15, 15, 18, 90, 90, 120), 0.8, (-1, 0, 0, 0, -1, 0, 0, 0, 1)),
    "P6-case6": ("P 6", (15, 15, 18, 90, 90, 120), 0.8, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
    # Centred cells: the absent reflections are listed with zero intensity.
    "I4": ("I 4", (14, 14, 20, 90, 90, 90), 0.9, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
    "F23": ("F 2 3", (24, 24, 24, 90, 90, 90), 0.9, (0, 1, 0, 1, 0, 0, 0, 0, -1)),
}


def structure(symbol, cell, seed):
    random.seed(seed)
    flex.set_random_seed(seed)
    sgi = sgtbx.space_group_info(symbol)
    n_atoms = max(8, int(cell_volume(sgi, cell) / 18.0 / sgi.group().order_z()))
    return random_structure.xray_structure(
        space_group_info=sgi, unit_cell=cell, elements=["C"] * n_atoms, min_distance=1.2,
        general_positions_only=True, use_u_iso=True, u_iso=0.02)


def cell_volume(sgi, cell):
    from cctbx import uctbx
    return uctbx.unit_cell(cell).volume()


def intensities(xs, indices):
    ms = miller.set(crystal_symmetry=xs, indices=indices, anomalous_flag=False)
    return ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc().as_intensity_array().data()


def main(names):
    for seed, (name, (symbol, cell, d_min, law)) in enumerate(CASES.items(), start=1):
        if names and name not in names:
            continue
        xs = structure(symbol, cell, seed)
        # A centred cell lists the reflections its centring forbids too.
        primitive = xs.crystal_symmetry().customized_copy(
            space_group_info=sgtbx.space_group_info(symbol.replace("I ", "P ").replace("F ", "P ")))
        indices = miller.build_set(crystal_symmetry=primitive, anomalous_flag=False, d_min=d_min).indices()
        mates = flex.miller_index([tuple(sum(h[j] * law[3 * j + i] for j in range(3)) for i in range(3))
                                   for h in indices])
        i1 = intensities(xs, indices)
        i2 = intensities(xs, mates)
        scale = 1000.0 / flex.mean(i1)
        # The direct sums do not make the centring absences exactly zero.
        if xs.space_group().n_ltr() > 1:
            for j, h in enumerate(indices):
                if xs.space_group().is_sys_absent(h):
                    i1[j] = i2[j] = 0.0
        print("CASE", name, " ".join("%g" % v for v in cell))
        for h, a, b in zip(indices, i1, i2):
            print("%d %d %d %.3f %.3f" % (h[0], h[1], h[2], a * scale, b * scale))


if __name__ == "__main__":
    main(sys.argv[1:])
