#!/usr/bin/python3
"""A reflection file with direction cosines for the face-indexed absorption
test: a box-shaped crystal on an orthorhombic cell, measured on a
four-circle diffractometer, every intensity multiplied by the crystal's
transmission factor for its two beams, worked out here apart from tarvo.

    /usr/bin/python3 tools/make_face_absorption_fixture.py > tests/data/absorption/box.raw

Crystal: cell 5 x 6 x 7 Angstrom, faces (+-1 0 0) at 0.10 mm, (0 +-1 0) at
0.15 mm, (0 0 +-1) at 0.20 mm from its centre; mu = 2.0 mm^-1; Mo K-alpha,
0.71073 Angstrom. The crystal's orientation and the angles phi and chi of
each measurement are drawn at random, omega is solved for the Bragg
condition (incident beam along +x). The cosines are those of the reversed
incident beam (odd positions) and the diffracted beam (even positions) with
a*, b*, c*, in the .raw layout. Unique reflections get intensities between
200 and 5000; each is measured four to six times as symmetry equivalents of
mmm, intensity I0 T and sigma 0.02 I0 T.

T is the mean of exp(-mu (t1 + t2)) over the box by a 64-point
Gauss-Legendre rule along each edge (t the distance to the surface along a
beam). Columns 81-90 hold I0 and 91-100 T (F10.2, F10.6), for the test.
"""

import numpy as np

CELL = (5.0, 6.0, 7.0)
HALF = np.array([0.10, 0.15, 0.20])
MU = 2.0
WAVELENGTH = 0.71073
SEED = 5150


def transmission(e1, e2):
    x, w = np.polynomial.legendre.leggauss(64)
    pts = [HALF[i] * x for i in range(3)]
    wts = [HALF[i] * w for i in range(3)]
    X, Y, Z = np.meshgrid(*pts, indexing="ij")
    W = np.einsum("i,j,k->ijk", *wts)
    r = np.stack([X, Y, Z], axis=-1)

    def path(e):
        t = np.full(X.shape, np.inf)
        for axis in range(3):
            for sign in (1.0, -1.0):
                c = sign * e[axis]
                if c > 1e-12:
                    t = np.minimum(t, (HALF[axis] - sign * r[..., axis]) / c)
        return t

    return float((W * np.exp(-MU * (path(e1) + path(e2)))).sum() / W.sum())


def rotation(axis, angle):
    c, s = np.cos(angle), np.sin(angle)
    if axis == 0:
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == 1:
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def main():
    rng = np.random.default_rng(SEED)
    a, b, c = CELL
    B = np.diag([1 / a, 1 / b, 1 / c])  # reciprocal axes in the crystal frame
    U = rotation(2, rng.uniform(0, 6.28)) @ rotation(1, rng.uniform(0, 6.28)) @ rotation(0, rng.uniform(0, 6.28))
    k0 = np.array([1.0, 0.0, 0.0])
    unique = set()
    while len(unique) < 40:
        h = tuple(int(v) for v in rng.integers(0, 6, size=3))
        g = np.linalg.norm(B @ np.array(h, float))
        if h != (0, 0, 0) and WAVELENGTH * g / 2 < 0.7:
            unique.add(h)
    lines = []
    for h in sorted(unique):
        i0 = float(np.round(rng.uniform(200, 5000), 2))
        for _ in range(int(rng.integers(4, 7))):
            signs = rng.choice([-1, 1], size=3)
            hkl = np.array(h) * signs
            dstar = B @ hkl
            while True:
                Q = rotation(2, rng.uniform(0, 6.28)) @ rotation(0, rng.uniform(-1.5, 1.5)) @ U
                v = Q @ dstar
                target = -WAVELENGTH * (dstar @ dstar) / 2
                rho = np.hypot(v[0], v[1])
                if rho > abs(target) + 1e-6:
                    break
            # Rz(omega) v has x component rho cos(omega + atan2(vy, vx)) = target.
            omega = np.arccos(target / rho) - np.arctan2(v[1], v[0])
            M = rotation(2, omega) @ Q  # crystal frame to laboratory
            g_lab = M @ dstar
            k = k0 + WAVELENGTH * g_lab
            assert abs(np.linalg.norm(k) - 1) < 1e-9
            e1 = M.T @ (-k0)  # reversed incident beam, crystal frame
            e2 = M.T @ k      # diffracted beam
            t = transmission(e1, e2)
            u1 = B.T @ e1 / np.linalg.norm(B, axis=0)
            u2 = B.T @ e2 / np.linalg.norm(B, axis=0)
            cos = [u1[0], u2[0], u1[1], u2[1], u1[2], u2[2]]
            obs = i0 * t
            lines.append("%4d%4d%4d%8.2f%8.2f%4d%s%10.2f%10.6f" % (
                hkl[0], hkl[1], hkl[2], obs, 0.02 * obs, 1, "".join("%8.5f" % v for v in cos), i0, t))
    order = rng.permutation(len(lines))
    for i in order:
        print(lines[i])
    print("   0   0   0    0.00    0.00   0")


if __name__ == "__main__":
    main()
