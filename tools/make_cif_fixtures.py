#!/usr/bin/python3
"""Small reflection CIFs written by gemmi (python3-gemmi), for the reader tests.

usage: make_cif_fixtures.py FOLDER

Writes into FOLDER, each with NAME.expected beside it:
  amplitudes.fco  observed and calculated amplitudes with sigma(F) and XD's
                  refinement flag, cell values with standard uncertainties;
  parts.fcf       observed intensities with sigmas, the calculated structure
                  factor as A and B, and a status letter after them;
  calc_only.fcf   calculated amplitudes and sigma(F) only;
  dotted.cif      a structure-factor file in the DDL2 spelling of the
                  macromolecular archive (_cell.length_a, _refln.index_h,
                  _refln.F_meas_au, _refln.F_meas_sigma_au, _refln.F_calc_au),
                  with crystal and wavelength numbers before the indices and
                  a status letter last.
NAME.expected starts with "observed calculated ignored" (0 or 1, 0 or 1, a
count), then the cell, then one line "h k l I sigma Icalc" per stored
reflection, the values worked out here from what was written by the rules
of the format: I = Fo^2 (or Fo^2 as given), sigma(I) = 2 Fo sigma(F) (or
as given) and at least 0.01, Icalc = Fc^2 or A^2 + B^2; a row whose XD flag
is negative is not stored but counted.
"""
import os
import random
import sys

import gemmi

CELL = [("10.1234(5)", 10.1234), ("11.5(2)", 11.5), ("12.25", 12.25),
        ("90", 90.0), ("101.3(1)", 101.3), ("90.0", 90.0)]
CELL_TAGS = ["_cell_length_a", "_cell_length_b", "_cell_length_c",
             "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"]


def new_block(name):
    doc = gemmi.cif.Document()
    block = doc.add_new_block(name)
    for tag, (text, _) in zip(CELL_TAGS, CELL):
        block.set_pair(tag, text)
    block.set_pair("_symmetry_space_group_name_H-M", gemmi.cif.quote("P 21/c"))
    return doc, block


def indices(rng, n):
    seen = set()
    while len(seen) < n:
        h = (rng.randint(-9, 9), rng.randint(-9, 9), rng.randint(0, 9))
        if h != (0, 0, 0):
            seen.add(h)
    return sorted(seen)


def fixed(v, decimals):
    return "%.*f" % (decimals, v)


def write(folder, name, doc, flags, rows):
    doc.write_file(os.path.join(folder, name))
    stem = os.path.splitext(name)[0]
    with open(os.path.join(folder, stem + ".expected"), "w") as f:
        f.write("%d %d %d\n" % flags)
        f.write(" ".join(repr(v) for _, v in CELL) + "\n")
        for r in rows:
            f.write("%d %d %d %r %r %r\n" % r)


def amplitudes(folder, rng):
    doc, block = new_block("xd_amplitudes")
    loop = block.init_loop("_refln_", ["index_h", "index_k", "index_l", "F_meas", "F_sigma", "F_calc",
                                       "XD_refine_code"])
    rows, ignored = [], 0
    for i, (h, k, l) in enumerate(indices(rng, 40)):
        fo = rng.uniform(0.5, 150.0)
        sf = 0.0 if i % 9 == 4 else rng.uniform(0.05, 3.0)
        fc = rng.uniform(0.5, 150.0)
        flag = [1, 0, -1, 2, -2][i % 5]
        loop.add_row([str(h), str(k), str(l), fixed(fo, 3), fixed(sf, 3), fixed(fc, 3), str(flag)])
        fo, sf, fc = float(fixed(fo, 3)), float(fixed(sf, 3)), float(fixed(fc, 3))
        if flag < 0:
            ignored += 1
            continue
        rows.append((h, k, l, fo * fo, max(2.0 * fo * sf, 0.01), fc * fc))
    write(folder, "amplitudes.fco", doc, (1, 1, ignored), rows)


