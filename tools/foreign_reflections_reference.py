#!/usr/bin/python3
"""A reflection file as cctbx reads it, record for record.

usage: foreign_reflections_reference.py hklf|xds FILE

hklf: cctbx's general reflection-file reader told the file is HKLF 4 (fixed
      columns up to its end record), equivalents left unmerged.
xds:  iotbx.xds.read_ascii's reader, which takes every item from the place
      that the header's !ITEM_ lines give; prints "cell" and the six cell
      constants first.

Then one line "h k l I sigma" for each record, in file order; records with a
negative sigma are printed too.

cns:  iotbx.cns's reflection-file reader (a reflection's items may go on
      over several lines); one line "h k l test" for each reflection with a
      TEST value, in file order.
"""
import sys


def main(kind, path):
    if kind == "cns":
        from iotbx.cns import reflection_reader
        with open(path) as f:
            r = reflection_reader.cns_reflection_file(f)
        test = r.reciprocal_space_objects["TEST"]
        for h, t in zip(test.indices, test.data):
            print("%d %d %d %d" % (h[0], h[1], h[2], t))
        return
    if kind == "hklf":
        from iotbx import reflection_file_reader
        arrays = reflection_file_reader.any_reflection_file(path + "=hklf4").as_miller_arrays(
            merge_equivalents=False)
        records = zip(arrays[0].indices(), arrays[0].data(), arrays[0].sigmas())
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
