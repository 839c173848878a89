#!/usr/bin/env python3
"""Synthetic datasets for the least-squares scaling test, and the scales that
scipy.optimize.least_squares finds for them on the same target.

    lscale_reference.py MODEL N GROUPING OUTPUT NOISE SEED > case.txt

MODEL L or I; N datasets; GROUPING C (space group P-1: Friedel opposites
merged without a question), Y or N (P1, the answer to the Friedel question);
OUTPUT M or U (the unmerged output groups Friedel opposites apart, as a run
that never answered the question does); NOISE 0 or 1.

True intensities follow Wilson's acentric distribution (exponential about a
mean that falls with resolution). Dataset p holds about 60 % of the unique
reflections, each measured once or twice as either Friedel mate, divided by
K_p and multiplied by exp(-B_p (sin theta/lambda)^2); B_p = 0 in model L. The
program should find K = K_p/K_1 and B = B_p - B_1.

Output lines:
    cell a b c alpha beta gamma
    r p h k l I sigma          one per measurement (p = dataset 1..N)
    true p K B                 the factors put on dataset p
    fit p K B                  scipy's minimum of the target below
    final p R                  R of position p in the final pass
    total averaged rint rsigma outliers

The target: ln I of every measurement with I >= 2 sigma and I > 0, grouped
by unique indices with Friedel opposites together; in each group that holds
at least two datasets the residual of a member is its corrected logarithm
ln I + g_p + b_p s (s = 1/d^2 of the group, 0 in model L) minus the group's
plain mean of those; g_1 = b_1 = 0. The final pass applies exp(g + b s) to
every measurement, averages each group (weights max(I/sigma, 3)/sigma),
counts members more than 2 sigma from the mean as outliers and averages
groups with outliers again with sigma' = max(sigma, |dev|/2).
"""

import sys

import numpy as np
from scipy.optimize import least_squares

CELL = (9.5, 11.2, 13.7, 95.0, 102.0, 88.0)


def reciprocal_metric(cell):
    a, b, c, al, be, ga = cell
    ca, cb, cg = (np.cos(np.radians(x)) for x in (al, be, ga))
    g = np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]])
    return np.linalg.inv(g)


def fold(h, k, l):
    """Friedel half: l > 0, or l = 0 and k > 0, or l = k = 0 and h >= 0."""
    up = (l > 0) | ((l == 0) & (k > 0)) | ((l == 0) & (k == 0) & (h >= 0))
    s = np.where(up, 1, -1)
    return h * s, k * s, l * s


