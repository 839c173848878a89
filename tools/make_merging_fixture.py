#!/usr/bin/python3
"""Writes the reference figures that tests/test_merging.cpp and
tests/test_statistics.cpp check merging and the statistics tables against:

    /usr/bin/python3 tools/make_merging_fixture.py tests/data/merging

real_datasets.txt  per real dataset (tests/data/real) and grouping letter:
                   unique reflections, measurements, theoretical unique
                   reflections, acentric ones, smallest and largest d,
                   R(int), R(sigma), mean I, mean I/sigma, Rrim, Rpim, Ranom,
                   the mean anomalous signal, Friedel pairs and whether the
                   data look merged (largest Friedel half of one member).
                   Every group counts, systematic absences included, as
                   merging keeps them.
real_statistics.txt the same for the statistics tables, which leave out the
                   reflections the space group makes absent, measured or not.
ylid_shells.txt    the shell rows of the statistics table of ylid.hkl in
                   P2(1)2(1)2(1) for letters A and P, as the table prints them.
theory.txt         theoretical unique reflections for a table of space groups,
                   cells and resolution limits.

Symmetry comes from python3-gemmi alone: the space group is built from the
CELL, LATT and SYMM lines of each dataset's .ins/.res file, equivalents are
grouped with gemmi's reciprocal asymmetric unit, centric reflections are
gemmi's, and the possible reflections are counted by gemmi. The figures are
then formed from the groups by the usual definitions, in double precision:
weighted mean with weights max(I/s, 3)/s, sigma(<I>) = 1/sqrt(sum 1/s^2),
R(int) = sum |<I> - max(I, 0)| / sum max(I, 0) over groups of two or more,
R(sigma) = sum sigma(<I>) / sum <I>, Rrim and Rpim with the factors
sqrt(n/(n-1)) and sqrt(1/(n-1)), Ranom from the unweighted means of the two
Friedel halves.
"""

import fractions
import math
import os
import re
import struct
import sys

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, '..', 'tests', 'data', 'real')

# folder, reflection file, model file
DATASETS = [
    ('ylid', 'ylid.hkl', 'ylid.ins'),
    ('b10f12', 'hibflq.hkl', 'hibflq.ins'),
    ('ccdc677069', 'CCDC677069.hkl', 'CCDC677069.ins'),
    ('ga_al_pftb', 'p21c.hkl', 'p21c.res'),
    ('c22h16f6o3s', 'p21n_cf3.hkl', 'p21n_cf3.res'),
    ('me3snh', 'me3snh.hkl', 'me3snh.ins'),
    ('oz167', 'oz167.hkl', 'oz167.ins'),
    ('fe_perchlorate_2240189', '2240189.hkl', '2240189.res'),
]

CENTRING = {1: 'P', 2: 'I', 3: 'O', 4: 'F', 5: 'A', 6: 'B', 7: 'C'}
CENTRING_OPS = {
    'P': [],
    'I': ['x+1/2,y+1/2,z+1/2'],
    'O': ['x+2/3,y+1/3,z+1/3', 'x+1/3,y+2/3,z+2/3'],
    'F': ['x,y+1/2,z+1/2', 'x+1/2,y,z+1/2', 'x+1/2,y+1/2,z'],
    'A': ['x,y+1/2,z+1/2'],
    'B': ['x+1/2,y,z+1/2'],
    'C': ['x+1/2,y+1/2,z'],
}


def single(x):
    """The value as a single-precision number holds it."""
    return struct.unpack('f', struct.pack('f', x))[0]


def read_model(path):
    cell, latt, symm = None, 1, []
    for line in open(path):
        words = line.replace(',', ' , ').split()
        if not words:
            continue
        key = words[0].upper()
        if key == 'CELL':
            cell = [float(w) for w in line.split()[2:8]]
        elif key == 'LATT':
            latt = int(line.split()[1])
        elif key == 'SYMM':
            symm.append(line.split(None, 1)[1].strip().replace(' ', ''))
    return cell, latt, symm


def triplet(text):
    """A SYMM card in a form gemmi reads: decimal translations as fractions."""
    def fraction(match):
        return str(fractions.Fraction(match.group(0)).limit_denominator(12))
    return re.sub(r'\d*\.\d+', fraction, text.lower())


