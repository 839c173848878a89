#!/usr/bin/python3
"""A reflection file as cctbx reads it, record for record.

usage: foreign_reflections_reference.py hklf|xds FILE

hklf: iotbx.shelx.hklf's reader (fixed columns up to its end record).
xds:  iotbx.xds.read_ascii's reader, which takes every item from the place
      that the header's !ITEM_ lines give; prints "cell" and the six cell
      constants first.

Then one line "h k l I sigma" for each record, in file order; records with a
negative sigma are printed too.
"""
import sys


def main(kind, path):
    if kind == "hklf":
        from iotbx.shelx import hklf
        r = hklf.reader(file_name=path)
        records = zip(r.indices(), r.data(), r.sigmas())
    else:
        from iotbx.xds import read_ascii
        with open(path) as f:
            r = read_ascii.reader(f)
        print("cell " + " ".join(repr(v) for v in r.unit_cell.parameters()))
        records = zip(r.miller_indices, r.iobs, r.sigma_iobs)
    for h, i, s in records:
        print("%d %d %d %r %r" % (h[0], h[1], h[2], i, s))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
