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

usage: cif_reflections_reference.py unmerged DIR

unmerged: writes DIR/unmerged.cif as gemmi's mtz2cif program writes
      unmerged data (from an XDS_ASCII file of five scaled observations,
      written here: the program takes it in place of an unmerged MTZ and
      writes the same items, _diffrn_radiation.wavelength_id and
      _diffrn_radiation_wavelength.id among them), then prints its cell
      (_cell.length_a ...) and one line "h k l I sigma" per row of the
      _diffrn_refln loop as gemmi's CIF parser reads them. Exits with 3
      when the gemmi program is not installed.

usage: cif_reflections_reference.py datasets DIR

datasets: writes DIR/datasets.mtz, an unmerged MTZ file of two datasets
      (two wavelengths, the batches of each naming its dataset, the rows of
      the two interleaved), with cctbx's MTZ writer (python3-cctbx), and
      DIR/datasets.cif from it with gemmi's mtz2cif program, which tells the
      datasets apart by _diffrn_refln.diffrn_id; then prints the cell, one
      line "h k l I sigma" per row of the first row's diffrn_id as gemmi's
      CIF parser reads them, and "others N", the rows of the other one.
      Exits with 3 when the gemmi program or cctbx is not installed.
"""
import shutil
import subprocess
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


XDS_UNMERGED = """!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE
!SPACE_GROUP_NUMBER=   19
!UNIT_CELL_CONSTANTS=    50.500    60.250    70.125  90.000  90.000  90.000
!X-RAY_WAVELENGTH=  0.97630
!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12
!ITEM_H=1
!ITEM_K=2
!ITEM_L=3
!ITEM_IOBS=4
!ITEM_SIGMA(IOBS)=5
!ITEM_XD=6
!ITEM_YD=7
!ITEM_ZD=8
!ITEM_RLP=9
!ITEM_PEAK=10
!ITEM_CORR=11
!ITEM_PSI=12
!END_OF_HEADER
     1     2     3  1.005E+02  5.250E+00  100.0  200.0   10.5 0.5 100 90 0.0
     2     0     1  1.105E+02  6.250E+00  110.0  210.0   11.5 0.5 100 90 0.0
     0     0     4  1.205E+02  7.250E+00  120.0  220.0   12.5 0.5 100 90 0.0
     1     2     3  1.305E+02  8.250E+00  130.0  230.0   13.5 0.5 100 90 0.0
     3     1     1 -2.500E+00  4.000E+00  140.0  240.0   14.5 0.5 100 90 0.0
!END_OF_DATA
"""


def unmerged(folder):
    program = shutil.which("gemmi")
    if program is None:
        print("the gemmi program is not installed")
        sys.exit(3)
    xds = folder + "/XDS_ASCII.HKL"
    with open(xds, "w") as out:
        out.write(XDS_UNMERGED)
    cif = folder + "/unmerged.cif"
    subprocess.run([program, "mtz2cif", xds, cif], check=True, stdout=subprocess.DEVNULL)
    block = gemmi.cif.read(cif).sole_block()
    print("cell " + " ".join(repr(gemmi.cif.as_number(block.find_value(tag.replace("_cell_", "_cell."))))
                             for tag in CELL))
    table = block.find("_diffrn_refln.", ["index_h", "index_k", "index_l", "intensity_net", "intensity_sigma"])
    for row in table:
        print(" ".join(row))


# h k l, M/ISYM, batch, I, sigma(I): batches 1 and 2 are of the first
# dataset, 101 and 102 of the second.
DATASET_ROWS = [
    (1, 2, 3, 1, 1, 100.5, 5.25),
    (2, 0, 1, 1, 2, 110.5, 6.25),
    (0, 0, 4, 1, 101, 120.5, 7.25),
    (1, 2, 3, 1, 102, 130.5, 8.25),
    (3, 1, 1, 1, 1, -2.5, 4.0),
    (4, 0, 0, 1, 101, 90.0, 3.0),
]


def datasets(folder):
    program = shutil.which("gemmi")
    try:
        import iotbx.mtz
        from cctbx import sgtbx, uctbx
        from cctbx.array_family import flex
    except ImportError:
        program = None
    if program is None:
        print("the gemmi program or cctbx is not installed")
        sys.exit(3)
    cell = (50.5, 60.25, 70.125, 90, 90, 90)
    mtz = iotbx.mtz.object()
    mtz.set_title("two datasets")
    mtz.set_space_group_info(sgtbx.space_group_info("P 21 21 21"))
    mtz.set_hkl_base(uctbx.unit_cell(cell))
    mtz.adjust_column_array_sizes(len(DATASET_ROWS))
    mtz.set_n_reflections(len(DATASET_ROWS))
    crystal = mtz.add_crystal("crystal", "project", uctbx.unit_cell(cell))
    first = crystal.add_dataset("first", 0.9763)
    second = crystal.add_dataset("second", 1.2)
    for j, (label, kind) in enumerate((("H", "H"), ("K", "H"), ("L", "H"), ("M_ISYM", "Y"), ("BATCH", "B"),
                                       ("I", "J"), ("SIGI", "Q"))):
        first.add_column(label, kind).set_values(flex.float([row[j] for row in DATASET_ROWS]))
    for number, dataset in ((1, first), (2, first), (101, second), (102, second)):
        batch = mtz.add_batch()
        batch.set_num(number)
        batch.set_nbsetid(dataset.id())
        batch.set_alambd(dataset.wavelength())
        batch.set_cell(flex.float(cell))
    mtz.write(folder + "/datasets.mtz")
    cif = folder + "/datasets.cif"
    subprocess.run([program, "mtz2cif", folder + "/datasets.mtz", cif], check=True, stdout=subprocess.DEVNULL)
    block = gemmi.cif.read(cif).sole_block()
    print("cell " + " ".join(repr(gemmi.cif.as_number(block.find_value(tag.replace("_cell_", "_cell."))))
                             for tag in CELL))
    table = block.find("_diffrn_refln.", ["diffrn_id", "index_h", "index_k", "index_l", "intensity_net",
                                          "intensity_sigma"])
    chosen = table[0][0]
    others = 0
    for row in table:
        if row[0] == chosen:
            print(" ".join(row[n] for n in range(1, 6)))
        else:
            others += 1
    print("others", others)


def main(mode, path):
    if mode == "datasets":
        datasets(path)
        return
    if mode == "unmerged":
        unmerged(path)
        return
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