def main():
    model, n, grouping, output, noise, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
    rng = np.random.default_rng(seed)
    G = reciprocal_metric(CELL)
    r = np.arange(-12, 13)
    h, k, l = (x.ravel() for x in np.meshgrid(r, r, r, indexing="ij"))
    hkl = np.stack([h, k, l], axis=1)
    q = np.einsum("ij,jk,ik->i", hkl, G, hkl)
    keep = (q > 0) & (q <= 1 / 1.2 ** 2)
    hkl, q = hkl[keep], q[keep]
    fh, fk, fl = fold(hkl[:, 0], hkl[:, 1], hkl[:, 2])
    half = (fh == hkl[:, 0]) & (fk == hkl[:, 1]) & (fl == hkl[:, 2])
    hkl, q = hkl[half], q[half]
    stl2 = q / 4
    true_i = rng.exponential(1.0, len(q)) * 5000.0 * np.exp(-2 * 3.0 * stl2)

    K = [1.3] + list(rng.uniform(0.5, 2.0, n - 1))
    B = [0.0] * n if model == "L" else [0.5] + list(rng.uniform(-3.0, 3.0, n - 1))
    rows = []  # p, h, k, l, I, sigma
    for p in range(n):
        for u in np.nonzero(rng.random(len(q)) < 0.6)[0]:
            for _ in range(rng.integers(1, 3)):
                sign = 1 if rng.random() < 0.5 else -1
                i = true_i[u] / K[p] * np.exp(-B[p] * stl2[u])
                sigma = 0.04 * i + 2.0
                if noise:
                    i = i + rng.normal(0.0, sigma)
                hh, kk, ll = (int(x) * sign for x in hkl[u])
                rows.append((p, hh, kk, ll, float(np.float32(i)), float(np.float32(sigma))))

    data = np.array([(p, hh, kk, ll) for p, hh, kk, ll, _, _ in rows], dtype=np.int64)
    I = np.array([x[4] for x in rows])
    S = np.array([x[5] for x in rows])
    P = data[:, 0]
    uh, uk, ul = fold(data[:, 1], data[:, 2], data[:, 3])
    qq = np.einsum("ij,jk,ik->i", np.stack([uh, uk, ul], 1), G, np.stack([uh, uk, ul], 1))
    s_of = qq if model == "I" else np.zeros_like(qq)

    # The target on strong measurements.
    strong = (I >= 2 * S) & (I > 0)
    key = np.stack([uh, uk, ul], 1)[strong]
    _, group = np.unique(key, axis=0, return_inverse=True)
    ps, ys, ss = P[strong], np.log(I[strong]), s_of[strong]
    ngroups = group.max() + 1
    mixed = np.zeros(ngroups, dtype=bool)
    first_p = np.full(ngroups, -1)
    for gi, p in zip(group, ps):
        if first_p[gi] < 0:
            first_p[gi] = p
        elif first_p[gi] != p:
            mixed[gi] = True
    use = mixed[group]
    group, ps, ys, ss = group[use], ps[use], ys[use], ss[use]
    counts = np.bincount(group, minlength=ngroups)

    def residuals(x):
        g = np.concatenate([[0.0], x[: n - 1]])
        b = np.concatenate([[0.0], x[n - 1:]]) if model == "I" else np.zeros(n)
        y = ys + g[ps] + b[ps] * ss
        mean = np.bincount(group, weights=y, minlength=ngroups) / np.maximum(counts, 1)
        return mean[group] - y

    x0 = np.zeros(2 * (n - 1) if model == "I" else n - 1)
    fit = least_squares(residuals, x0, xtol=1e-14, ftol=1e-14, gtol=1e-14)
    g = np.concatenate([[0.0], fit.x[: n - 1]])
    b = np.concatenate([[0.0], fit.x[n - 1:]]) if model == "I" else np.zeros(n)

    # The final pass.
    merge_friedel = grouping in ("C", "Y") if output == "M" else False
    if merge_friedel:
        fkey = np.stack([uh, uk, ul], 1)
    else:
        fkey = data[:, 1:4]
    fq = np.einsum("ij,jk,ik->i", fkey, G, fkey) if model == "I" else np.zeros(len(I))
    factor = np.exp(g[P] + b[P] * fq)
    fc, sc = I * factor, S * factor
    _, fgroup = np.unique(fkey, axis=0, return_inverse=True)
    order = np.argsort(fgroup, kind="stable")
    D, T = np.zeros(n), np.zeros(n)
    num = den = ssig = smean = 0.0
    outliers = 0
    averaged = 0
    bounds = np.flatnonzero(np.diff(np.concatenate([[-1], fgroup[order], [fgroup.max() + 1]])))
    for a, z in zip(bounds[:-1], bounds[1:]):
        m = order[a:z]
        f, s = fc[m], sc[m]
        w = np.maximum(f / s, 3) / s
        mean = np.sum(w * f) / np.sum(w)
        sig = 1 / np.sqrt(np.sum(1 / s ** 2))
        if len(m) >= 2:
            dev = np.abs(mean - f)
            np.add.at(D, P[m], dev)
            np.add.at(T, P[m], f)
            out = int(np.sum(dev > 2 * s))
            if out:
                outliers += out
                s2 = np.maximum(s, 0.5 * dev)
                w = np.maximum(f / s2, 3) / s2
                mean = np.sum(w * f) / np.sum(w)
                sig = 1 / np.sqrt(np.sum(1 / s2 ** 2))
            num += np.sum(dev)
            den += len(m) * mean
        averaged += 1
        ssig += sig
        smean += mean

    print("cell " + " ".join(str(x) for x in CELL))
    for p, hh, kk, ll, i, sigma in rows:
        print(f"r {p + 1} {hh} {kk} {ll} {i!r} {sigma!r}")
    for p in range(n):
        print(f"true {p + 1} {K[p] / K[0]!r} {B[p] - B[0]!r}")
        print(f"fit {p + 1} {np.exp(g[p])!r} {4 * b[p]!r}")
        print(f"final {p + 1} {D[p] / max(T[p], 1e-4)!r}")
    print(f"total {averaged} {num / max(den, 1e-6)!r} {ssig / max(smean, 1e-6)!r} {outliers}")


if __name__ == "__main__":
    main()