def space_group(latt, symm):
    letter = CENTRING[abs(latt)]
    ops = [gemmi.Op('x,y,z')] + [gemmi.Op(triplet(s)) for s in symm]
    ops += [gemmi.Op(c) for c in CENTRING_OPS[letter]]
    if latt > 0:
        ops.append(gemmi.Op('-x,-y,-z'))
    group = gemmi.GroupOps(ops)
    group.add_missing_elements()
    sg = gemmi.find_spacegroup_by_ops(group)
    if sg is None:
        sys.exit('no space group for LATT %d %s' % (latt, symm))
    return sg, letter


def laue_group(sg):
    """The symmorphic group of the same Laue class and centring: the same
    possible reflections, none absent but by the centring."""
    ops = sg.operations().derive_symmorphic()
    ops.add_inversion()
    laue = gemmi.find_spacegroup_by_ops(ops)
    if laue is None:
        sys.exit('no Laue group for ' + sg.hm)
    return laue


def centring_absent(letter, h, k, l):
    if letter == 'A':
        return (k + l) % 2 != 0
    if letter == 'B':
        return (h + l) % 2 != 0
    if letter == 'C':
        return (h + k) % 2 != 0
    if letter == 'I':
        return (h + k + l) % 2 != 0
    if letter == 'F':
        return (h + k) % 2 != 0 or (k + l) % 2 != 0
    if letter == 'O':
        return (-h + k + l) % 3 != 0
    return False


def real_field(text):
    text = text.replace(' ', '')
    if not text:
        return 0.0
    if '.' in text:
        return float(text)
    return int(text) / 100.0


def read_hklf(path):
    out = []
    for raw in open(path, encoding='latin-1'):
        line = raw.rstrip('\r\n').ljust(80)
        h, k, l = (int(line[i:i + 4].replace(' ', '') or 0) for i in (0, 4, 8))
        if h == 0 and k == 0 and l == 0:
            break
        out.append((h, k, l, single(real_field(line[12:20])), single(real_field(line[20:28]))))
    return out


class Group:
    def __init__(self):
        self.members = []  # (I, sigma, plus)


