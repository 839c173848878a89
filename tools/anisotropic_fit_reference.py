#!/usr/bin/env python3
"""Data for the anisotropic model fit test and the smallest target that
scipy.optimize.minimize (Nelder-Mead) finds on them.

    anisotropic_fit_reference.py FORM LETTER SEED > case.txt

FORM 1..6 is the quadratic form Q(h,k,l) of the Laue class (u1 h^2 + ...,
as the fit's header lists them); LETTER H fits exp(-Q), S fits (1/d^2)/Q.
The data are 1500 index triples of a triclinic cell with d >= 1 Angstrom,
their 1/d^2, and y = model(u_true) times an acentric Wilson variable
(exponential, mean 1), the scatter of normalised intensities.

Output: "r h k l a y" per reflection (a = 1/d^2), then "best value" with the
least mean of (y - model)^2 over several Nelder-Mead runs, computed in double
precision.
"""

import sys

import numpy as np
from scipy.optimize import minimize

NPAR = {1: 6, 2: 4, 3: 3, 4: 2, 5: 2, 6: 2}


def q_of(form, u, h, k, l):
    if form == 1:
        return u[0] * h * h + u[1] * k * k + u[2] * l * l + u[3] * k * l + u[4] * h * l + u[5] * h * k
    if form == 2:
        return u[0] * h * h + u[1] * k * k + u[2] * l * l + u[3] * h * l
    if form == 3:
        return u[0] * h * h + u[1] * k * k + u[2] * l * l
    if form == 4:
        return u[0] * (h * h + k * k) + u[1] * l * l
    if form == 5:
        return u[0] * (h * h + h * k + k * k) + u[1] * l * l
    return u[0] * (h * h + k * k + l * l) + u[1] * (k * l + h * l + h * k)


def main():
    form, letter, seed = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    rng = np.random.default_rng(seed)
    # Reciprocal metric of a 9 x 10 x 11 Angstrom cell, nearly orthogonal.
    m = np.array([1 / 81, 1 / 100, 1 / 121, 0.0004, -0.0003, 0.0002])
    r = np.arange(-9, 10)
    h, k, l = (x.ravel().astype(float) for x in np.meshgrid(r, r, r, indexing="ij"))
    a = m[0] * h * h + m[1] * k * k + m[2] * l * l + m[3] * k * l + m[4] * h * l + m[5] * h * k
    keep = (a > 0) & (a <= 1.0)
    idx = rng.choice(np.flatnonzero(keep), 1500, replace=False)
    h, k, l, a = h[idx], k[idx], l[idx], a[idx]
    n = NPAR[form]
    if letter == "H":
        u_true = rng.uniform(-0.004, 0.012, n)
        y = np.exp(-q_of(form, u_true, h, k, l))
    else:
        base = {1: m, 2: [m[0], m[1], m[2], m[4]], 3: m[:3], 4: [0.011, 0.0083], 5: [0.0105, 0.0083], 6: [0.01, 0.0002]}[form]
        u_true = np.array(base[:n], dtype=float) * rng.uniform(0.85, 1.15, n)
        y = a / q_of(form, u_true, h, k, l)
    y = y * rng.exponential(1.0, len(y))
    y = y.astype(np.float32).astype(float)
    a = a.astype(np.float32).astype(float)

    def target(u):
        q = q_of(form, u, h, k, l)
        with np.errstate(all="ignore"):
            model = np.exp(-q) if letter == "H" else a / q
        v = np.mean((y - model) ** 2)
        return v if np.isfinite(v) else 1e30

    best = np.inf
    starts = [u_true, u_true * 1.1, np.full(n, 0.01)] + ([np.zeros(n)] if letter == "H" else [])
    for x0 in starts:
        res = minimize(target, x0, method="Nelder-Mead",
                       options={"xatol": 1e-10, "fatol": 1e-14, "maxiter": 40000, "maxfev": 80000})
        best = min(best, res.fun)
    for i in range(len(h)):
        print(f"r {int(h[i])} {int(k[i])} {int(l[i])} {a[i]!r} {y[i]!r}")
    print(f"best {best!r}")


if __name__ == "__main__":
    main()
