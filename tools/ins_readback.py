#!/usr/bin/python3
"""Reads an instruction file back with cctbx, as a check of the CELL, LATT and
SYMM lines written for it.

    ins_readback.py FILE SYMBOL

Writes:
    cell a b c alpha beta gamma      the cell cctbx reads
    same 0|1                         whether the group read equals the group
                                     of SYMBOL (a Hermann-Mauguin symbol)
"""

import sys

from cctbx import sgtbx
from iotbx.shelx import crystal_symmetry_from_ins


def main():
    cs = crystal_symmetry_from_ins.extract_from(sys.argv[1])
    print("cell " + " ".join("%.5f" % p for p in cs.unit_cell().parameters()))
    expected = sgtbx.space_group_info(symbol=sys.argv[2]).group()
    print("same %d" % (1 if cs.space_group() == expected else 0))


if __name__ == "__main__":
    main()