def statistics(cell, sg, letter, data, mode, absent_out=False, bins=None):
    """Figures of the groups of one grouping letter. With absent_out the
    reflections the space group makes absent take no part; with a dict
    `bins` every group also adds its sums to the 0.01 Angstrom bin of its d
    (slots numbered as in the program's table)."""
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    centro = ops.is_centrosymmetric()
    groups = {}
    for h, k, l, i, s in data:
        if s <= 0 or centring_absent(letter, h, k, l):
            continue
        if absent_out and ops.is_systematically_absent([h, k, l]):
            continue
        hkl = [h, k, l]
        unique, isym = asu.to_asu(hkl, ops)
        centric = ops.is_reflection_centric(hkl)
        plus = centro or centric or isym % 2 == 1
        if mode == 'I':
            key = (h, k, l)
        elif mode == 'S' and not centro:
            key = (tuple(unique), plus)
        else:
            key = tuple(unique)
        groups.setdefault(key, Group()).members.append((i, s, plus))

    r = dict(groups=len(groups), measurements=0, dsum=0.0, deviations=0.0, positives=0.0, sigmas=0.0,
             means=0.0, signal=0.0, rrim=0.0, rpim=0.0, anom=0.0, pair_means=0.0, anom_signal=0.0, pairs=0,
             largest_half=0, dmin=1e9, dmax=0.0)
    for key, g in groups.items():
        hkl = key if mode == 'I' else (key[0] if mode == 'S' and not centro else key)
        d = cell.calculate_d(list(hkl))
        r['dmin'] = min(r['dmin'], d)
        r['dmax'] = max(r['dmax'], d)
        n = len(g.members)
        r['measurements'] += n
        w = [max(i / s, 3.0) / s for i, s, _ in g.members]
        mean = sum(wi * i for wi, (i, _, _) in zip(w, g.members)) / sum(w)
        sigma = 1.0 / math.sqrt(sum(1.0 / (s * s) for _, s, _ in g.members))
        deviation = 0.0
        if n >= 2:
            deviation = sum(abs(mean - max(i, 0.0)) for i, _, _ in g.members)
            r['positives'] += sum(max(i, 0.0) for i, _, _ in g.members)
        r['deviations'] += deviation
        r['sigmas'] += sigma
        r['means'] += mean
        r['signal'] += mean / sigma
        f = max(n - 1, 1)
        r['rrim'] += math.sqrt(n / f) * deviation
        r['rpim'] += math.sqrt(1.0 / f) * deviation
        # Friedel halves are told apart only where the grouping folds
        # opposites together in a group without inversion.
        apart = mode in ('A', 'P') and not centro
        plus = [(i, s) for i, s, p in g.members if p or not apart]
        minus = [(i, s) for i, s, p in g.members if not (p or not apart)]
        r['largest_half'] = max(r['largest_half'], len(plus), len(minus))
        pair = None
        if plus and minus:
            ip = sum(i for i, _ in plus) / len(plus)
            im = sum(i for i, _ in minus) / len(minus)
            wp = sum(1.0 / (s * s) for _, s in plus)
            wm = sum(1.0 / (s * s) for _, s in minus)
            pair = (abs(ip - im), abs(ip - im) / math.sqrt(1.0 / wp + 1.0 / wm), 0.5 * (ip + im))
            r['pairs'] += 1
            r['anom'] += pair[0]
            r['pair_means'] += pair[2]
            r['anom_signal'] += pair[1]
        if bins is not None:
            b = bins.setdefault(fine_bin(d), [0.0] * 14)
            b[1] += n
            b[2] += 1
            b[5] += sum(max(i, 0.0) for i, _, _ in g.members) if n >= 2 else 0.0
            b[7] += mean / sigma
            b[13] += d
            if mode == 'P':
                b[3] += math.sqrt(1.0 / f) * deviation
                b[8] += math.sqrt(n / f) * deviation
                if pair:
                    b[6] += pair[0]
                    b[9] += 1
                    b[10] += pair[1]
                    b[11] += pair[2]
            else:
                b[3] += sigma
                b[6] += mean
                b[8] += deviation
    return r


def fine_bin(d):
    """The program's 0.01 Angstrom bins: 1 from 49.99 Angstrom up, 5000 below 0.01."""
    return max(1, 5000 - int(100 * d))


def theoretical(cell, sg, dmin, mode, absent_out=True):
    """Possible unique reflections with d >= dmin, and the acentric ones;
    gemmi leaves out the systematic absences of the group it counts in, so
    the symmorphic group of the same Laue class counts them in."""
    counted = sg if absent_out else laue_group(sg)
    # Counts must not depend on where exactly the limit falls.
    n_asu = gemmi.count_reflections(cell, counted, dmin)
    if not (gemmi.count_reflections(cell, counted, dmin * (1 - 1e-6)) == n_asu ==
            gemmi.count_reflections(cell, counted, dmin * (1 + 3e-7))):
        sys.exit('resolution limit on a reflection: %s %g' % (sg.hm, dmin))
    ops = sg.operations()
    centric = sum(1 for hkl in gemmi.make_miller_array(cell, counted, dmin, 0, True)
                  if ops.is_reflection_centric(list(hkl)))
    if ops.is_centrosymmetric():
        return n_asu, 0, -1
    # Without Friedel opposites, each acentric reflection of the Laue unit
    # stands for two unique ones.
    return n_asu, n_asu - centric, 2 * n_asu - centric


