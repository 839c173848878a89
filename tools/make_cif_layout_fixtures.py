#!/usr/bin/python3
"""Reflection CIFs laid out as other programs and text editors write them,
with the records gemmi's CIF parser (python3-gemmi) reads from each.

usage: make_cif_layout_fixtures.py FOLDER

Writes NAME (a CIF) into FOLDER and, for each of its data blocks that holds
reflection indices, NAME.BLOCK.expected:

  blocks NAME...                 the data blocks of the file, in order
  cell a b c alpha beta gamma    or "cell none" when no cell item is there
  first SUFFIX N SKIPPED         then N lines "h k l I sigma"
  second SUFFIX M SKIPPED        then M lines, or "second none"

The records follow the rules of the reader from the values gemmi parses
(as_number: "?", "." and quoted values are no numbers):
  observed I: the intensity when the loop has an intensity column, else
    the amplitude squared;
  its sigma: sigma(I) when the loop has a sigma(I) column, else
    2 sqrt(max(I, 0)) sigma(F); at least 0.01; a row lacking either is
    skipped and counted;
  a loop with I(+) and I(-) but no mean intensity or amplitude: each known
    side is a record, I(-) at -h -k -l; a row with no side is counted;
  calculated I: Fc^2 when known, else A^2 + B^2, else Fc squared, with the
    sigma of the row (the observed value taken as 0 when unknown);
  "first" is the observed dataset (suffix obs) when the loop has observed
    values, else the calculated one (calc); "second" the calculated one
    beside an observed one.
"""
import math
import os
import sys

import gemmi

CELL_TAGS = ["_cell_length_a", "_cell_length_b", "_cell_length_c",
             "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"]

# The tags each value may stand under, in either spelling.
ROLES = {
    "h": ["_refln_index_h", "_diffrn_refln_index_h"],
    "k": ["_refln_index_k", "_diffrn_refln_index_k"],
    "l": ["_refln_index_l", "_diffrn_refln_index_l"],
    "i": ["_refln_F_squared_meas", "_refln_intensity_meas", "_diffrn_refln_intensity_net"],
    "sig_i": ["_refln_F_squared_sigma", "_refln_intensity_sigma", "_diffrn_refln_intensity_sigma"],
    "f": ["_refln_F_meas", "_refln_F_meas_au"],
    "sig_f": ["_refln_F_sigma", "_refln_F_meas_sigma_au"],
    "i_calc": ["_refln_F_squared_calc"],
    "f_calc": ["_refln_F_calc", "_refln_F_calc_au"],
    "i_plus": ["_refln_pdbx_I_plus"],
    "sig_i_plus": ["_refln_pdbx_I_plus_sigma"],
    "i_minus": ["_refln_pdbx_I_minus"],
    "sig_i_minus": ["_refln_pdbx_I_minus_sigma"],
}


def spellings(tag):
    category, item = tag[1:].split("_", 1) if not tag.startswith("_diffrn_refln_") else ("diffrn_refln", tag[14:])
    return [tag, "_%s.%s" % (category, item)]


def column(block, role):
    for tag in ROLES[role]:
        for name in spellings(tag):
            values = block.find_values(name)
            if len(values) > 0:
                return [gemmi.cif.as_number(v) for v in values]
    return None


