#!/usr/bin/python3
"""Writes tests/data/niggli/reduced_cells.txt: cells with their Niggli-reduced
cells as two independent libraries compute them.

Every expected cell comes from spglib's niggli_reduce on a primitive basis that
this script builds from the centring translations, and is checked against
gemmi's GruberVector, which derives the primitive cell from the centring letter
itself (obverse rhombohedral only; the reverse setting has no gemmi letter).
A case on which the two libraries disagree stops the script.

Cases: measured cells of tests/data/real, textbook cells (one per centring,
special metrics with ties), random triclinic cells away from every Niggli
boundary, and cells given in non-reduced settings by random unimodular
matrices, including one that needs far more than fifty reduction steps.

Run: /usr/bin/python3 tools/make_niggli_fixture.py  (from the repository root)
"""

import math
import os
import random

import gemmi
import numpy as np
import spglib

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "data", "niggli", "reduced_cells.txt")

# Primitive basis vectors as fractions of the conventional axes, from the
# centring translations of each lattice letter (O: rhombohedral obverse on
# hexagonal axes, R: reverse). Any primitive basis will do: the Niggli cell of
# a lattice is unique.
PRIMITIVE = {
    "P": [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
    "A": [[1, 0, 0], [0, 0.5, -0.5], [0, 0.5, 0.5]],
    "B": [[0.5, 0, -0.5], [0, 1, 0], [0.5, 0, 0.5]],
    "C": [[0.5, -0.5, 0], [0.5, 0.5, 0], [0, 0, 1]],
    "I": [[-0.5, 0.5, 0.5], [0.5, -0.5, 0.5], [0.5, 0.5, -0.5]],
    "F": [[0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]],
    "O": [[2 / 3, 1 / 3, 1 / 3], [1 / 3, 2 / 3, 2 / 3], [0, 0, 1]],
    "R": [[1, 0, 0], [1 / 3, 2 / 3, 1 / 3], [2 / 3, 1 / 3, 2 / 3]],
}
GEMMI_CENTRING = {"P": "P", "A": "A", "B": "B", "C": "C", "I": "I", "F": "F", "O": "R"}


def lattice_rows(cell):
    """Cartesian basis vectors a, b, c as rows."""
    return np.array(gemmi.UnitCell(*cell).orth.mat.tolist()).T


def cell_of_rows(rows):
    a, b, c = (np.linalg.norm(v) for v in rows)

    def ang(u, v):
        return math.degrees(math.acos(max(-1.0, min(1.0, np.dot(u, v) / np.linalg.norm(u) / np.linalg.norm(v)))))

    return [a, b, c, ang(rows[1], rows[2]), ang(rows[0], rows[2]), ang(rows[0], rows[1])]


def metric_of_cell(p):
    a, b, c = p[:3]
    ca, cb, cg = (math.cos(math.radians(x)) for x in p[3:])
    return [a * a, b * b, c * c, b * c * ca, a * c * cb, a * b * cg]


def reduce_spglib(cell, lattice):
    prim = np.array(PRIMITIVE[lattice]) @ lattice_rows(cell)
    red = spglib.niggli_reduce(prim, eps=1e-5)
    assert red is not None
    return cell_of_rows(red)


def reduce_gemmi(cell, lattice):
    gv = gemmi.GruberVector(gemmi.UnitCell(*cell), GEMMI_CENTRING[lattice], True)
    gv.niggli_reduce(1e-9, 1000)
    return list(gv.cell_parameters())


def same_cell(p, q):
    return all(abs(x - y) < 1e-4 * max(1.0, x) for x, y in zip(p[:3], q[:3])) and all(
        abs(x - y) < 1e-3 for x, y in zip(p[3:], q[3:]))


def boundary_margin(red):
    """Smallest distance (A^2) of a reduced metric from a Niggli boundary."""
    A, B, C, D, E, F = metric_of_cell(red)
    return min(B - A, C - B, abs(D), abs(E), abs(F), B - 2 * abs(D), A - 2 * abs(E), A - 2 * abs(F),
               A + B + 2 * (D + E + F))


def random_cell(rng):
    while True:
        abc = [rng.uniform(3.0, 30.0) for _ in range(3)]
        ang = [rng.uniform(60.0, 120.0) for _ in range(3)]
        ca, cb, cg = (math.cos(math.radians(x)) for x in ang)
        if 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 0.05:
            return abc + ang


def random_unimodular(rng, steps, size, even=False):
    """A product of elementary integer matrices of determinant +1."""
    m = np.eye(3, dtype=int)
    for _ in range(steps):
        i, j = rng.sample(range(3), 2)
        e = np.eye(3, dtype=int)
        e[i, j] = rng.choice([k for k in range(-size, size + 1) if k and (k % 2 == 0 or not even)])
        m = e @ m
    assert round(np.linalg.det(m)) == 1
    return m


def transformed_cell(cell, m):
    return cell_of_rows(m @ lattice_rows(cell))


# Measured cells with the lattice letter of their files (tests/data/real).
REAL = [
    ("ga_al_pftb", "P", [10.5086, 20.9035, 20.5072, 90, 94.13, 90]),
    ("c22h16f6o3s", "P", [17.2012, 6.5879, 17.8587, 90, 98.492, 90]),
    ("ccdc677069", "C", [19.0547, 5.9001, 23.5604, 90, 94.4109, 90]),
    ("ylid", "P", [5.9541, 9.0263, 18.3688, 90, 90, 90]),
    ("me3snh", "P", [6.2620, 6.8220, 8.6400, 67.410, 80.920, 62.620]),
    ("b10f12", "I", [6.4118, 6.4118, 27.5508, 90, 90, 90]),
    ("oz167", "P", [7.28550, 12.39540, 16.47080, 98.32998, 90.80698, 99.24500]),
    ("fe_perchlorate", "O", [16.19300, 16.19300, 11.24210, 90, 90, 120]),
    ("fen4", "P", [2.4473, 3.4688, 3.5144, 105.22, 110.60, 91.39]),
    ("protein_301", "P", [79.336, 79.336, 37.797, 90, 90, 90]),
]

# Textbook cells: one per centring, special metrics, ties between edges.
TEXTBOOK = [
    # The worked example of Krivy & Gruber (1976), also in International Tables A.
    ("krivy_gruber_example", "P", [3.0, 5.196, 2.0, 103.55, 109.28, 134.53]),
    ("cubic_P", "P", [5.0, 5.0, 5.0, 90, 90, 90]),
    ("cubic_I", "I", [5.0, 5.0, 5.0, 90, 90, 90]),
    ("cubic_F", "F", [5.0, 5.0, 5.0, 90, 90, 90]),
    ("tetragonal_P_short_c", "P", [7.0, 7.0, 4.0, 90, 90, 90]),
    ("tetragonal_I", "I", [4.0, 4.0, 11.0, 90, 90, 90]),
    ("tetragonal_I_flat", "I", [9.0, 9.0, 5.0, 90, 90, 90]),
    ("orthorhombic_C", "C", [5.0, 8.0, 11.0, 90, 90, 90]),
    ("orthorhombic_A", "A", [11.0, 5.0, 8.0, 90, 90, 90]),
    ("orthorhombic_B", "B", [6.0, 13.0, 9.0, 90, 90, 90]),
    ("orthorhombic_I", "I", [5.0, 6.0, 7.0, 90, 90, 90]),
    ("orthorhombic_F", "F", [5.0, 7.0, 9.0, 90, 90, 90]),
    ("monoclinic_P", "P", [6.0, 9.0, 7.0, 90, 104.5, 90]),
    ("monoclinic_C", "C", [12.0, 7.0, 8.0, 90, 110.0, 90]),
    ("monoclinic_C_acute", "C", [12.0, 7.0, 8.0, 90, 80.0, 90]),
    ("monoclinic_I", "I", [8.0, 6.0, 9.0, 90, 95.0, 90]),
    ("hexagonal_P", "P", [6.0, 6.0, 9.0, 90, 90, 120]),
    ("hexagonal_P_c_short", "P", [6.0, 6.0, 3.0, 90, 90, 120]),
    ("rhombohedral_obverse", "O", [5.0, 5.0, 14.0, 90, 90, 120]),
    ("rhombohedral_obverse_flat", "O", [9.0, 9.0, 6.0, 90, 90, 120]),
    ("rhombohedral_reverse", "R", [5.0, 5.0, 14.0, 90, 90, 120]),
    ("rhombohedral_axes", "P", [6.0, 6.0, 6.0, 75.0, 75.0, 75.0]),
    ("rhombohedral_axes_obtuse", "P", [6.0, 6.0, 6.0, 100.0, 100.0, 100.0]),
    ("equal_ab_tie", "P", [5.0, 5.0, 8.0, 80.0, 100.0, 95.0]),
    ("equal_bc_tie", "P", [4.0, 6.0, 6.0, 97.0, 85.0, 80.0]),
    ("equal_abc_tie", "P", [6.0, 6.0, 6.0, 70.0, 80.0, 85.0]),
    ("obtuse_all", "P", [4.5, 5.5, 6.5, 100.0, 105.0, 110.0]),
    ("mixed_signs", "P", [4.5, 5.5, 6.5, 80.0, 105.0, 95.0]),
]


def main():
    rng = random.Random(20240611)
    cases = []
    for name, lat, cell in REAL + TEXTBOOK:
        cases.append((name, lat, cell))

    # Random triclinic cells: kept only when their reduced metric is clear of
    # every boundary, where a tolerance could choose between two settings.
    base = []
    while len(base) < 12:
        cell = random_cell(rng)
        red = reduce_spglib(cell, "P")
        if boundary_margin(red) > 0.5:
            base.append(cell)
            cases.append((f"random_{len(base)}", "P", cell))

    # Non-reduced settings: random unimodular matrices applied to random and
    # measured primitive cells. The reduced cell must not change.
    settings = base[:6] + [c for n, lat, c in REAL if lat == "P"][:6] + [TEXTBOOK[0][2]]
    for k, cell in enumerate(settings, 1):
        m = random_unimodular(rng, 4, 2)
        cases.append((f"unimodular_{k}", "P", transformed_cell(cell, m)))
    # Centred cells in skewed settings: a unimodular matrix congruent to the
    # identity modulo 2 maps every half-integral centring translation onto
    # itself, so the cell keeps its centring letter.
    for k, (lat, cell) in enumerate([("C", REAL[2][2]), ("I", [5.0, 6.0, 7.0, 90, 90, 90]),
                                     ("F", [5.0, 7.0, 9.0, 90, 90, 90]),
                                     ("A", [11.0, 5.0, 8.0, 90, 90, 90])], 1):
        m = random_unimodular(rng, 3, 2, even=True)
        cases.append((f"unimodular_{lat}_{k}", lat, transformed_cell(cell, m)))
    # A long, thin setting that needs many more than fifty reduction steps.
    m = np.array([[1, 0, 0], [0, 1, 0], [25, 20, 1]])
    cases.append(("long_setting", "P", transformed_cell(base[0], m)))
    m = np.array([[1, 0, 0], [13, 1, 0], [17, 11, 1]])
    cases.append(("long_setting_2", "P", transformed_cell(REAL[4][2], m)))

    lines = [
        "# Niggli-reduced cells, written by tools/make_niggli_fixture.py; do not edit.",
        "# Expected values: spglib niggli_reduce, checked against gemmi GruberVector.",
        "# name lattice  a b c alpha beta gamma  ->  reduced a b c alpha beta gamma",
    ]
    for name, lat, cell in cases:
        red = reduce_spglib(cell, lat)
        if lat in GEMMI_CENTRING:
            other = reduce_gemmi(cell, lat)
            if not same_cell(red, other):
                raise SystemExit(f"{name}: spglib {red} and gemmi {other} disagree")
        fields = " ".join(f"{x:.6f}" for x in cell)
        expect = " ".join(f"{x:.6f}" for x in red)
        lines.append(f"{name} {lat}  {fields}  {expect}")
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(cases)} cases written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
