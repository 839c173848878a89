#!/usr/bin/python3
"""Works out, apart from tarvo, the inputs of the space-group figure of merit
for four measured datasets of tests/data/real whose proposed group is not the
group of their model file, and the figures of merit of the competing groups:

    /usr/bin/python3 tools/real_data_ranking_inputs.py

The numbers it prints are the ones quoted in tests/test_e_statistics.cpp and
tests/test_space_group_determination.cpp (RealData tests).

For each file, on the cell of its model and the identity matrix:
- mean |E^2 - 1|: 1/d^2 in 21 equal shells up to the largest value, shells 6
  to 16 only, general reflections (no zero index) allowed by the centring,
  an intensity below sigma/2 taken as sigma/4, the mean intensity as twelve
  nodes at shell positions 6 to 17 interpolated linearly;
- the mean I/sigma of all reflections (same sigma/4 rule, sigma at least
  0.0001);
- R(sym) and N(eq) of the Laue class, equivalents grouped by gemmi's
  reciprocal asymmetric unit, identical indices and Friedel opposites averaged
  first with weights max(I/sigma, 3)/sigma;
- CFOM = N(eq) (R(sym) - 0.1) - m (zero here: one Laue class, or N(eq) = 0)
  + 10 / max(low - worst, 0.5) + 100 / (CSD + 1) + 100 (E0 - E)^2.
"""
import math
from collections import defaultdict

import gemmi
import numpy as np

ROOT = 'tests/data/real/'
CENTRIC, ACENTRIC = 0.968, 0.736


def read_hklf4(path):
    hkl, i_obs, sigma = [], [], []
    with open(path, 'rb') as fh:
        for raw in fh:
            line = raw.decode('latin1').rstrip('\r\n')[:80].ljust(80)
            line = ''.join(c if ord(c) >= 32 else ' ' for c in line)
            h, k, l = (int(line[n:n + 4]) if line[n:n + 4].strip() else 0 for n in (0, 4, 8))
            if h == 0 and k == 0 and l == 0:
                break
            hkl.append((h, k, l))
            i_obs.append(float(line[12:20]))
            sigma.append(float(line[20:28]))
    return np.array(hkl), np.array(i_obs), np.array(sigma)


def centring_absent(lattice, h, k, l):
    return {'P': np.zeros(len(h), bool), 'C': (h + k) % 2 != 0,
            'O': (-h + k + l) % 3 != 0}[lattice]


def used(i_obs, sigma):
    return np.where(i_obs < 0.5 * sigma, 0.25 * sigma, i_obs)


def mean_e2_minus_1(hkl, i_obs, sigma, cell, lattice):
    uc = gemmi.UnitCell(*cell)
    s = np.array([uc.calculate_1_d2(list(map(int, r))) for r in hkl])
    f = 21 * s / s.max()
    shell = np.floor(f).astype(int)
    h, k, l = hkl.T
    take = (shell >= 6) & (shell <= 16) & (h != 0) & (k != 0) & (l != 0) & ~centring_absent(lattice, h, k, l)
    w, j, ip = (f - shell)[take], (shell - 6)[take], used(i_obs, sigma)[take]
    sums, weights = np.zeros(12), np.full(12, 1e-4)
    np.add.at(sums, j, (1 - w) * ip)
    np.add.at(weights, j, 1 - w)
    np.add.at(sums, j + 1, w * ip)
    np.add.at(weights, j + 1, w)
    node = sums / weights
    expected = (1 - w) * node[j] + w * node[j + 1]
    return float(np.sum(np.abs(ip - expected) / expected) / (len(ip) + 1e-4))


def rsym(hkl, i_obs, sigma, hm):
    sg = gemmi.SpaceGroup(hm)
    asu, ops = gemmi.ReciprocalAsu(sg), sg.operations()
    groups = defaultdict(list)
    for r, i, sg_ in zip(hkl, i_obs, sigma):
        key = tuple(asu.to_asu(list(map(int, r)), ops)[0])
        groups[key].append((tuple(map(int, r)), i, max(i / sg_, 3) / sg_))
    num = den = 0.0
    neq = 0
    for g in groups.values():
        mean = sum(w * i for _, i, w in g) / sum(w for _, _, w in g)
        sets = defaultdict(list)
        for r, i, w in g:
            sets[max(r, tuple(-x for x in r))].append((i, w))
        if len(sets) < 2:
            continue
        set_means = [sum(w * i for i, w in m) / sum(w for _, w in m) for m in sets.values()]
        num += sum(abs(mean - x) for x in set_means)
        den += sum(set_means)
        neq += len(sets) - 1
    return num / max(den, 1e-4), neq


def cfom(low, csd, e0, e):
    return 10 / max(low, 0.5) + 100 / (csd + 1) + 100 * (e0 - e) ** 2


# file, model cell, centring, Laue group for R(sym), competing groups (name,
# CSD frequency, expected |E^2-1|); P-1, P1, C2 and R-3 carry the frequencies
# fixed for the table, C2/m, Cm and R-3c those of tarvo's table.
CASES = [
    ('me3snh/me3snh.hkl', (6.2620, 6.8220, 8.6400, 67.410, 80.920, 62.620), 'P', 'P -1',
     [('P-1', 8646, CENTRIC), ('P1', 700, ACENTRIC)]),
    ('oz167/oz167.hkl', (7.28550, 12.39540, 16.47080, 98.32998, 90.80698, 99.24500), 'P', 'P -1',
     [('P-1', 8646, CENTRIC), ('P1', 700, ACENTRIC)]),
    ('ccdc677069/CCDC677069.hkl', (19.0547, 5.9001, 23.5604, 90, 94.4109, 90), 'C', 'C 1 2/m 1',
     [('C2', 552, ACENTRIC), ('C2/m', 285, CENTRIC), ('Cm', 20, ACENTRIC)]),
    ('fe_perchlorate_2240189/2240189.hkl', (16.193, 16.193, 11.2421, 90, 90, 120), 'O', 'R -3 m:H',
     [('R-3', 232, CENTRIC), ('R-3c', 90, CENTRIC)]),
]

for path, cell, lattice, laue, groups in CASES:
    hkl, i_obs, sigma = read_hklf4(ROOT + path)
    e = mean_e2_minus_1(hkl, i_obs, sigma, cell, lattice)
    low = float(np.mean(used(i_obs, sigma) / np.maximum(sigma, 1e-4)))
    r, neq = rsym(hkl, i_obs, sigma, laue)
    print(f'{path}: {len(i_obs)} reflections, mean |E^2-1| = {e:.5f}, mean I/sigma = {low:.4f}, '
          f'R(sym) {laue} = {r:.4f} N(eq) = {neq}')
    for name, csd, e0 in groups:
        print(f'    {name:6s} CFOM = {cfom(low, csd, e0, e):.4f}')
    if len(groups) == 2 and groups[0][2] != groups[1][2]:
        # The value of E at which the two figures of merit are equal.
        (_, c1, e1), (_, c2, e2) = groups
        tie = ((e1 ** 2 - e2 ** 2) + (1 / (c1 + 1) - 1 / (c2 + 1))) / (2 * (e1 - e2))
        print(f'    {groups[0][0]} and {groups[1][0]} tie at mean |E^2-1| = {tie:.4f}')
