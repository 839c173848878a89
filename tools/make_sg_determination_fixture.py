#!/usr/bin/python3
"""Writes the random structures that tests/test_space_group_determination.cpp
turns into synthetic data, from python3-gemmi alone:

    /usr/bin/python3 tools/make_sg_determination_fixture.py \
        tests/data/space_group_determination/random_structures.txt

For every case: the space group by gemmi's name, the entry of tarvo's
space-group table that names the same group in the same setting, the lattice
class and centring letter the determination should arrive at, a cell of the
right shape, the resolution limit, and the permutation that takes the
standard indices to the indices the data are written on. Then every operator
of the group as gemmi lists it (centring translations and, for a
centrosymmetric group, the inversion included): rotation row by row and the
translation in 1/24. Then the atoms, at random general positions drawn from a
fixed seed.

The structure factors are summed in the test itself, so that nothing of
tarvo's own symmetry code enters the data it is tested on.
"""

import math
import os
import random
import sys

import gemmi

IDENTITY = (1, 0, 0, 0, 1, 0, 0, 0, 1)
CYCLIC = (0, 0, 1, 1, 0, 0, 0, 1, 0)  # data axes c, a, b of the standard cell
CYCLIC2 = (0, 1, 0, 0, 0, 1, 1, 0, 0)  # data axes b, c, a
SWAP_AC = (0, 0, 1, 0, -1, 0, 1, 0, 0)  # data axes c, -b, a
SWAP_AB = (0, 1, 0, 1, 0, 0, 0, 0, -1)  # data axes b, a, -c

CELLS = {
    'aP': (7.1, 8.3, 9.7, 78.3, 84.6, 69.9),
    'm': (9.1, 11.3, 13.7, 90.0, 104.2, 90.0),
    'o': (9.3, 11.7, 13.1, 90.0, 90.0, 90.0),
    't': (10.3, 10.3, 14.9, 90.0, 90.0, 90.0),
    'h': (11.2, 11.2, 15.3, 90.0, 90.0, 120.0),
    'rh': (9.4, 9.4, 9.4, 72.5, 72.5, 72.5),
    'c': (12.4, 12.4, 12.4, 90.0, 90.0, 90.0),
}

