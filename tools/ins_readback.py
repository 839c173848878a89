#!/usr/bin/python3
"""Reads the CELL, LATT and SYMM lines of an instruction file back with
cctbx's symmetry objects, as a check of what was written for them.

    ins_readback.py FILE SYMBOL

Writes:
    cell a b c alpha beta gamma      the cell as read
    zerr z                           the Z of the ZERR line, as a number
    same 0|1                         whether the group read equals the group
                                     of SYMBOL (a Hermann-Mauguin symbol)
"""

import sys

from cctbx import sgtbx, uctbx

# Centring translations of LATT 1..7: P, I, R (obverse), F, A, B, C.
CENTRING = {
    1: [],
    2: [(6, 6, 6)],
    3: [(8, 4, 4), (4, 8, 8)],
    4: [(0, 6, 6), (6, 0, 6), (6, 6, 0)],
    5: [(0, 6, 6)],
    6: [(6, 0, 6)],
    7: [(6, 6, 0)],
}


def main():
    cell = None
    z = None
    latt = 1
    group = sgtbx.space_group()
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            key = words[0].upper()
            if key == "CELL":
                cell = uctbx.unit_cell([float(x) for x in words[2:8]])
            elif key == "ZERR":
                z = float(words[1])
            elif key == "LATT":
                latt = int(words[1])
            elif key == "SYMM":
                group.expand_smx(sgtbx.rt_mx(line.split(None, 1)[1].strip().lower()))
    for t in CENTRING[abs(latt)]:
        group.expand_ltr(sgtbx.tr_vec(t, 12))
    if latt > 0:
        group.expand_inv(sgtbx.tr_vec((0, 0, 0), 12))
    print("cell " + " ".join("%.5f" % p for p in cell.parameters()))
    if z is not None:
        print("zerr %.2f" % z)
    expected = sgtbx.space_group_info(symbol=sys.argv[2]).group()
    print("same %d" % (1 if group == expected else 0))


if __name__ == "__main__":
    main()
