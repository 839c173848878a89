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

Last, special lattices (hP, hR, tI, cF, oC, mC) in random non-reduced
settings typed to 4 decimals, as a user would enter them. Their rounding puts
the metric a little off the boundaries, so spglib reduces them with a
tolerance, and the result must be the Niggli cell of the unrounded lattice,
itself checked against gemmi.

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


def reduce_spglib(cell, lattice, eps=1e-5):
    prim = np.array(PRIMITIVE[lattice]) @ lattice_rows(cell)
    red = spglib.niggli_reduce(prim, eps=eps)
    assert red is not None
    return cell_of_rows(red)


def reduce_gemmi(cell, lattice):
    gv = gemmi.GruberVector(gemmi.UnitCell(*cell), GEMMI_CENTRING[lattice], True)
    gv.niggli_reduce(1e-9, 1000)
    return list(gv.cell_parameters())


def same_cell(p, q, degrees=1e-3):
    return all(abs(x - y) < 1e-4 * max(1.0, x) for x, y in zip(p[:3], q[:3])) and all(
        abs(x - y) < degrees for x, y in zip(p[3:], q[3:]))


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

# Special lattices, each with a conventional cell and its centring letter:
# their Niggli cells lie on the boundaries (equal edges, right angles, 60 or
# 120 degrees), where a reduction that decides ties without its tolerance
# goes round in circles.
SPECIAL = [
    ("hP", "P", [16.1929, 16.1929, 11.2421, 90, 90, 120]),  # fe_perchlorate's axes as a primitive cell
    ("hP", "P", [4.9134, 4.9134, 5.4052, 90, 90, 120]),
    ("hR", "O", [16.193, 16.193, 11.2421, 90, 90, 120]),  # fe_perchlorate
    ("hR", "O", [4.9896, 4.9896, 17.061, 90, 90, 120]),
    ("tI", "I", [6.4118, 6.4118, 27.5508, 90, 90, 90]),  # b10f12
    ("tI", "I", [9.3412, 9.3412, 5.1277, 90, 90, 90]),
    ("cF", "F", [5.4309, 5.4309, 5.4309, 90, 90, 90]),
    ("cF", "F", [11.8471, 11.8471, 11.8471, 90, 90, 90]),
    ("oC", "C", [5.0, 8.0, 11.0, 90, 90, 90]),
    ("oC", "C", [7.1412, 10.2187, 13.5671, 90, 90, 90]),
    ("mC", "C", [19.0547, 5.9001, 23.5604, 90, 94.4109, 90]),  # ccdc677069
    ("mC", "C", [12.0, 7.0, 8.0, 90, 110.0, 90]),
]
SETTINGS_PER_LATTICE = 4
# A setting of the first hexagonal cell above as a user typed it: deciding
# ties without the tolerance goes round in circles on it.
TYPED_EXAMPLE = [42.8427, 30.2163, 11.2421, 68.1576, 90.0000, 155.7114]
# Tolerance (A^2, on A, B, C and on twice the cross terms, as spglib takes it) of the expected reduction of typed cells. Rounding the parameters
# to 4 decimals moves the metric a little off the special one, and a reduction
# whose tolerance has grown to 0.01 or 0.02 must see through that to the
# special setting. A setting rounded too coarsely for that (its reduced cell
# changes within SPECIAL_EPS_RANGE, or is not the lattice's own Niggli cell)
# is no longer special and is drawn again.
SPECIAL_EPS = 0.01
SPECIAL_EPS_RANGE = (0.003, 0.03)


def reduce_typed(typed, exact):
    """The Niggli cell of a typed cell, or None when the tolerance decides it
    or it is not the Niggli cell `exact` of the unrounded lattice."""
    cells = [reduce_spglib(typed, "P", eps) for eps in (SPECIAL_EPS,) + SPECIAL_EPS_RANGE]
    if all(same_cell(cells[0], c, degrees=0.01) for c in cells[1:] + [exact]):
        return cells[0]
    return None


def special_cases():
    """Random non-reduced settings of the special lattices' primitive cells,
    as a user would type them (each parameter rounded to 4 decimals), with
    their reduced cells."""
    rng = random.Random(20250113)
    cases = []
    count = {}
    for symbol, lattice, cell in SPECIAL:
        exact = reduce_spglib(cell, lattice, 1e-6)
        other = reduce_gemmi(cell, lattice)
        if not same_cell(exact, other):
            raise SystemExit(f"{symbol} {cell}: spglib {exact} and gemmi {other} disagree")
        if not cases:
            red = reduce_typed(TYPED_EXAMPLE, exact)
            if red is None:
                raise SystemExit("the typed example does not reduce to its lattice's Niggli cell")
            cases.append(("special_hP_example", "P", TYPED_EXAMPLE, red))
        rows = np.array(PRIMITIVE[lattice]) @ lattice_rows(cell)
        for _ in range(SETTINGS_PER_LATTICE):
            while True:
                typed = [round(x, 4) for x in cell_of_rows(random_unimodular(rng, 3, 2) @ rows)]
                red = reduce_typed(typed, exact)
                # Drawn again: rounded too coarsely, already reduced, or
                # longer than anyone would type.
                if red is not None and not same_cell(typed, red) and max(typed[:3]) < 8 * max(red[:3]):
                    break
            count[symbol] = count.get(symbol, 0) + 1
            cases.append((f"special_{symbol}_{count[symbol]}", "P", typed, red))
    return cases


def fixture_line(name, lattice, cell, reduced):
    fields = " ".join(f"{x:.6f}" for x in cell)
    expect = " ".join(f"{x:.6f}" for x in reduced)
    return f"{name} {lattice}  {fields}  {expect}"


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
        lines.append(fixture_line(name, lat, cell, red))
    for name, lat, cell, red in special_cases():
        lines.append(fixture_line(name, lat, cell, red))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(lines) - 3} cases written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
