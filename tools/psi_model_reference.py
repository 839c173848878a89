#!/usr/bin/env python3
"""Reference values for the psi-scan absorption models and their search.

Writes, into the folder named on the command line:
  sphere.txt   z s2 T: transmission of a sphere of mu*D = z, averaged over its
               volume by scipy.integrate.dblquad, for the reversed incident beam
               and the diffracted beam antiparallel (sin^2 theta = 0) and
               parallel (sin^2 theta = 1);
  slab.txt     mut ca cb T: an infinite plate of absorption times thickness mut,
               the two beams at cosines ca, cb with its normal, T the average
               over the depth by scipy.integrate.quad;
  search.txt   minimisations by scipy.optimize.minimize(method='Powell'):
               kind n | start | definition | xmin | fmin.
"""
import math
import sys

import numpy as np
from scipy import integrate, optimize

out = sys.argv[1]


def sphere(z, s2):
    # Radius 1/2 (D = 1), mu = z. Cylindrical coordinates about the beam axis:
    # rho the distance from the axis, w the position along it. For s2 = 0 the
    # two outward beams point opposite ways, so the path is the whole chord;
    # for s2 = 1 both point the same way and the path is twice the exit length.
    R = 0.5

    def integrand(w, rho):
        half = math.sqrt(max(R * R - rho * rho, 0.0))
        path = 2 * half if s2 == 0 else 2 * (half - w)
        return math.exp(-z * path) * 2 * math.pi * rho

    val, _ = integrate.dblquad(integrand, 0, R, lambda rho: -math.sqrt(max(R * R - rho * rho, 0.0)),
                               lambda rho: math.sqrt(max(R * R - rho * rho, 0.0)), epsabs=1e-12, epsrel=1e-10)
    return val / (4 / 3 * math.pi * R ** 3)


def slab(mut, ca, cb):
    # Depth y from the face that beam a leaves by, in units of the thickness.
    if ca * cb > 0:
        f = lambda y: math.exp(-mut * (y / abs(ca) + y / abs(cb)))
    else:
        f = lambda y: math.exp(-mut * (y / abs(ca) + (1 - y) / abs(cb)))
    val, _ = integrate.quad(f, 0, 1, epsabs=1e-13, epsrel=1e-12)
    return val


with open(f"{out}/sphere.txt", "w") as fh:
    for z in (0.02, 0.3, 0.9, 1.1, 2.5, 6.0):
        for s2 in (0, 1):
            fh.write(f"{z} {s2} {sphere(z, s2):.9f}\n")

with open(f"{out}/slab.txt", "w") as fh:
    for mut, ca, cb in ((0.1, 0.5, 0.8), (1.0, 0.3, 0.6), (2.0, 0.9, 0.9), (0.5, 0.2, -0.7),
                        (1.5, -0.6, 0.4), (0.05, 0.1, 0.95), (3.0, 0.8, -0.9)):
        fh.write(f"{mut} {ca} {cb} {slab(mut, ca, cb):.9f}\n")

rng = np.random.default_rng(24)


def quadratic(n):
    m = rng.uniform(-1, 1, (n, n))
    a = m @ m.T + n * 0.5 * np.eye(n)  # positive definite, with cross terms
    c = rng.uniform(-0.5, 0.5, n)
    f0 = float(rng.uniform(0.5, 2))
    return a, c, f0


def write_case(fh, kind, start, definition, fun):
    # xtol, ftol well below what single precision resolves.
    r = optimize.minimize(fun, start, method="Powell", options={"xtol": 1e-10, "ftol": 1e-14, "maxiter": 100000})
    fields = [kind, str(len(start)), "|", " ".join(f"{v:.9g}" for v in start), "|",
              " ".join(f"{v:.12g}" for v in definition), "|", " ".join(f"{v:.9g}" for v in r.x), "|",
              f"{r.fun:.12g}"]
    fh.write(" ".join(fields) + "\n")


with open(f"{out}/search.txt", "w") as fh:
    for n in (1, 3, 6):
        a, c, f0 = quadratic(n)
        start = np.full(n, 0.5)
        fun = lambda x, a=a, c=c, f0=f0: float((x - c) @ a @ (x - c) + f0)
        write_case(fh, "quadratic", start, list(a.ravel()) + list(c) + [f0], fun)
    start = np.array([-0.5, 0.5, 0.8])
    write_case(fh, "rosenbrock", start, [], optimize.rosen)