# gemmi name, tarvo entry, expected lattice class and centring, cell shape,
# permutation (data indices = permutation x standard indices).
CASES = [
    ('P 1', 2, 1, 'P', 'aP', IDENTITY),
    ('P -1', 1, 1, 'P', 'aP', IDENTITY),
    ('P 1 2 1', 3, 2, 'P', 'm', IDENTITY),
    ('P 1 21 1', 6, 2, 'P', 'm', IDENTITY),
    ('P 1 m 1', 5, 2, 'P', 'm', IDENTITY),
    ('P 1 c 1', 10, 2, 'P', 'm', IDENTITY),
    ('P 1 21/m 1', 7, 2, 'P', 'm', IDENTITY),
    ('P 1 2/c 1', 8, 2, 'P', 'm', IDENTITY),
    ('P 1 21/c 1', 12, 2, 'P', 'm', IDENTITY),
    ('P 1 21/n 1', 13, 2, 'P', 'm', IDENTITY),
    ('C 1 2 1', 14, 3, 'C', 'm', IDENTITY),
    ('C 1 m 1', 16, 3, 'C', 'm', IDENTITY),
    ('C 1 c 1', 18, 3, 'C', 'm', IDENTITY),
    ('C 1 2/m 1', 15, 3, 'C', 'm', IDENTITY),
    ('C 1 2/c 1', 17, 3, 'C', 'm', IDENTITY),
    ('P 2 2 2', 24, 4, 'P', 'o', IDENTITY),
    ('P 21 21 2', 28, 4, 'P', 'o', IDENTITY),
    ('P 21 21 21', 29, 4, 'P', 'o', IDENTITY),
    ('P m n 21', 45, 4, 'P', 'o', IDENTITY),
    ('P c a 21', 49, 4, 'P', 'o', IDENTITY),
    ('P n a 21', 53, 4, 'P', 'o', IDENTITY),
    ('P n m a', 54, 4, 'P', 'o', IDENTITY),
    ('P c c n', 77, 4, 'P', 'o', IDENTITY),
    ('P b c n', 78, 4, 'P', 'o', IDENTITY),
    ('P b c a', 79, 4, 'P', 'o', IDENTITY),
    ('A b a 2', 67, 5, 'A', 'o', IDENTITY),
    ('C 2 2 21', 30, 7, 'C', 'o', IDENTITY),
    ('C m c 21', 59, 7, 'C', 'o', IDENTITY),
    ('C m c m', 60, 7, 'C', 'o', IDENTITY),
    ('C m c a', 66, 7, 'C', 'o', IDENTITY),
    ('I 21 21 21', 39, 8, 'I', 'o', IDENTITY),
    ('I b a 2', 71, 8, 'I', 'o', IDENTITY),
    ('I b a m', 72, 8, 'I', 'o', IDENTITY),
    ('I b c a', 82, 8, 'I', 'o', IDENTITY),
    ('F d d 2', 68, 9, 'F', 'o', IDENTITY),
    ('F d d d:2', 81, 9, 'F', 'o', IDENTITY),
    ('P -4', 83, 10, 'P', 't', IDENTITY),
    ('P 41', 88, 10, 'P', 't', IDENTITY),
    ('P 4/n:2', 90, 10, 'P', 't', IDENTITY),
    ('P 42/n:2', 91, 10, 'P', 't', IDENTITY),
    ('P -4 21 c', 113, 10, 'P', 't', IDENTITY),
    ('P 41 21 2', 108, 10, 'P', 't', IDENTITY),
    ('P 4 b m', 116, 10, 'P', 't', IDENTITY),
    ('P 4/n c c:2', 134, 10, 'P', 't', IDENTITY),
    ('I -4', 92, 11, 'I', 't', IDENTITY),
    ('I 41', 95, 11, 'I', 't', IDENTITY),
    ('I 41/a:2', 96, 11, 'I', 't', IDENTITY),
    ('I -4 2 d', 143, 11, 'I', 't', IDENTITY),
    ('I 4 c m', 146, 11, 'I', 't', IDENTITY),
    ('I 41/a m d:2', 149, 11, 'I', 't', IDENTITY),
    ('R -3:R', 156, 12, 'P', 'rh', IDENTITY),
    ('R 3 2:R', 169, 12, 'P', 'rh', IDENTITY),
    ('R 3 c:R', 173, 12, 'P', 'rh', IDENTITY),
    ('R -3 c:R', 175, 12, 'P', 'rh', IDENTITY),
    ('P -3', 151, 13, 'P', 'h', IDENTITY),
    ('P 31', 153, 13, 'P', 'h', IDENTITY),
    ('P -3 m 1', 159, 13, 'P', 'h', IDENTITY),
    ('P 31 2 1', 162, 13, 'P', 'h', IDENTITY),
    ('P 3 c 1', 165, 13, 'P', 'h', IDENTITY),
    ('P -3 1 c', 181, 13, 'P', 'h', IDENTITY),
    ('P -6', 183, 13, 'P', 'h', IDENTITY),
    ('P 63/m', 186, 13, 'P', 'h', IDENTITY),
    ('P 63', 187, 13, 'P', 'h', IDENTITY),
    ('P 61', 190, 13, 'P', 'h', IDENTITY),
    ('P 61 2 2', 200, 13, 'P', 'h', IDENTITY),
    ('P 63 m c', 202, 13, 'P', 'h', IDENTITY),
    ('P 63/m m c', 203, 13, 'P', 'h', IDENTITY),
    ('P -6 c 2', 207, 13, 'P', 'h', IDENTITY),
    ('R -3:H', 155, 13, 'O', 'h', IDENTITY),
    ('R 3:H', 157, 13, 'O', 'h', IDENTITY),
    ('R 3 2:H', 168, 13, 'O', 'h', IDENTITY),
    ('R 3 c:H', 172, 13, 'O', 'h', IDENTITY),
    ('R -3 c:H', 174, 13, 'O', 'h', IDENTITY),
    ('P 21 3', 212, 14, 'P', 'c', IDENTITY),
    ('P a -3', 213, 14, 'P', 'c', IDENTITY),
    ('P 43 3 2', 227, 14, 'P', 'c', IDENTITY),
    ('P -4 3 n', 228, 14, 'P', 'c', IDENTITY),
    ('P n -3 n:2', 231, 14, 'P', 'c', IDENTITY),
    ('I 21 3', 217, 15, 'I', 'c', IDENTITY),
    ('I a -3', 218, 15, 'I', 'c', IDENTITY),
    ('I -4 3 d', 236, 15, 'I', 'c', IDENTITY),
    ('I a -3 d', 237, 15, 'I', 'c', IDENTITY),
    ('F d -3:2', 221, 16, 'F', 'c', IDENTITY),
    ('F -4 3 m', 238, 16, 'F', 'c', IDENTITY),
    ('F 41 3 2', 241, 16, 'F', 'c', IDENTITY),
    ('F d -3 m:2', 244, 16, 'F', 'c', IDENTITY),
    # The same groups on other axes: the determination must find the setting
    # and turn the cell back to the standard one.
    ('P n a 21', 53, 4, 'P', 'o', CYCLIC),
    ('P n m a', 54, 4, 'P', 'o', CYCLIC2),
    ('P c a 21', 49, 4, 'P', 'o', SWAP_AB),
    ('P 1 21/c 1', 12, 2, 'P', 'm', SWAP_AC),
    ('C m c 21', 59, 5, 'A', 'o', CYCLIC),
    ('C 2 2 21', 30, 6, 'B', 'o', CYCLIC2),
]

