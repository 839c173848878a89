#!/usr/bin/python3
"""Unmerged observations of a P2(1)2(1)2(1) protein crystal for the road benchmark.

    make_road_data.py FOLDER [OBSERVATIONS]

Writes FOLDER/road.HKL (XDS_ASCII, twelve items per record, unmerged, the
cell and space group in its header) with OBSERVATIONS records (4,000,000 by
default): every reflection of a 78 x 90 x 110 Angstrom cell to 1.6 Angstrom
that the space group allows, each seen about equally often in random
orientations of the Laue group mmm (Friedel opposites included), in random
order. True intensities follow Wilson's acentric distribution with B = 20 A^2;
each observation adds 5 % scale error and counting noise.
"""
import sys

import numpy as np

CELL = (78.0, 90.0, 110.0)
D_MIN = 1.6
B = 20.0


def unique_reflections():
    a, b, c = CELL
    hmax, kmax, lmax = (int(x / D_MIN) for x in CELL)
    h, k, l = np.meshgrid(np.arange(hmax + 1), np.arange(kmax + 1), np.arange(lmax + 1), indexing="ij")
    h, k, l = h.ravel(), k.ravel(), l.ravel()
    s2 = (h / a) ** 2 + (k / b) ** 2 + (l / c) ** 2  # 1/d^2
    keep = (s2 > 0) & (s2 <= 1.0 / D_MIN**2)
    # Screw-axis absences of P2(1)2(1)2(1): h00, 0k0, 00l with an odd index.
    keep &= ~((k == 0) & (l == 0) & (h % 2 == 1))
    keep &= ~((h == 0) & (l == 0) & (k % 2 == 1))
    keep &= ~((h == 0) & (k == 0) & (l % 2 == 1))
    return h[keep], k[keep], l[keep], s2[keep]


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000000
    rng = np.random.default_rng(20261213)
    h, k, l, s2 = unique_reflections()
    mean = 1000.0 * np.exp(-B * s2 / 2.0)  # exp(-2B (sin theta/lambda)^2)
    true = rng.exponential(mean)

    pick = rng.integers(0, h.size, count)
    signs = rng.integers(0, 8, count)
    oh = np.where(signs & 1, -h[pick], h[pick])
    ok = np.where(signs & 2, -k[pick], k[pick])
    ol = np.where(signs & 4, -l[pick], l[pick])
    it = true[pick]
    sigma = np.sqrt(it + 25.0)
    iobs = it * (1.0 + 0.05 * rng.standard_normal(count)) + sigma * rng.standard_normal(count)
    xd = rng.uniform(1, 3000, count)
    yd = rng.uniform(1, 3000, count)
    zd = rng.uniform(1, 3600, count)

    with open(f"{folder}/road.HKL", "w") as f:
        f.write("!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n")
        f.write("!SPACE_GROUP_NUMBER=   19\n")
        f.write("!UNIT_CELL_CONSTANTS=    78.000    90.000   110.000  90.000  90.000  90.000\n")
        f.write("!X-RAY_WAVELENGTH=  1.000000\n")
        f.write("!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n")
        for n, item in enumerate(["H", "K", "L", "IOBS", "SIGMA(IOBS)", "XD", "YD", "ZD", "RLP", "PEAK",
                                  "CORR", "PSI"], start=1):
            f.write(f"!ITEM_{item}={n}\n")
        f.write("!END_OF_HEADER\n")
        block = 200000
        for start in range(0, count, block):
            end = min(count, start + block)
            rows = np.column_stack([oh[start:end], ok[start:end], ol[start:end], iobs[start:end],
                                    sigma[start:end], xd[start:end], yd[start:end], zd[start:end]])
            lines = [
                "%6d%6d%6d %10.3E %10.3E %7.1f %7.1f %7.1f 0.98765 100.  95   0.00\n" % tuple(r)
                for r in rows.tolist()
            ]
            f.write("".join(lines))
        f.write("!END_OF_DATA\n")


if __name__ == "__main__":
    main()
