#!/usr/bin/python3
"""Reflection CIFs as gemmi's CIF parser (python3-gemmi) sees them.

usage: cif_reflections_reference.py loop FILE
       cif_reflections_reference.py embedded FILE
       cif_reflections_reference.py records FILE

Both print "cell" and the six cell values of the (sole) block, as numbers
without their standard uncertainties, then one line per reflection.

loop: the _refln_ loop, one line "h k l Fc2 Fo2 sigma" per row with the
      values of _refln_F_squared_calc, _refln_F_squared_meas and
      _refln_F_squared_sigma.
embedded: the HKLF 4 records in the text field of _tambro_hkl_file, one
      line "h k l I sigma" per record up to the 0 0 0 record, the fields cut
      from their fixed columns (3I4, 2F8.2).
"""
import sys

import gemmi

CELL = ["_cell_length_a", "_cell_length_b", "_cell_length_c",
        "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"]


def print_cell(block):
    print("cell " + " ".join(repr(gemmi.cif.as_number(block.find_value(tag))) for tag in CELL))


def loop(block):
    table = block.find("_refln_", ["index_h", "index_k", "index_l", "F_squared_calc",
                                   "F_squared_meas", "F_squared_sigma"])
    for row in table:
        print(" ".join(row))


def embedded(block):
    text = gemmi.cif.as_string(block.find_value("_tambro_hkl_file"))
    for line in text.splitlines():
        if not line.strip():
            continue
        h, k, l = (int(line[i:i + 4]) for i in (0, 4, 8))
        if h == k == l == 0:
            break
        print(h, k, l, float(line[12:20]), float(line[20:28]))


def number(text):
    value = gemmi.cif.as_number(text)
    return None if value != value else value


def records(block):
    plain = block.find(["_refln_index_h", "_refln_index_k", "_refln_index_l", "?_refln_F_squared_meas",
                        "?_refln_F_squared_sigma"])
    if len(plain) > 0 and plain.has_column(3):
        for row in plain:
            h, k, l, i, s = (number(row[n]) for n in range(5))
            if i is not None and s is not None:
                print("%d %d %d %r %r" % (h, k, l, i, s))
        return
    pairs = block.find(["_refln.index_h", "_refln.index_k", "_refln.index_l", "_refln.pdbx_I_plus",
                        "_refln.pdbx_I_plus_sigma", "_refln.pdbx_I_minus", "_refln.pdbx_I_minus_sigma"])
    for row in pairs:
        h, k, l, ip, sp, im, sm = (number(row[n]) for n in range(7))
        if ip is not None and sp is not None:
            print("%d %d %d %r %r" % (h, k, l, ip, sp))
        if im is not None and sm is not None:
            print("%d %d %d %r %r" % (-h, -k, -l, im, sm))


def main(mode, path):
    if mode == "records":
        try:
            block = gemmi.cif.read(path).sole_block()
        except Exception as error:  # gemmi's refusal of the file
            print("refused", error)
            return
        print_cell(block)
        records(block)
        return
    block = gemmi.cif.read(path).sole_block()
    print_cell(block)
    {"loop": loop, "embedded": embedded}[mode](block)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
