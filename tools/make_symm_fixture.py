#!/usr/bin/python3
"""Writes the reference groups that tests/test_solution_files.cpp compares the
LATT and SYMM lines of the instruction file with, from python3-gemmi:

    /usr/bin/python3 tools/make_symm_fixture.py tests/data/solution_files/groups.txt

One line per entry of the space-group table:

    <entry> <symbol> | <operators> | <centring vectors>

operators: gemmi's symmetry operators of the group, each as nine rotation
elements (row by row) and three translations in 1/24, separated by ";";
centring vectors: three translations in 1/24 each, separated by ";". The whole
group is every operator combined with every centring vector, modulo whole
translations. Groups are looked up by symbol as the table's own fixture tool
does (inversion centre at the origin, rhombohedral groups on the axes the entry
names).
"""

import os
import sys

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_space_group_fixtures import group_of  # noqa: E402  the symbol-to-group lookup


def main():
    out_path = sys.argv[1]
    lines = ['# entry symbol | operators (rotation row by row, translation in 1/24) | centring (1/24)']
    with open(os.path.join(HERE, 'space_group_symbols.txt')) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            n, sym, axes = line.split()
            ops = group_of(sym, axes).operations()
            sym_ops = []
            for op in ops.sym_ops:
                rot = [v // gemmi.Op.DEN for row in op.rot for v in row]
                tran = [v % gemmi.Op.DEN for v in op.tran]
                sym_ops.append(' '.join(str(v) for v in rot + tran))
            cen = [' '.join(str(v % gemmi.Op.DEN) for v in c) for c in ops.cen_ops]
            lines.append(f'{n} {sym} | ' + ';'.join(sym_ops) + ' | ' + ';'.join(cen))
    with open(out_path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