def nearest(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def known(col, r):
    return col is not None and not math.isnan(col[r])


def expected(block, names):
    lines = ["blocks " + " ".join(names)]
    cell = []
    for tag in CELL_TAGS:
        value = None
        for name in spellings(tag):
            text = block.find_value(name)
            if text is not None:
                value = gemmi.cif.as_number(text)
                value = 0.0 if math.isnan(value) else value
        cell.append(value)
    if any(v is None for v in cell):
        lines.append("cell none")
    else:
        lines.append("cell " + " ".join(repr(v) for v in cell))
    c = {role: column(block, role) for role in ROLES}
    rows = len(c["h"])
    pairs = c["i"] is None and c["f"] is None and (c["i_plus"] is not None or c["i_minus"] is not None)
    observed = c["i"] is not None or c["f"] is not None or pairs
    calculated = c["i_calc"] is not None or c["f_calc"] is not None
    obs, calc, obs_skipped, calc_skipped = [], [], 0, 0

    def sigma_of(r, value):
        if c["sig_i"] is not None:
            return max(c["sig_i"][r], 0.01) if known(c["sig_i"], r) else None
        if known(c["sig_f"], r):
            return max(2.0 * math.sqrt(max(value, 0.0)) * c["sig_f"][r], 0.01)
        return None

    for r in range(rows):
        if not all(known(c[x], r) for x in "hkl"):
            obs_skipped += observed
            calc_skipped += calculated
            continue
        h, k, l = (nearest(c[x][r]) for x in "hkl")
        value = None
        if pairs:
            sides = 0
            for sign, i, s in ((1, "i_plus", "sig_i_plus"), (-1, "i_minus", "sig_i_minus")):
                if known(c[i], r) and known(c[s], r):
                    obs.append((sign * h, sign * k, sign * l, c[i][r], max(c[s][r], 0.01)))
                    sides += 1
            obs_skipped += sides == 0
        elif observed:
            if c["i"] is not None:
                value = c["i"][r] if known(c["i"], r) else None
            elif known(c["f"], r):
                value = c["f"][r] ** 2
            sigma = None if value is None else sigma_of(r, value)
            if sigma is None:
                obs_skipped += 1
            else:
                obs.append((h, k, l, value, sigma))
        if calculated:
            icalc = None
            if known(c["i_calc"], r):
                icalc = c["i_calc"][r]
            elif known(c["f_calc"], r):
                icalc = c["f_calc"][r] ** 2
            sigma = sigma_of(r, value if value is not None else 0.0)
            if icalc is None or sigma is None:
                calc_skipped += 1
            else:
                calc.append((h, k, l, icalc, sigma))
    sets = [("obs", obs, obs_skipped), ("calc", calc, calc_skipped)] if observed else [("calc", calc, calc_skipped)]
    if observed and not calculated:
        sets = sets[:1]
    for which, (suffix, records, skipped) in zip(["first", "second"], sets):
        lines.append("%s %s %d %d" % (which, suffix, len(records), skipped))
        lines += ["%d %d %d %r %r" % rec for rec in records]
    if len(sets) == 1:
        lines.append("second none")
    return "\n".join(lines) + "\n"


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    doc = gemmi.cif.read_file(path)
    names = [b.name for b in doc]
    for block in doc:
        if column(block, "h") is not None:
            with open(os.path.join(folder, "%s.%s.expected" % (name, block.name)), "w") as f:
                f.write(expected(block, names))


def written_by_gemmi(doc):
    return doc.as_string(gemmi.cif.Style.Pdbx)


CELL = "_cell_length_a 5.9541(3)\n_cell_length_b 7.4432(4)\n_cell_length_c 10.1219(6)\n" \
       "_cell_angle_alpha 90\n_cell_angle_beta 101.37(1)\n_cell_angle_gamma 90\n"


def fcf_rows(n, seed=1):
    """h k l Fc^2 Fo^2 sigma status, as words."""
    rows = []
    for j in range(1, n + 1):
        h, k, l = j % 13 - 6, j % 7 - 3, j % 11
        rows.append(["%d" % h, "%d" % k, "%d" % l, "%.2f" % (j * 3.7 % 900 + seed),
                     "%.2f" % (j * 5.3 % 1000 - 4), "%.2f" % (j % 17 * 0.37 + 0.2), "o"])
    return rows


FCF_LOOP = "loop_\n _refln_index_h\n _refln_index_k\n _refln_index_l\n _refln_F_squared_calc\n" \
           " _refln_F_squared_meas\n _refln_F_squared_sigma\n _refln_observed_status\n"


def archive(folder):
    """A structure-factor file of the macromolecular archive, written by gemmi
    with "#" between categories, and a comment line put into the loop."""
    doc = gemmi.cif.Document()
    block = doc.add_new_block("r1abcsf")
    block.set_pair("_entry.id", "1ABC")
    for tag, value in zip(CELL_TAGS, ["52.10", "61.30", "75.40", "90.00", "90.00", "90.00"]):
        block.set_pair(tag.replace("_cell_", "_cell."), value)
    block.set_pair("_symmetry.space_group_name_H-M", gemmi.cif.quote("P 21 21 21"))
    loop = block.init_mmcif_loop("_refln.", ["crystal_id", "wavelength_id", "scale_group_code", "index_h",
                                             "index_k", "index_l", "status", "F_meas_au", "F_meas_sigma_au"])
    for j in range(1, 31):
        loop.add_row(["1", "1", "1", str(j % 9), str(j % 5), str(j), "of"[j % 7 == 0],
                      "%.1f" % (j * 17.3 % 400 + 5), "%.2f" % (j * 0.13 + 0.4)])
    block.set_pair("_reflns.d_resolution_high", "1.80")
    text = written_by_gemmi(doc)
    rows = text.split("\n")
    first = next(i for i, line in enumerate(rows) if line.startswith("1 1 1 "))
    rows.insert(first + 15, "# the second half of the data")
    write(folder, "archive_comments.cif", "\n".join(rows))


def after_loop(folder):
    """An item and a loop of another category after the reflection loop."""
    text = "data_after\n" + CELL + FCF_LOOP + "".join(" ".join(r) + "\n" for r in fcf_rows(20)) + \
        "_refln_number_total 20\nloop_\n_reflns_shell_d_res_high\n_reflns_shell_number_measured_obs\n1.5 200\n"
    write(folder, "after_loop.fcf", text)


def wrapped(folder):
    text = "data_wrapped\n" + CELL + FCF_LOOP + \
        "".join(" ".join(r[:3]) + "\n    " + " ".join(r[3:]) + "\n" for r in fcf_rows(20))
    write(folder, "wrapped_rows.fcf", text)


def two_rows_a_line(folder):
    rows = [" ".join(r) for r in fcf_rows(2000)]
    text = "data_pairs\n" + CELL + FCF_LOOP + "\n".join(rows[:-2]) + "\n" + rows[-2] + " " + rows[-1] + "\n"
    write(folder, "two_rows_a_line.fcf", text)


def text_field(folder):
    rows = fcf_rows(12)
    body = ""
    for j, r in enumerate(rows):
        body += " ".join(r[:6]) + (" 'a remark'\n" if j % 4 else "\n;\nremeasured: data_ and loop_ here\nare text\n;\n")
    text = "data_text\n" + CELL + FCF_LOOP.replace("_refln_observed_status", "_refln_remark") + body
    write(folder, "text_field.fcf", text)


def long_rows(folder):
    """Rows as wide as archive files make them: the sigma of the first file
    begins at column 79, every value of the second lies past column 80."""
    loop = "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n_refln_F_squared_sigma\n"
    cut, wide = "", ""
    for j in range(1, 21):
        h, k, l = j % 5, j % 3, j
        front = "%4d%4d%4d%10.1f" % (h, k, l, j * 310.5)
        cut += front + " " * (78 - len(front)) + "%.1f\n" % (2345.6 + j)
        wide += "%4d%4d%4d" % (h, k, l) + " " * 72 + "%10.1f %8.1f\n" % (j * 310.5, 23.4 + j)
    write(folder, "long_sigma.fcf", "data_long\n" + CELL + loop + cut)
    write(folder, "wide_rows.fcf", "data_wide\n" + CELL + loop + wide)


def letter_case(folder):
    rows = "".join(" ".join(r) + "\n" for r in fcf_rows(15))
    write(folder, "lower_case.fcf", "data_lower\n" + CELL.upper() + FCF_LOOP.lower() + rows)
    write(folder, "upper_case.fcf", "data_upper\n" + CELL + FCF_LOOP.upper() + rows)


def value_next_line(folder):
    cell = CELL.replace(" ", "\n", 1).replace("_b ", "_b\n").replace("_beta ", "_beta\n    ")
    write(folder, "value_next_line.fcf",
          "data_next\n" + cell + FCF_LOOP + "".join(" ".join(r) + "\n" for r in fcf_rows(10)))


def merged_and_unmerged(folder):
    """Two blocks as gemmi writes a merged and an unmerged file of one
    crystal, and an unmerged block alone."""
    def block_cell(block):
        for tag, value in zip(CELL_TAGS, ["40.00", "50.00", "60.00", "90.00", "90.00", "90.00"]):
            block.set_pair(tag.replace("_cell_", "_cell."), value)

    doc = gemmi.cif.Document()
    merged = doc.add_new_block("merged")
    merged.set_pair("_entry.id", "xxxx")
    block_cell(merged)
    loop = merged.init_mmcif_loop("_refln.", ["index_h", "index_k", "index_l", "status", "intensity_meas",
                                              "intensity_sigma"])
    for j in range(1, 16):
        loop.add_row([str(j % 4), str(j % 6), str(j), "o", "%.2f" % (j * 101.7 % 3000 - 10), "%.2f" % (j * 1.1)])
    unmerged = doc.add_new_block("unmerged")
    unmerged.set_pair("_entry.id", "xxxx")
    block_cell(unmerged)
    loop = unmerged.init_mmcif_loop("_diffrn_refln.", ["diffrn_id", "id", "pdbx_image_id", "index_h", "index_k",
                                                       "index_l", "intensity_net", "intensity_sigma"])
    for j in range(1, 41):
        loop.add_row(["1", str(j), str(j // 3 + 1), str(j % 4), str(-(j % 6)), str(j % 15),
                      "%.2f" % (j * 57.1 % 2000 - 8), "%.2f" % (j * 0.7 + 1)])
    text = written_by_gemmi(doc)
    write(folder, "merged_unmerged.cif", text)
    write(folder, "unmerged.cif", text[text.index("data_unmerged"):])


def names_holding_data(folder):
    """Items and quoted values that hold "data_": COD's source file, a
    program for the data collection, a remark."""
    body = "_cod_data_source_file            wm5459Isup2.hkl\n_cod_data_source_block           I\n" \
           "_computing_data_collection       'CollectPro'\n_exptl_special_details 'scaled with data_2 of 3'\n"
    rows = "".join(" ".join(r) + "\n" for r in fcf_rows(8))
    write(folder, "names_holding_data.hkl", "data_first\n" + body + CELL + FCF_LOOP + rows +
          "data_second\n" + body + CELL + FCF_LOOP + "".join(" ".join(r) + "\n" for r in fcf_rows(5, 1000)))


def intensities_and_amplitudes(folder):
    """Intensities and amplitudes side by side, as a conversion of merged
    data writes them: no amplitude where I = -5, no intensity in another
    row."""
    doc = gemmi.cif.Document()
    block = doc.add_new_block("r1ifsf")
    for tag, value in zip(CELL_TAGS, ["30.00", "40.00", "50.00", "90.00", "90.00", "90.00"]):
        block.set_pair(tag.replace("_cell_", "_cell."), value)
    loop = block.init_mmcif_loop("_refln.", ["crystal_id", "wavelength_id", "scale_group_code", "index_h",
                                             "index_k", "index_l", "status", "intensity_meas", "intensity_sigma",
                                             "F_meas_au", "F_meas_sigma_au"])
    rows = [("1", "0", "2", "1210.5", "30.2", "34.79", "0.43"),
            ("1", "0", "3", "-5.0", "4.1", "?", "?"),
            ("1", "0", "4", "?", "?", "21.50", "0.75"),
            ("1", "0", "5", "88.0", "6.5", "9.38", "0.35"),
            ("1", "0", "6", "?", "?", "?", "?")]
    for h, k, l, i, si, f, sf in rows:
        loop.add_row(["1", "1", "1", h, k, l, "o", i, si, f, sf])
    write(folder, "intensities_amplitudes.cif", written_by_gemmi(doc))


def anomalous_pairs(folder):
    doc = gemmi.cif.Document()
    block = doc.add_new_block("r1anomsf")
    for tag, value in zip(CELL_TAGS, ["30.00", "40.00", "50.00", "90.00", "90.00", "90.00"]):
        block.set_pair(tag.replace("_cell_", "_cell."), value)
    loop = block.init_mmcif_loop("_refln.", ["crystal_id", "wavelength_id", "scale_group_code", "index_h",
                                             "index_k", "index_l", "status", "pdbx_I_plus", "pdbx_I_plus_sigma",
                                             "pdbx_I_minus", "pdbx_I_minus_sigma"])
    rows = [("1", "2", "3", "1500.0", "20.0", "1450.0", "21.0"),
            ("2", "0", "1", "300.5", "9.5", "?", "?"),
            ("0", "0", "4", "?", "?", "77.0", "5.0"),
            ("3", "1", "1", "?", "?", "?", "?"),
            ("1", "1", "0", "-3.0", "2.5", "4.0", "2.6")]
    for h, k, l, ip, sp, im, sm in rows:
        loop.add_row(["1", "1", "1", h, k, l, "o", ip, sp, im, sm])
    write(folder, "anomalous_pairs.cif", written_by_gemmi(doc))


def main(folder):
    archive(folder)
    after_loop(folder)
    wrapped(folder)
    two_rows_a_line(folder)
    text_field(folder)
    long_rows(folder)
    letter_case(folder)
    value_next_line(folder)
    merged_and_unmerged(folder)
    names_holding_data(folder)
    intensities_and_amplitudes(folder)
    anomalous_pairs(folder)


if __name__ == "__main__":
    main(sys.argv[1])
