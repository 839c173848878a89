#!/usr/bin/python3
"""Writes tests/data/lepage/bravais_lattices.txt: one lattice of each of the
14 Bravais types, given as a primitive cell in a random non-reduced setting,
exactly and slightly strained, with the Bravais type, the volume of the
conventional cell and the lattice's point-group rotations as spglib finds
them.

The strained cell keeps the index relation of the exact one, so intensities
that obey the exact lattice's symmetry stay pseudo-symmetric within the strain.
spglib must find the same Bravais type for the strained cell at a loose
tolerance and a lower one at a tight tolerance, so every strain is real and
small; and the exact cell must show no higher symmetry even at a generous
tolerance, so that the expected type is not a near miss of a higher one.

Run with Debian's python3-spglib and python3-numpy:
    /usr/bin/python3 tools/make_lepage_fixture.py > tests/data/lepage/bravais_lattices.txt
"""

import math
import sys

import numpy as np
import spglib

# name, centring, conventional a b c alpha beta gamma (generic values, so that
# no lattice has more metric symmetry than its type).
LATTICES = [
    ("aP", "P", (5.13, 6.37, 7.91, 78.3, 83.6, 71.2)),
    ("mP", "P", (5.31, 7.12, 8.94, 90, 104.3, 90)),
    ("mC", "C", (9.73, 5.92, 7.36, 90, 112.4, 90)),
    ("oP", "P", (4.93, 6.41, 8.22, 90, 90, 90)),
    ("oC", "C", (5.62, 9.14, 7.43, 90, 90, 90)),
    ("oI", "I", (5.21, 6.93, 8.71, 90, 90, 90)),
    ("oF", "F", (5.83, 7.72, 9.61, 90, 90, 90)),
    ("tP", "P", (6.22, 6.22, 9.13, 90, 90, 90)),
    ("tI", "I", (5.41, 5.41, 11.32, 90, 90, 90)),
    ("hR", "R", (7.43, 7.43, 14.2, 90, 90, 120)),
    ("hP", "P", (6.71, 6.71, 5.12, 90, 90, 120)),
    ("cP", "P", (5.52, 5.52, 5.52, 90, 90, 90)),
    ("cI", "I", (6.13, 6.13, 6.13, 90, 90, 90)),
    ("cF", "F", (8.34, 8.34, 8.34, 90, 90, 90)),
]

# Primitive axes as rows in terms of the conventional axes (R: obverse
# rhombohedral cell on hexagonal axes).
PRIMITIVE = {
    "P": np.eye(3),
    "C": np.array([[0.5, -0.5, 0], [0.5, 0.5, 0], [0, 0, 1]]),
    "I": np.array([[-0.5, 0.5, 0.5], [0.5, -0.5, 0.5], [0.5, 0.5, -0.5]]),
    "F": np.array([[0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]]),
    "R": np.array([[2, 1, 1], [-1, 1, 1], [-1, -2, 1]]) / 3.0,
}

# Lattice class code of the program for a Bravais type, and the centring of
# the highest option the search gives it (base-centred orthorhombic cells are
# always set C-centred, rhombohedral ones on obverse hexagonal axes).
CLASS = {"aP": (1, "P"), "mP": (2, "P"), "mC": (3, "C"), "oP": (4, "P"), "oC": (7, "C"), "oI": (8, "I"),
         "oF": (9, "F"), "tP": (10, "P"), "tI": (11, "I"), "hR": (13, "O"), "hP": (13, "P"),
         "cP": (14, "P"), "cI": (15, "I"), "cF": (16, "F")}


def basis(cell):
    a, b, c, al, be, ga = cell
    al, be, ga = (math.radians(x) for x in (al, be, ga))
    ax = np.array([a, 0, 0])
    bx = np.array([b * math.cos(ga), b * math.sin(ga), 0])
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    cz = math.sqrt(c * c - cx * cx - cy * cy)
    return np.array([ax, bx, [cx, cy, cz]])


def cell_of(rows):
    lengths = [np.linalg.norm(r) for r in rows]
    def ang(i, j):
        return math.degrees(math.acos(np.dot(rows[i], rows[j]) / (lengths[i] * lengths[j])))
    return lengths + [ang(1, 2), ang(0, 2), ang(0, 1)]


def bravais(rows, symprec):
    data = spglib.get_symmetry_dataset((rows, [[0, 0, 0]], [1]), symprec=symprec)
    number, letter = data['number'], data['international'][0]
    if number <= 2:
        family = "a"
    elif number <= 15:
        family = "m"
    elif number <= 74:
        family = "o"
    elif number <= 142:
        family = "t"
    elif number <= 194:
        family = "h"
    else:
        family = "c"
    if family == "m" and letter != "P":
        letter = "C"
    if family == "o" and letter in "AB":
        letter = "C"
    return family + letter, data


def unimodular(rng):
    """A random integer matrix of determinant +1 that skews the cell."""
    while True:
        m = np.eye(3, dtype=int)
        for _ in range(4):
            i, j = rng.choice(3, size=2, replace=False)
            e = np.eye(3, dtype=int)
            e[i, j] = rng.choice([-2, -1, 1, 2])
            m = e @ m
        if round(np.linalg.det(m)) == 1 and np.abs(m).max() <= 3:
            return m


def main():
    rng = np.random.default_rng(20240611)
    out = sys.stdout
    out.write("# Bravais lattices in random non-reduced primitive settings, exact and strained.\n"
              "# Written by tools/make_lepage_fixture.py from spglib's symmetry analysis.\n"
              "# lattice <type> <class> <centring> : expected highest lattice option\n"
              "# exact / strained <a b c alpha beta gamma> <volume of the conventional cell>\n"
              "# rotations <n>, then n rows of 9 integers: the lattice's point group on the\n"
              "#   given axes, acting on fractional coordinates as column vectors\n")
    for name, centring, conventional in LATTICES:
        prim = PRIMITIVE[centring] @ basis(conventional)
        for _ in range(100):
            u = unimodular(rng)
            original = u @ prim
            reduced = spglib.niggli_reduce(original)
            if sum(np.linalg.norm(original, axis=1)) > 1.3 * sum(np.linalg.norm(reduced, axis=1)):
                break
        else:
            raise SystemExit(name + ": no non-reduced setting found")
        found, data = bravais(original, 1e-5)
        if found != name:
            raise SystemExit(f"{name}: spglib finds {found}")
        # No higher symmetry within a generous tolerance either (a rhombohedral
        # cell with an angle near 60 degrees would pass for cubic F).
        found, _ = bravais(original, 0.25)
        if found != name:
            raise SystemExit(f"{name}: spglib finds {found} at a loose tolerance")
        ratio = abs(np.linalg.det(data['std_lattice'])) / abs(np.linalg.det(original))

        while True:
            strain = rng.uniform(-0.004, 0.004, size=(3, 3))
            strained = original @ (np.eye(3) + (strain + strain.T) / 2)
            loose, _ = bravais(strained, 0.1)
            tight, _ = bravais(strained, 1e-5)
            if loose == name and (tight != name or name == "aP"):
                break
        lattice_class, letter = CLASS[name]
        out.write(f"lattice {name} {lattice_class} {letter}\n")
        for word, rows in (("exact", original), ("strained", strained)):
            volume = abs(np.linalg.det(rows)) * ratio
            out.write(word + " " + " ".join(f"{x:.7f}" for x in cell_of(rows)) + f" {volume:.4f}\n")
        out.write(f"rotations {len(data['rotations'])}\n")
        for r in data['rotations']:
            out.write(" ".join(str(int(x)) for x in r.flatten()) + "\n")


if __name__ == "__main__":
    main()
