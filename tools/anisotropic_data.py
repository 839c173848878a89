#!/usr/bin/env python3
"""Unmerged data with a known anisotropic fall-off, for the anisotropic
scaling test.

    anisotropic_data.py "HM SYMBOL" a b c alpha beta gamma c11 c22 c33 c23 c13 c12 SEED > data.txt

Every unique reflection of the Laue class (gemmi's reciprocal asymmetric
unit) with d >= 1 Angstrom gets an intensity of 1000 times a random factor of
0.8 to 1.2 (so that means over a few hundred reflections are sharp) times
exp(-(c11 h^2 + c22 k^2 + c33 l^2 + c23 kl + c13 hl + c12 hk)), times its
epsilon factor as intensities of special reflections are; the
coefficients must respect the Laue class, so every equivalent carries the
same factor. Each unique reflection is measured twice, as random symmetry
equivalents with random Friedel sign, with 3 % noise. Output: "h k l I sigma eps".
"""

import sys

import gemmi
import numpy as np


def main():
    sg = gemmi.SpaceGroup(sys.argv[1])
    cell = [float(x) for x in sys.argv[2:8]]
    c = [float(x) for x in sys.argv[8:14]]
    rng = np.random.default_rng(int(sys.argv[14]))
    uc = gemmi.UnitCell(*cell)
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    r = range(-13, 14)
    for h in r:
        for k in r:
            for l in r:
                if (h, k, l) == (0, 0, 0) or uc.calculate_d([h, k, l]) < 1.0 or ops.is_systematically_absent([h, k, l]):
                    continue
                if not asu.is_in([h, k, l]):
                    continue
                q = c[0] * h * h + c[1] * k * k + c[2] * l * l + c[3] * k * l + c[4] * h * l + c[5] * h * k
                eps = ops.epsilon_factor_without_centering([h, k, l])
                i = eps * 1000.0 * rng.uniform(0.8, 1.2) * np.exp(-q)
                for _ in range(2):
                    op = ops.sym_ops[rng.integers(len(ops.sym_ops))]
                    m = op.apply_to_hkl([h, k, l])
                    if rng.random() < 0.5:
                        m = [-x for x in m]
                    sigma = 0.03 * i + 0.5
                    print(m[0], m[1], m[2], repr(float(i + rng.normal(0, sigma))), repr(float(sigma)), eps)


if __name__ == "__main__":
    main()
