#!/usr/bin/python3
"""Unique reflections measured and possible in resolution ranges, as
python3-cctbx counts them, for the statistics tests:

    completeness_reference.py FILE SYMBOL a b c alpha beta gamma [ANOM] UPPER:LOWER ...

FILE is a TAMBRO HKLF 4 file (read up to its 0 0 0 record or its end; a
measurement without a positive sigma is passed over), SYMBOL a space-group
symbol cctbx knows ("R -3 c :H"), ANOM the word "anomalous" to keep Friedel
opposites apart. Each range is UPPER:LOWER in Angstrom (UPPER "inf" for no
upper limit) and takes every d with LOWER <= d < UPPER. For each range one
line "measured possible": the unique measured reflections that the space
group allows, and the size of the complete set in the range, systematic
absences left out.
"""

import sys

from cctbx import crystal, miller
from cctbx.array_family import flex


def read_hklf(path):
    indices = []
    for raw in open(path, encoding='latin-1'):
        line = raw.rstrip('\r\n').ljust(28)
        h, k, l = (int(line[i:i + 4].replace(' ', '') or 0) for i in (0, 4, 8))
        if h == 0 and k == 0 and l == 0:
            break
        sigma = line[20:28].replace(' ', '')
        if not sigma or float(sigma) <= 0:
            continue
        indices.append((h, k, l))
    return indices


def in_range(ms, upper, lower):
    d = ms.d_spacings().data()
    keep = d >= lower
    if upper is not None:
        keep &= d < upper
    return ms.select(keep)


def main():
    path, symbol = sys.argv[1], sys.argv[2]
    cell = tuple(float(v) for v in sys.argv[3:9])
    rest = sys.argv[9:]
    anomalous = bool(rest) and rest[0] == 'anomalous'
    if anomalous:
        rest = rest[1:]
    symmetry = crystal.symmetry(unit_cell=cell, space_group_symbol=symbol)
    measured = miller.set(symmetry, flex.miller_index(read_hklf(path)), anomalous_flag=anomalous)
    measured = measured.map_to_asu().unique_under_symmetry().remove_systematic_absences()
    for text in rest:
        upper_text, lower_text = text.split(':')
        upper = None if upper_text == 'inf' else float(upper_text)
        lower = float(lower_text)
        possible = miller.build_set(symmetry, anomalous, d_min=lower * (1 - 1e-9))
        print(in_range(measured, upper, lower).size(), in_range(possible, upper, lower).size())


if __name__ == '__main__':
    main()