def real_datasets(out, absent_out):
    out.write('# folder it_number lattice mode groups measurements theory acentric dmin dmax rint rsigma '
              'mean_i mean_isig rrim rpim ranom anom_signal pairs merged\n')
    for folder, hkl_name, model_name in DATASETS:
        cell_values, latt, symm = read_model(os.path.join(REAL, folder, model_name))
        cell = gemmi.UnitCell(*cell_values)
        sg, letter = space_group(latt, symm)
        data = read_hklf(os.path.join(REAL, folder, hkl_name))
        centro = sg.operations().is_centrosymmetric()
        for mode in ('I', 'S', 'A', 'P'):
            everything = statistics(cell, sg, letter, data, mode)
            r = statistics(cell, sg, letter, data, mode, True) if absent_out else everything
            # The limits are those of every reflection selected, absent or not.
            dmin = everything['dmin'] - 0.000001
            r['dmax'] = everything['dmax']
            n_asu, acentric, without_friedel = theoretical(cell, sg, dmin, mode, absent_out)
            if mode in ('A', 'P') or (mode == 'S' and centro):
                theory = n_asu
            elif mode == 'S':
                theory = without_friedel
            else:
                theory = -1  # depends on which operators stand for the group
            div = lambda x: max(x, 0.000001)
            merged = 1 if r['largest_half'] <= 1 and mode != 'I' else 0
            out.write('%s %d %s %s %d %d %d %d %.6f %.6f %.6f %.6f %.4f %.4f %.6f %.6f %.6f %.4f %d %d\n' % (
                folder, sg.number, letter, mode, r['groups'], r['measurements'], theory,
                acentric if mode == 'P' and not centro else -1, dmin, r['dmax'],
                r['deviations'] / div(r['positives']), r['sigmas'] / div(r['means']),
                r['means'] / div(r['groups']), r['signal'] / div(r['groups']),
                r['rrim'] / div(r['positives']), r['rpim'] / div(r['positives']),
                r['anom'] / div(r['pair_means']), r['anom_signal'] / div(r['pairs']), r['pairs'], merged))


# Printed symbol in the program's table, gemmi's name, cell, resolution limit.
THEORY_CASES = [
    ('P-1', 'P -1', (6.262, 6.822, 8.64, 67.41, 80.92, 62.62), 0.8),
    ('P1', 'P 1', (6.262, 6.822, 8.64, 67.41, 80.92, 62.62), 0.8),
    ('P2(1)/c', 'P 1 21/c 1', (10.5086, 20.9035, 20.5072, 90, 94.13, 90), 1.1),
    ('C2', 'C 1 2 1', (19.0547, 5.9001, 23.5604, 90, 94.4109, 90), 0.9),
    ('P2(1)2(1)2(1)', 'P 21 21 21', (5.9541, 9.0263, 18.3688, 90, 90, 90), 0.75),
    ('Fdd2', 'F d d 2', (12.1, 23.4, 8.7, 90, 90, 90), 0.85),
    ('I4(1)/a', 'I 41/a', (6.4118, 6.4118, 27.5508, 90, 90, 90), 0.7),
    ('P4(3)2(1)2', 'P 43 21 2', (9.3, 9.3, 21.7, 90, 90, 90), 0.9),
    ('I-42d', 'I -4 2 d', (10.2, 10.2, 15.3, 90, 90, 90), 0.8),
    ('R-3', 'R -3:H', (16.193, 16.193, 11.2421, 90, 90, 120), 0.8),
    ('R3c', 'R 3 c:H', (16.193, 16.193, 11.2421, 90, 90, 120), 0.8),
    ('P3(1)21', 'P 31 2 1', (7.1, 7.1, 19.4, 90, 90, 120), 0.9),
    ('P-31c', 'P -3 1 c', (9.9, 9.9, 13.1, 90, 90, 120), 0.8),
    ('P6(1)22', 'P 61 2 2', (8.2, 8.2, 30.5, 90, 90, 120), 1.0),
    ('P6(3)/m', 'P 63/m', (8.2, 8.2, 12.5, 90, 90, 120), 0.8),
    ('P2(1)3', 'P 21 3', (11.3, 11.3, 11.3, 90, 90, 90), 0.8),
    ('Fd-3m', 'F d -3 m:2', (17.6, 17.6, 17.6, 90, 90, 90), 0.75),
    ('Ia-3d', 'I a -3 d', (14.5, 14.5, 14.5, 90, 90, 90), 0.8),
]