# Reflections wanted in the full sphere of each data set.
REFLECTIONS = 5000


def metric(cell):
    a, b, c, al, be, ga = cell
    ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
    return [[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]]


def transformed_cell(cell, p):
    """The cell whose axes are the rows of p in the given cell."""
    g = metric(cell)
    rows = [p[0:3], p[3:6], p[6:9]]
    gp = [[sum(rows[i][u] * g[u][v] * rows[j][v] for u in range(3) for v in range(3)) for j in range(3)]
          for i in range(3)]
    lengths = [math.sqrt(gp[i][i]) for i in range(3)]

    def angle(i, j):
        return math.degrees(math.acos(gp[i][j] / (lengths[i] * lengths[j])))

    return lengths + [angle(1, 2), angle(0, 2), angle(0, 1)]


def volume(cell):
    g = metric(cell)
    det = (g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
           g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]))
    return math.sqrt(det)


def main():
    out = sys.argv[1]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    lines = [
        '# Random structures for the space-group determination tests, written by',
        '# tools/make_sg_determination_fixture.py from python3-gemmi ' + gemmi.__version__ + '.',
        '# case NAME entry N it N class N lattice L; cell (standard); data_cell; dmin;',
        '# perm (data indices = perm x standard indices, row by row); op: rotation row',
        '# by row and translation in 1/24, every operator of the group; atom x y z.',
    ]
    for number, (name, entry, lattice_class, centring, shape, perm) in enumerate(CASES, start=1):
        sg = gemmi.find_spacegroup_by_name(name)
        if sg is None:
            sys.exit('gemmi does not know ' + name)
        ops = list(sg.operations())
        cell = CELLS[shape]
        dmin = (4.18879 * volume(cell) / REFLECTIONS) ** (1.0 / 3.0)
        rng = random.Random(7919 * number + 17)
        n_atoms = max(4, min(12, 96 // len(ops) + 3))
        lines.append('case %s entry %d it %d class %d lattice %s' %
                     (name.replace(' ', '_'), entry, sg.number, lattice_class, centring))
        lines.append('cell ' + ' '.join('%.4f' % v for v in cell))
        lines.append('data_cell ' + ' '.join('%.4f' % v for v in transformed_cell(cell, perm)))
        lines.append('dmin %.4f' % dmin)
        lines.append('perm ' + ' '.join(str(v) for v in perm))
        for op in ops:
            rot = [v // gemmi.Op.DEN for row in op.rot for v in row]
            tran = [v % gemmi.Op.DEN for v in op.tran]
            lines.append('op ' + ' '.join(str(v) for v in rot + tran))
        for _ in range(n_atoms):
            lines.append('atom %.5f %.5f %.5f' % (rng.random(), rng.random(), rng.random()))
        lines.append('end')
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
