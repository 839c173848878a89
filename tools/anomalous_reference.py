#!/usr/bin/python3
"""Test data and reference values for the MAD, SAD and SIR analyses: a
light-atom model with two Se atoms in P2(1)2(1)2(1), its intensities at several
wavelengths with f', f'' of Se from gemmi's Cromer-Liberman calculation, and
the substructure amplitudes and phases from cctbx's direct summation.

    anomalous_reference.py SEED DMIN ENERGY...

Writes, one per line:
    cell a b c al be ga
    wave n energy fp fdp                      f', f'' of Se at wavelength n (from 1)
    obs n h k l I                             |F|^2 of the whole model at wavelength n,
                                              for (h, k, l) and (-h, -k, -l) of every
                                              unique acentric and centric reflection
    native h k l I                            |F|^2 of the light atoms only
    ref h k l FA phiT phiA                    |F_A| of the Se atoms (normal scattering)
                                              and the phases of the whole model and of
                                              the Se atoms (normal scattering), degrees
"""

import math
import random
import sys

import gemmi
from cctbx import crystal, miller, xray
from cctbx.array_family import flex

CELL = (36.0, 40.0, 44.0, 90.0, 90.0, 90.0)
SYMBOL = "P 21 21 21"


def structure(seed, with_light=True, with_se=True, fp=0.0, fdp=0.0):
    rng = random.Random(seed)
    sym = crystal.symmetry(unit_cell=CELL, space_group_symbol=SYMBOL)
    scatterers = flex.xray_scatterer()
    light = [("C", 500), ("N", 140), ("O", 160)]
    for element, count in light:
        for n in range(count):
            site = (rng.random(), rng.random(), rng.random())
            if with_light:
                scatterers.append(xray.scatterer(label="%s%d" % (element, n), site=site, u=0.2, scattering_type=element))
    for n in range(2):
        site = (rng.random(), rng.random(), rng.random())
        if with_se:
            scatterers.append(
                xray.scatterer(label="SE%d" % n, site=site, u=0.2, scattering_type="Se", fp=fp, fdp=fdp))
    xs = xray.structure(crystal_symmetry=sym, scatterers=scatterers)
    xs.scattering_type_registry(table="it1992")
    return xs


def calc(xs, indices, anomalous):
    ms = miller.set(xs.crystal_symmetry(), indices, anomalous_flag=anomalous)
    return ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc()


def main():
    seed = int(sys.argv[1])
    dmin = float(sys.argv[2])
    energies = [float(e) for e in sys.argv[3:]]
    sym = crystal.symmetry(unit_cell=CELL, space_group_symbol=SYMBOL)
    unique = miller.build_set(sym, anomalous_flag=False, d_min=dmin)
    idx = unique.indices()
    both = flex.miller_index()
    for h in idx:
        both.append(h)
        both.append((-h[0], -h[1], -h[2]))
    print("cell %g %g %g %g %g %g" % CELL)
    for n, energy in enumerate(energies, 1):
        fp, fdp = gemmi.cromer_liberman(z=34, energy=energy)
        print("wave %d %.2f %.4f %.4f" % (n, energy, fp, fdp))
        f = calc(structure(seed, fp=fp, fdp=fdp), both, True).data()
        for h, v in zip(both, f):
            print("obs %d %d %d %d %.6f" % (n, h[0], h[1], h[2], abs(v) ** 2))
    native = calc(structure(seed, with_se=False), idx, False).data()
    for h, v in zip(idx, native):
        print("native %d %d %d %.6f" % (h[0], h[1], h[2], abs(v) ** 2))
    total = calc(structure(seed), idx, False).data()
    sub = calc(structure(seed, with_light=False), idx, False).data()
    for h, t, a in zip(idx, total, sub):
        print("ref %d %d %d %.6f %.4f %.4f" % (h[0], h[1], h[2], abs(a), math.degrees(math.atan2(t.imag, t.real)),
                                                math.degrees(math.atan2(a.imag, a.real))))


if __name__ == "__main__":
    main()