def theory_table(out):
    out.write('# symbol lattice cell(6) dmin laue_unique acentric without_friedel '
              '(-1 where the group is centrosymmetric)\n')
    for symbol, name, cell_values, dmin in THEORY_CASES:
        sg = gemmi.SpaceGroup(name)
        cell = gemmi.UnitCell(*cell_values)
        n_asu, acentric, without = theoretical(cell, sg, dmin, 'A')
        letter = 'O' if name.endswith(':H') else name[0]
        out.write('%s %s %s %g %d %d %d\n' % (symbol, letter, ' '.join('%g' % v for v in cell_values), dmin, n_asu,
                                         acentric if without >= 0 else -1, without))


def shell_rows(out):
    """The automatic shells of ylid.hkl in P2(1)2(1)2(1), letters A and P: the
    groups and the possible reflections in the 0.01 Angstrom bins, shells of
    about one twentieth of the unique reflections by the credit rule (a first
    shell of 0.7 of the target, then 0.3 of it as extra credit), each row
    printed from its lower limit on in the table's fixed columns."""
    folder, hkl_name, model_name = DATASETS[0]
    cell_values, latt, symm = read_model(os.path.join(REAL, folder, model_name))
    cell = gemmi.UnitCell(*cell_values)
    sg, letter = space_group(latt, symm)
    data = read_hklf(os.path.join(REAL, folder, hkl_name))
    for mode in ('A', 'P'):
        bins = {}
        r = statistics(cell, sg, letter, data, mode, True, bins)
        dmin = statistics(cell, sg, letter, data, mode)['dmin'] - 0.000001
        ops = sg.operations()
        for hkl in gemmi.make_miller_array(cell, sg, dmin, 0, True):
            b = bins.setdefault(fine_bin(cell.calculate_d(list(hkl))), [0.0] * 14)
            b[4] += 1
            if not ops.is_reflection_centric(list(hkl)):
                b[12] += 1
        groups = r['groups']
        target = max(0.05 * groups - 0.5, 1.0)
        credit = 0.7 * target
        rows, row, total = [], [0.0] * 14, 0.0
        for b in range(1, 5000):
            sums = bins.get(b, [0.0] * 14)
            total += sums[2]
            row = [x + y for x, y in zip(row, sums)]
            lower = max(dmin, 50.0 - 0.01 * b)
            if lower >= dmin + 0.005 and credit + row[2] >= target:
                credit += row[2] - target
                if not rows:
                    credit += 0.3 * target
                rows.append((lower, row))
                row = [0.0] * 14
                if total >= groups:
                    break
        else:
            rows.append((dmin, row))
        div = lambda x: max(x, 0.000001)
        for lower, v in rows:
            text = ' -%5.2f%8d%7d' % (lower, round(v[2]), round(v[4]))
            if mode == 'A':
                text += '%9.1f%9.2f%10.2f%8.2f%8.4f%8.4f' % (
                    100 * v[2] / div(v[4]), v[1] / div(v[2]), v[6] / div(v[2]), v[7] / div(v[2]),
                    v[8] / div(v[5]), v[3] / div(v[6]))
            else:
                text += '%7.1f%7.1f%7.2f%7.2f%8.4f%8.4f%8.4f' % (
                    100 * v[2] / div(v[4]), 100 * v[9] / div(v[12]), v[1] / div(v[2]), v[10] / div(v[9]),
                    v[6] / div(v[11]), v[8] / div(v[5]), v[3] / div(v[5]))
            out.write('%s %s\n' % (mode, text))


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'tests', 'data', 'merging')
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, 'real_datasets.txt'), 'w') as out:
        out.write('# Written by tools/make_merging_fixture.py from python3-gemmi; do not edit.\n')
        real_datasets(out, False)
    with open(os.path.join(target, 'real_statistics.txt'), 'w') as out:
        out.write('# Written by tools/make_merging_fixture.py from python3-gemmi; do not edit.\n')
        real_datasets(out, True)
    with open(os.path.join(target, 'ylid_shells.txt'), 'w') as out:
        out.write('# Written by tools/make_merging_fixture.py from python3-gemmi; do not edit.\n')
        out.write('# letter, then the row from its lower limit on\n')
        shell_rows(out)
    with open(os.path.join(target, 'theory.txt'), 'w') as out:
        out.write('# Written by tools/make_merging_fixture.py from python3-gemmi; do not edit.\n')
        theory_table(out)


if __name__ == '__main__':
    main()
