#!/usr/bin/env python3
"""A P1 dataset with a smooth scale field on it, and the neighbour counts of
local scaling as scipy.spatial.cKDTree finds them, for the local-scaling test.

    local_scaling_reference.py TARGET SEED > case.txt

The cell (60, 62, 58 Angstrom, 88, 93, 91 degrees) and every reflection of
the Friedel half with d >= 2.6 Angstrom; true intensities 1000 times a
random factor of 0.8 to 1.2 (a sharp local mean), each multiplied by the
field 1 + A (3 (x . u)^2 - |x|^2) / (2 rho^2), x the reciprocal-space
position in 1/Angstrom, u a fixed unit vector, rho the largest |x|, A chosen
so that the field's rms deviation from 1 over the data is 30 %. The field
is a harmonic polynomial: its mean over any sphere is its value at the
centre, and over any resolution shell it is 1, so local scaling should take
it off completely where a reflection's sphere lies inside the data.

The radius is the first multiple of 0.0001 (accumulated in single precision)
at which (2 nint(a r) + 1)(2 nint(b r) + 1)(2 nint(c r) + 1) >= 4 TARGET.
The triclinic list of P1 is every reflection and its Friedel mate; a
reflection's neighbours are the entries of the list within r of it in
reciprocal space, itself not counted.

Output: "cell ...", "r h k l I sigma I_true" per reflection, "radius r",
"count n" per reflection in the same order, "average mean-count".
"""

import sys

import numpy as np
from scipy.spatial import cKDTree

CELL = (60.0, 62.0, 58.0, 88.0, 93.0, 91.0)


def main():
    target, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = np.random.default_rng(seed)
    a, b, c, al, be, ga = CELL
    ca, cb, cg = (np.cos(np.radians(x)) for x in (al, be, ga))
    g = np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]])
    gstar = np.linalg.inv(g)
    lower = np.linalg.cholesky(gstar)
    r = np.arange(-25, 26)
    h, k, l = (x.ravel() for x in np.meshgrid(r, r, r, indexing="ij"))
    hkl = np.stack([h, k, l], 1)
    q = np.einsum("ij,jk,ik->i", hkl, gstar, hkl)
    up = (l > 0) | ((l == 0) & (k > 0)) | ((l == 0) & (k == 0) & (h > 0))
    hkl = hkl[(q <= 1 / 2.6 ** 2) & up]
    x = hkl @ lower
    u = np.array([0.8, 0.5, 0.3])
    u /= np.linalg.norm(u)
    rho2 = np.max(np.sum(x * x, axis=1))
    wave = (3 * (x @ u) ** 2 - np.sum(x * x, axis=1)) / (2 * rho2)
    field = 1 + 0.3 * wave / np.sqrt(np.mean(wave ** 2))
    truth = (1000.0 * rng.uniform(0.8, 1.2, len(hkl))).astype(np.float32).astype(float)
    obs = (truth * field).astype(np.float32).astype(float)

    radius = np.float32(0)
    step = np.float32(0.0001)
    while True:
        radius = np.float32(radius + step)
        w = [int(np.floor(np.float32(e) * radius + np.float32(0.5))) for e in (a, b, c)]
        if (2 * w[0] + 1) * (2 * w[1] + 1) * (2 * w[2] + 1) >= 4 * target:
            break
    full = np.concatenate([x, -x])
    counts = cKDTree(full).query_ball_point(x, float(radius), return_length=True) - 1

    print("cell " + " ".join(str(v) for v in CELL))
    for (hh, kk, ll), i, t in zip(hkl, obs, truth):
        print(f"r {hh} {kk} {ll} {i!r} {np.sqrt(abs(i)) + 1.0!r} {t!r}")
    print(f"radius {float(radius)!r}")
    for n in counts:
        print(f"count {n}")
    print(f"average {np.mean(counts)!r}")


if __name__ == "__main__":
    main()