def parts(folder, rng):
    doc, block = new_block("parts")
    loop = block.init_loop("_refln_", ["index_h", "index_k", "index_l", "F_squared_meas", "F_squared_sigma",
                                       "A_calc", "B_calc", "observed_status"])
    rows = []
    for h, k, l in indices(rng, 30):
        fo2 = rng.uniform(-20.0, 9000.0)
        s = rng.uniform(0.001, 40.0)
        a, b = rng.uniform(-90.0, 90.0), rng.uniform(-90.0, 90.0)
        loop.add_row([str(h), str(k), str(l), fixed(fo2, 2), fixed(s, 3), fixed(a, 4), fixed(b, 4),
                      rng.choice("o<")])
        fo2, s, a, b = float(fixed(fo2, 2)), float(fixed(s, 3)), float(fixed(a, 4)), float(fixed(b, 4))
        rows.append((h, k, l, fo2, max(s, 0.01), a * a + b * b))
    write(folder, "parts.fcf", doc, (1, 1, 0), rows)


def calc_only(folder, rng):
    doc, block = new_block("calc")
    loop = block.init_loop("_refln_", ["index_h", "index_k", "index_l", "F_calc", "F_sigma"])
    rows = []
    for h, k, l in indices(rng, 25):
        fc = rng.uniform(0.0, 60.0)
        loop.add_row([str(h), str(k), str(l), fixed(fc, 2), "0.50"])
        fc = float(fixed(fc, 2))
        # No observed amplitude: sigma(I) = 2 x 0 x sigma(F), raised to 0.01.
        rows.append((h, k, l, fc * fc, 0.01, fc * fc))
    write(folder, "calc_only.fcf", doc, (0, 1, 0), rows)


def dotted(folder, rng):
    doc = gemmi.cif.Document()
    block = doc.add_new_block("r1xyzsf")
    block.set_pair("_cell.entry_id", "1XYZ")
    for tag, (text, _) in zip(CELL_TAGS, CELL):
        block.set_pair(tag.replace("_cell_", "_cell."), text)
    block.set_pair("_symmetry.space_group_name_H-M", gemmi.cif.quote("P 21/c"))
    loop = block.init_mmcif_loop("_refln.", ["crystal_id", "wavelength_id", "index_h", "index_k", "index_l",
                                             "F_meas_au", "F_meas_sigma_au", "F_calc_au", "status"])
    for h, k, l in indices(rng, 30):
        fo = rng.uniform(0.0, 300.0)
        sf = rng.uniform(0.001, 5.0)
        fc = rng.uniform(0.0, 300.0)
        loop.add_row(["1", "1", str(h), str(k), str(l), fixed(fo, 1), fixed(sf, 2), fixed(fc, 1), rng.choice("of")])
    # The expected rows from the file as gemmi's own parser reads it back.
    path = os.path.join(folder, "dotted.cif")
    doc.write_file(path)
    back = gemmi.cif.read_file(path).sole_block()
    cell = [gemmi.cif.as_number(back.find_value(tag.replace("_cell_", "_cell."))) for tag in CELL_TAGS]
    assert cell == [v for _, v in CELL]
    rows = []
    for row in back.find("_refln.", ["index_h", "index_k", "index_l", "F_meas_au", "F_meas_sigma_au", "F_calc_au"]):
        h, k, l = (gemmi.cif.as_int(row[i]) for i in range(3))
        fo, sf, fc = (gemmi.cif.as_number(row[i]) for i in range(3, 6))
        rows.append((h, k, l, fo * fo, max(2.0 * fo * sf, 0.01), fc * fc))
    write(folder, "dotted.cif", doc, (1, 1, 0), rows)


def main(folder):
    rng = random.Random(1392)
    amplitudes(folder, rng)
    parts(folder, rng)
    calc_only(folder, rng)
    dotted(folder, rng)


if __name__ == "__main__":
    main(sys.argv[1])
