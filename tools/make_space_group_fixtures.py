#!/usr/bin/python3
"""Writes the reference lists that tests/test_space_group_table.cpp checks the
space-group table against, from python3-gemmi alone:

    /usr/bin/python3 tools/make_space_group_fixtures.py tests/data/space_groups

groups.tsv     per entry: number, printed symbol, International Tables number,
               group order (all operators modulo whole translations, centring
               and inversion included), centrosymmetric (0/1), proper
               rotations only (0/1)
operators.txt  per entry: a line "entry N", the operators of gemmi's list
               (rotation row by row, then the translation in 1/24), one per
               "op" line, and the centring vectors, one per "cen" line

The symbol of each entry is looked up by name in gemmi's own table; a
centrosymmetric group is taken with its inversion centre at the origin (origin
choice 2 where there are two), a rhombohedral one on the axes its entry says.
"""

import os
import sys

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))


def gemmi_name(sym):
    """'P4(2)/mbc' -> 'P 42/m b c'; 'P2(1)2(1)2' -> 'P 21 21 2'."""
    lattice, rest = sym[0], sym[1:]
    parts, i = [], 0
    while i < len(rest):
        if rest[i] == '-':
            tok, i = rest[i:i + 2], i + 2
        elif i + 1 < len(rest) and rest[i + 1] == '(':
            tok, i = rest[i] + rest[i + 2], i + 4
        elif rest[i] == '/':
            parts[-1] += '/'
            i += 1
            continue
        else:
            tok, i = rest[i], i + 1
        if parts and parts[-1].endswith('/'):
            parts[-1] += tok
        else:
            parts.append(tok)
    return lattice + ' ' + ' '.join(parts)


def group_of(sym, axes):
    name = gemmi_name(sym)
    if axes == 'hex':
        name += ':H'
    elif axes == 'rh':
        name += ':R'
    sg = gemmi.find_spacegroup_by_name(name)
    if sg is None:
        sys.exit(f'gemmi does not know {sym} ({name})')
    if sg.xhm().endswith(':1'):
        sg = gemmi.find_spacegroup_by_name(sg.xhm()[:-2] + ':2')
    return sg


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    groups = ['# entry\tsymbol\tit_number\torder\tcentrosymmetric\tproper_only']
    ops_lines = ['# Operators of each entry, from python3-gemmi: op = rotation row by row and',
                 '# translation in 1/24; cen = centring vector in 1/24.']
    with open(os.path.join(HERE, 'space_group_symbols.txt')) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            n, sym, axes = line.split()
            sg = group_of(sym, axes)
            ops = sg.operations()
            all_ops = list(ops)
            proper = all(op.det_rot() > 0 for op in all_ops)
            centro = ops.is_centrosymmetric()
            if centro and gemmi.Op('-x,-y,-z') not in all_ops:
                sys.exit(f'{sym}: the inversion centre is not at the origin')
            groups.append(f'{n}\t{sym}\t{sg.number}\t{len(all_ops)}\t{int(centro)}\t{int(proper)}')
            ops_lines.append(f'entry {n}')
            for op in ops.sym_ops:
                rot = [v // gemmi.Op.DEN for row in op.rot for v in row]
                tran = [v % gemmi.Op.DEN for v in op.tran]
                ops_lines.append('op ' + ' '.join(str(v) for v in rot + tran))
            for c in ops.cen_ops:
                ops_lines.append('cen ' + ' '.join(str(v % gemmi.Op.DEN) for v in c))
    with open(os.path.join(out_dir, 'groups.tsv'), 'w') as f:
        f.write('\n'.join(groups) + '\n')
    with open(os.path.join(out_dir, 'operators.txt'), 'w') as f:
        f.write('\n'.join(ops_lines) + '\n')


if __name__ == '__main__':
    main()
