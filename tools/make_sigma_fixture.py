#!/usr/bin/env python3
"""Synthetic equivalents for the sigma-normalisation test.

    make_sigma_fixture.py OUTDIR

Writes two files of "h k l I sigma" records, each with the node factors the
normalisation should find in "# node k factor" lines:

- quads.txt: groups of four equivalents at the eleven intensity nodes
  (I/Imax = ((k-1)/10)^4), their errors drawn with the stated sigma times an
  inflation of 1.5 at nodes 1-3, 1.0 at 4-7 and 2.5 at 8-11;
- pairs.txt: groups of two with correct sigmas everywhere.

For n equivalents whose errors are k times their sigma, chi^2 about the
weighted mean is k^2 times a chi-square variable of n - 1 degrees of freedom,
so E[sqrt(chi^2)] = k c(n) sqrt(n - 1) with
c(n) = sqrt(2/(n-1)) Gamma(n/2) / Gamma((n-1)/2): 0.798 for pairs, 0.921 for
fours. The node factor, the summed sqrt(chi^2) over the summed sqrt(n - 1),
tends to k c(n).

One extra reflection of intensity Imax fixes the scale; it has no partner and
takes no part in the scatter. Each group's sigma is small against the
spacing of the nodes, so that a group's mean stays at its own node.
"""

import os
import sys

import numpy as np
from scipy.special import gamma

IMAX = 10500.0


def c(n):
    return np.sqrt(2.0 / (n - 1)) * gamma(n / 2.0) / gamma((n - 1) / 2.0)


def write(path, n, groups_per_node, inflation, rng):
    lines = []
    g = 0
    for node in range(1, 12):
        x = ((node - 1) / 10.0) ** 4
        if node == 11:
            x = 0.98  # below the fixed maximum, so that no measurement passes it
        sigma = IMAX * 1e-7 if node == 1 else IMAX * 0.001 * x ** 0.75
        k = inflation(node)
        for _ in range(groups_per_node):
            h, kk, l = g % 40 + 1, (g // 40) % 40 + 1, g // 1600 + 1
            g += 1
            for value in IMAX * x + k * sigma * rng.standard_normal(n):
                lines.append(f"{h} {kk} {l} {value:.9g} {sigma:.9g}")
    lines.append(f"0 0 1 {IMAX:.9g} 1")
    with open(path, "w") as f:
        for node in range(1, 12):
            f.write(f"# node {node} {inflation(node) * c(n):.6f}\n")
        f.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(20240521)
    write(os.path.join(out, "quads.txt"), 4, 800,
          lambda node: 1.5 if node <= 3 else (1.0 if node <= 7 else 2.5), rng)
    write(os.path.join(out, "pairs.txt"), 2, 1500, lambda node: 1.0, rng)


if __name__ == "__main__":
    main()
