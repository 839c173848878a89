#!/usr/bin/python3
"""An XDS_ASCII.HKL file as cctbx's reader (iotbx.xds.read_ascii) sees it.

usage: xds_ascii_reference.py FILE

Prints "cell" and the six cell constants, then one line "h k l I sigma" for
each record whose sigma is not negative (XDS marks a rejected observation by
a negative sigma), in file order: those up to the first "!END_OF_DATA" line,
where cctbx's reader stops.
"""
import sys

from iotbx.xds import read_ascii


def main(path):
    with open(path) as f:
        r = read_ascii.reader(f)
    print("cell " + " ".join(repr(v) for v in r.unit_cell.parameters()))
    for h, i, s in zip(r.miller_indices, r.iobs, r.sigma_iobs):
        if s >= 0.0:
            print("%d %d %d %r %r" % (h[0], h[1], h[2], i, s))


if __name__ == "__main__":
    main(sys.argv[1])
