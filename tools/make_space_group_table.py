#!/usr/bin/python3
"""Writes src/core/space_group_table.cpp, the constant space-group table.

Run with Debian's python3 and python3-gemmi:

    /usr/bin/python3 tools/make_space_group_table.py > src/core/space_group_table.cpp

Inputs: tools/space_group_symbols.txt (the 413 printed symbols) and
tools/csd_space_group_percent.tsv (share of each space-group number in the
Cambridge Structural Database).  gemmi supplies the operators of each group in
its setting; from them this tool picks the generators, checks that the
program's expansion rule closes them into exactly that group, and derives the
absence mask of every searchable setting by testing reflections one by one.

Record of an entry, 18 characters: Laue letter (lower case for groups of proper
rotations only), lattice letter (upper case for centrosymmetric groups, with
the inversion at the origin implied), four symbol-code characters and up to
four generators of three characters, one per row of the operator.
"""

import fractions
import os
import sys

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
D = 24  # translations in 1/24, as gemmi keeps them

# ---------------------------------------------------------------- entries


def read_symbols():
    rows = []
    with open(os.path.join(HERE, 'space_group_symbols.txt')) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            n, sym, axes = line.split()
            rows.append((int(n), sym, axes))
    assert [r[0] for r in rows] == list(range(1, 414))
    return rows


def symbol_tokens(sym):
    """'P4(2)/mbc' -> ('P', ['42', '/', 'm', 'b', 'c'])."""
    rest, out, i = sym[1:], [], 0
    while i < len(rest):
        if rest[i] == '-':
            out.append(rest[i:i + 2])
            i += 2
        elif i + 1 < len(rest) and rest[i + 1] == '(':
            out.append(rest[i] + rest[i + 2])
            i += 4
        else:
            out.append(rest[i])
            i += 1
    return sym[0], out


SCREWS = ['21', '31', '32', '41', '42', '43', '61', '62', '63', '64', '65']
ROTOINVERSIONS = {'-1': 'L', '-3': 'M', '-4': 'N', '-6': 'O'}


def symbol_code(sym):
    code = ''
    for t in symbol_tokens(sym)[1]:
        if t == '/':
            continue
        if t in SCREWS:
            code += chr(ord('A') + SCREWS.index(t))
        elif t in ROTOINVERSIONS:
            code += ROTOINVERSIONS[t]
        else:
            assert len(t) == 1, sym
            code += t
    assert 1 <= len(code) <= 4, sym
    return code.ljust(4)


def gemmi_name(sym):
    lattice, toks = symbol_tokens(sym)
    parts = []
    for t in toks:
        if t == '/':
            parts[-1] += '/'
        elif parts and parts[-1].endswith('/'):
            parts[-1] += t
        else:
            parts.append(t)
    return lattice + ' ' + ' '.join(parts)


def find_group(sym, axes):
    """The gemmi space group an entry names, with the inversion at the origin
    for a centrosymmetric group (origin choice 2 where there are two)."""
    name = gemmi_name(sym)
    sg = gemmi.find_spacegroup_by_name(name)
    assert sg is not None, sym
    if axes != '-':
        sg = gemmi.find_spacegroup_by_name(name + (':H' if axes == 'hex' else ':R'))
    elif sg.xhm().endswith(':1'):
        sg = gemmi.find_spacegroup_by_name(sg.xhm()[:-2] + ':2')
    assert sg is not None, sym
    return sg


def laue_number(number, axes):
    if number <= 2:
        return 1
    if number <= 15:
        return 2
    if number <= 74:
        return 3
    if number <= 88:
        return 4
    if number <= 142:
        return 5
    if number <= 148:
        return 6 if axes == 'rh' else 7
    if number <= 167:
        if number in (155, 160, 161, 166, 167):
            return 8 if axes == 'rh' else 10
        return 9 if number in (149, 151, 153, 157, 159, 162, 163) else 10
    if number <= 176:
        return 11
    if number <= 194:
        return 12
    return 13 if number <= 206 else 14


# ---------------------------------------------------------------- operators
# An operator is (R, t): R a tuple of 9 integers row by row, t a tuple of three
# translations in 1/24.


def from_gemmi(op):
    return (tuple(v // D for row in op.rot for v in row), tuple(v % D for v in op.tran))


def mul(a, b):
    ra, ta = a
    rb, tb = b
    r = tuple(sum(ra[3 * i + k] * rb[3 * k + j] for k in range(3)) for i in range(3) for j in range(3))
    t = tuple(sum(ra[3 * i + k] * tb[k] for k in range(3)) + ta[i] for i in range(3))
    return (r, t)


def det(r):
    return (r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6])
            + r[2] * (r[3] * r[7] - r[4] * r[6]))


def canonical(op, centring):
    """The operator modulo whole translations and the centring vectors."""
    r, t = op
    return (r, min(tuple((t[i] + c[i]) % D for i in range(3)) for c in centring))


def rot(text):
    """'-y,x-y,z' -> rotation tuple."""
    return from_gemmi(gemmi.Op(text))[0]


ROW_LETTERS = {
    (1, 0, 0): 'ABCD', (0, 1, 0): 'EFGH', (0, 0, 1): 'IJKL',
    (-1, 0, 0): 'abcd', (0, -1, 0): 'efgh', (0, 0, -1): 'ijkl',
}


def encode_row(coeffs, t):
    if coeffs == (1, -1, 0):
        return 'O' if t == 0 else None
    if coeffs not in ROW_LETTERS:
        return None
    if t % 6 == 0:
        return ROW_LETTERS[coeffs][t // 6]
    if coeffs[2] != 0 and t in (8, 16):
        return {(1, 8): 'M', (1, 16): 'N', (-1, 8): 'm', (-1, 16): 'n'}[(coeffs[2], t)]
    return None


def encode(op):
    r, t = op
    rows = [encode_row(r[3 * i:3 * i + 3], t[i]) for i in range(3)]
    return None if None in rows else ''.join(rows)


def encode_any(op, centring):
    """Code of the operator, moving it by a centring vector if it has no code."""
    r, t = op
    for c in centring:
        code = encode((r, tuple((t[i] + c[i]) % D for i in range(3))))
        if code:
            return code
    return None


ROW_VALUES = {}
for coeffs, letters in ROW_LETTERS.items():
    for k, ch in enumerate(letters):
        ROW_VALUES[ch] = (coeffs, 6 * k)
ROW_VALUES.update({'M': ((0, 0, 1), 8), 'N': ((0, 0, 1), 16), 'm': ((0, 0, -1), 8),
                   'n': ((0, 0, -1), 16), 'O': ((1, -1, 0), 0)})


def decode(code):
    rows = [ROW_VALUES[ch] for ch in code]
    return (tuple(v for coeffs, _ in rows for v in coeffs), tuple(t for _, t in rows))


def expand(generators, laue):
    """The program's expansion: each generator doubles the list; the square of
    a three-fold is added at once."""
    ops = [(rot('x,y,z'), (0, 0, 0))]
    for code in generators:
        g = decode(code)
        n = len(ops)
        ops += [mul(g, op) for op in ops[:n]]
        if (laue >= 13 and len(ops) == 8) or (6 <= laue <= 12 and len(ops) == 2):
            ops += [mul(g, op) for op in ops[n:2 * n]]
    return ops


def closes_to(generators, laue, target, centring):
    ops = expand(generators, laue)
    keys = [canonical(op, centring) for op in ops]
    return len(set(keys)) == len(keys) and set(keys) == target


# Generators in the order the expansion needs: the two-fold along z before the
# four-fold, the three-fold first in trigonal and hexagonal groups and third
# (after the two-folds along z and y) in cubic ones.  Each position lists the
# rotations that may stand there, the proper one first.
POSITIONS = {
    'monoclinic': [['-x,y,-z', 'x,-y,z']],
    'orthorhombic': [['-x,-y,z', 'x,y,-z'], ['-x,y,-z', 'x,-y,z']],
    'tetragonal': [['-x,-y,z'], ['-y,x,z', 'y,-x,-z'], ['-x,y,-z', 'x,-y,z']],
    'trigonal': [['-y,x-y,z'], ['y,x,-z', '-y,-x,z', '-y,-x,-z', 'y,x,z']],
    'rhombohedral': [['z,x,y'], ['-y,-x,-z', 'y,x,z']],
    'hexagonal': [['-y,x-y,z'], ['-x,-y,z', 'x,y,-z'], ['y,x,-z', '-y,-x,z']],
    'cubic': [['-x,-y,z'], ['-x,y,-z'], ['z,x,y'], ['y,x,-z', 'y,x,z']],
}


def family(number, axes):
    if number <= 2:
        return 'triclinic'
    if number <= 15:
        return 'monoclinic'
    if number <= 74:
        return 'orthorhombic'
    if number <= 142:
        return 'tetragonal'
    if number <= 167:
        return 'rhombohedral' if axes == 'rh' else 'trigonal'
    return 'hexagonal' if number <= 194 else 'cubic'


class Group:
    def __init__(self, sg, axes):
        self.sg = sg
        ops = sg.operations()
        self.centring = [tuple(v % D for v in c) for c in ops.cen_ops]
        self.full = {canonical(from_gemmi(op), self.centring) for op in ops}
        self.sym_ops = [from_gemmi(op) for op in ops.sym_ops]
        self.centro = ops.is_centrosymmetric()
        self.sohncke = all(det(r) == 1 for r, _ in self.full)
        self.laue = laue_number(sg.number, axes)
        # The list the program keeps: no centring, and for a centrosymmetric
        # group no inversion either, which must then lie at the origin.
        if self.centro:
            assert canonical((rot('-x,-y,-z'), (0, 0, 0)), self.centring) in self.full, sg.xhm()
            self.target = {k for k in self.full if det(k[0]) == 1}
        else:
            self.target = set(self.full)

    def op_with_rotation(self, r):
        for op in self.sym_ops:
            if op[0] == r:
                return op
        return None


def derive_generators(group, fam):
    """Generators by position, each one the group's operator of that rotation."""
    gens = []
    for position in POSITIONS.get(fam, []):
        for text in position:
            op = group.op_with_rotation(rot(text))
            if op is None or (group.centro and det(op[0]) != 1):
                continue
            code = encode_any(op, group.centring)
            assert code, (group.sg.xhm(), text)
            gens.append(code)
            break
    while gens and closes_to(gens[:-1], group.laue, group.target, group.centring):
        gens.pop()
    assert closes_to(gens, group.laue, group.target, group.centring), (group.sg.xhm(), gens)
    return gens


# Axes codes: the standard axes in terms of the current ones.  As a change of
# coordinates, current x = P (standard x) with P below, row by row.
AXES = {
    1: (1, 0, 0, 0, 1, 0, 0, 0, 1),
    2: (0, 1, 0, 1, 0, 0, 0, 0, -1),
    3: (0, 0, 1, 1, 0, 0, 0, 1, 0),
    4: (0, 0, 1, 0, -1, 0, 1, 0, 0),
    5: (0, 1, 0, 0, 0, 1, 1, 0, 0),
    6: (1, 0, 0, 0, 0, 1, 0, -1, 0),
}


def transpose(r):
    return tuple(r[3 * j + i] for i in range(3) for j in range(3))


def relabel(op, p):
    """An operator of the standard setting written on relabelled axes, the
    origin kept: x' = P x, so R' = P R P^-1 and t' = P t (P orthogonal)."""
    r, t = op
    pr = mul((p, (0, 0, 0)), (r, (0, 0, 0)))[0]
    r2 = mul((pr, (0, 0, 0)), (transpose(p), (0, 0, 0)))[0]
    t2 = tuple(sum(p[3 * i + k] * t[k] for k in range(3)) % D for i in range(3))
    return (r2, t2)


def relabel_symbol(sym, code):
    """Printed symbol of an orthorhombic group after relabelling its axes."""
    lattice, toks = symbol_tokens(sym)
    p = AXES[code]
    # New axis i is old axis src[i].
    src = [next(j for j in range(3) if p[3 * i + j] != 0) for i in range(3)]
    name = 'abc'
    rename = {name[src[i]]: name[i] for i in range(3)}
    new_lattice = rename[lattice.lower()].upper() if lattice in 'ABC' else lattice
    new = [rename.get(toks[src[i]], toks[src[i]]) for i in range(3)]
    return new_lattice + ''.join(t if len(t) == 1 else t[0] + '(' + t[1] + ')' for t in new)


# ---------------------------------------------------------------- table values
# Entries whose records are fixed beforehand; the derivation below must agree
# with them on the group, and they are kept as they stand.
FIXED_RECORDS = {
    1: 'APL', 2: 'ap1', 3: 'bp2   aEi', 6: 'bpA   aGi', 12: 'BPAc  aGk', 13: 'BPAn  cGk',
    14: 'bc2   aEi', 17: 'BC2c  aEk', 22: 'BI2a  cEi', 24: 'cp222 aeIaEi', 26: 'CPmmm aeIaEi',
    54: 'CPnma ceKaGi', 84: 'DP4m  aeIeAI', 96: 'DIDa  ceKhBJ', 151: 'GPM   eOI',
    155: 'GOM   eOI', 156: 'FRM   IAE', 177: 'IPM1m eOIeai', 192: 'LP6mmmeOIaeIEAi',
    203: 'LPImmceOIaeKEAi', 222: 'NPmMm aeIaEiIAEEAi', 226: 'npD32 ceKaGkIAEHBj',
    233: 'NiN3m aeIaEiIAEEAI', 244: 'NFdMm dfKbGlIAEHBk', 246: 'Cp2mm AeiAEi',
    413: 'CIcab agKCek',
}

# Frequencies fixed beforehand, by space-group number; the others follow from
# the database shares, scaled so that P2(1)/c counts 19410.
FIXED_FREQUENCIES = {
    1: 700, 2: 8646, 3: 29, 4: 3543, 5: 552, 14: 19410, 15: 3696, 16: 14, 25: 9, 47: 7,
    73: 14, 83: 13, 147: 54, 148: 232, 162: 0, 191: 3, 217: 19, 221: 12,
}


def frequencies():
    shares = {}
    with open(os.path.join(HERE, 'csd_space_group_percent.tsv')) as f:
        for line in f:
            if line.startswith('#') or line.startswith('it_number'):
                continue
            number, percent = line.split()
            shares[int(number)] = fractions.Fraction(percent)
    assert sorted(shares) == list(range(1, 231))
    scale = fractions.Fraction(19410) / fractions.Fraction('34.5694')
    out = {}
    for number, share in shares.items():
        x = share * scale
        assert x.denominator != 2 or x.numerator % 2 == 0, number  # no exact halves to round
        out[number] = int(x + fractions.Fraction(1, 2))
    out.update(FIXED_FREQUENCIES)
    return out


# The searchable settings of each lattice class, in search order, with the
# axes codes of consecutive settings of one entry in brackets (none: code 1).
SETTINGS = [
    (1, 'aP', 'P-1, P1'),
    (2, 'mP', 'P2, P2/m, Pm, P2(1), P2(1)/m, P2/c (14), P2/n, Pc (14), Pn, P2(1)/c (14), P2(1)/n'),
    (3, 'mC', 'C2, C2/m, Cm, C2/c, Cc, I2, I2/m, Im, I2/a, Ia'),
    (4, 'oP', 'P222, Pmm2 (153), Pmmm, P222(1) (153), P2(1)2(1)2 (153), P2(1)2(1)2(1), '
              'Pmc2(1) (123456), Pmma (123456), Pma2 (123456), Pmn2(1) (123456), Pmmn (153), '
              'Pcc2 (153), Pccm (153), Pca2(1) (123456), Pbcm (123456), Pbam (153), Pba2 (153), '
              'Pna2(1) (123456), Pnma (123456), Pmna (123456), Pnc2 (123456), Pnnm (153), '
              'Pnn2 (153), Pnnn, Pban (153), Pnna (123456), Pcca (123456), Pccn (153), '
              'Pbcn (123456), Pbca (12)'),
    (5, 'oA', 'C222(1) (3), C222 (3), Cmmm (3), Cmm2 (3), Amm2 (16), Cmc2(1) (34), Cmcm (34), '
              'Ama2 (16), Cmma (3), Abm2 (16), Cccm (3), Ccc2 (3), Cmca (34), Aba2 (16), Ccca (3)'),
    (6, 'oB', 'C222(1) (5), C222 (5), Cmmm (5), Cmm2 (5), Amm2 (23), Cmc2(1) (56), Cmcm (56), '
              'Ama2 (23), Cmma (5), Abm2 (23), Cccm (5), Ccc2 (5), Cmca (56), Aba2 (23), Ccca (5)'),
    (7, 'oC', 'C222(1), C222, Cmmm, Cmm2, Amm2 (45), Cmc2(1) (12), Cmcm (12), Ama2 (45), Cmma, '
              'Abm2 (45), Cccm, Ccc2, Cmca (12), Aba2 (45), Ccca'),
    (8, 'oI', 'I222, I2(1)2(1)2(1), Imm2 (153), Immm, Ima2 (123456), Imma (153), Iba2 (153), '
              'Ibam (153), Ibca'),
    (9, 'oF', 'Fmm2 (153), Fmmm, F222, Fdd2 (153), Fddd'),
    (10, 'tP', 'P-4, P4/m, P4, P4(2)/m, P4(2), P4(1), P4(3), P4/n, P4(2)/n, P4/mmm, P422, P-42m, '
               'P-4m2, P4mm, P-42(1)m, P42(1)2, P4(2)22, P4(2)2(1)2, P4(1)22, P4(3)22, '
               'P4(1)2(1)2, P4(3)2(1)2, P4(2)/mmc, P-42c, P4(2)mc, P-42(1)c, P4/mbm, P-4b2, '
               'P4bm, P4(2)bc, P4(2)/mbc, P4(2)/mcm, P-4c2, P4(2)cm, P4/mcc, P4cc, P4(2)/mnm, '
               'P-4n2, P4(2)nm, P4/mnc, P4nc, P4/nmm, P4(2)/nmc, P4/nbm, P4(2)/nbc, P4(2)/ncm, '
               'P4/ncc, P4(2)/nnm, P4/nnc'),
    (11, 'tI', 'I-4, I4/m, I4, I4(1), I4(1)/a, I-42m, I4/mmm, I-4m2, I422, I4mm, I4(1)22, I-42d, '
               'I4(1)md, I4/mcm, I4cm, I-4c2, I4(1)cd, I4(1)/amd, I4(1)/acd'),
    (12, 'hR', 'R-3, R3, R3m, R32, R-3m, R3c, R-3c'),
    (13, 'hP', 'P-3, P3, P3(1), P3(2), R-3, R3, P-3m1, P321, P3m1, P3(1)21, P3(2)21, P-3c1, '
               'P3c1, R3m, R32, R-3m, R3c, R-3c, P31m, P-31m, P312, P3(1)12, P3(2)12, P-31c, '
               'P31c, P-6, P6, P6/m, P6(3)/m, P6(3), P6(2), P6(4), P6(1), P6(5), P6/mmm, '
               'P-62m, P622, P-6m2, P6mm, P6(3)22, P6(2)22, P6(4)22, P6(1)22, P6(5)22, '
               'P6(3)mc, P6(3)/mmc, P-62c, P6(3)cm, P6(3)/mcm, P-6c2, P6/mcc, P6cc'),
    (14, 'cP', 'Pm-3, P23, P2(1)3, Pa-3 (12), Pn-3, Pm-3m, P-43m, P432, P4(2)32, P4(1)32, '
               'P4(3)32, P-43n, Pm-3n, Pn-3m, Pn-3n'),
    (15, 'cI', 'Im-3, I23, I2(1)3, Ia-3, Im-3m, I-43m, I432, I4(1)32, I-43d, Ia-3d'),
    (16, 'cF', 'Fm-3, F23, Fd-3, F-43m, Fm-3m, F432, F4(1)32, F-43c, Fm-3c, Fd-3m, Fd-3c'),
]
SETTING_COUNTS = {'aP': 2, 'mP': 14, 'mC': 10, 'oP': 120, 'oA': 22, 'oB': 22, 'oC': 22, 'oI': 22,
                  'oF': 9, 'tP': 49, 'tI': 19, 'hR': 7, 'hP': 52, 'cP': 16, 'cI': 10, 'cF': 11}


def odd(n):
    return n % 2 != 0


# Absence classes of each lattice class on the current axes: the reflections
# a glide plane or screw axis would extinguish.  For the cubic classes the
# condition is tried on the three cyclic arrangements of the indices.
ABSENCE_CLASSES = {
    1: [],
    2: [lambda h, k, l: h == 0 and l == 0 and odd(k), lambda h, k, l: k == 0 and odd(h),
        lambda h, k, l: k == 0 and odd(l), lambda h, k, l: k == 0 and odd(h + l)],
    3: [lambda h, k, l: k == 0 and odd(l)],
    4: [lambda h, k, l: h == 0 and odd(k), lambda h, k, l: h == 0 and odd(l),
        lambda h, k, l: h == 0 and odd(k + l), lambda h, k, l: k == 0 and l == 0 and odd(h),
        lambda h, k, l: k == 0 and odd(l), lambda h, k, l: k == 0 and odd(h),
        lambda h, k, l: k == 0 and odd(h + l), lambda h, k, l: h == 0 and l == 0 and odd(k),
        lambda h, k, l: l == 0 and odd(h), lambda h, k, l: l == 0 and odd(k),
        lambda h, k, l: l == 0 and odd(h + k), lambda h, k, l: h == 0 and k == 0 and odd(l)],
    5: [lambda h, k, l: h == 0 and odd(k), lambda h, k, l: h == 0 and odd(l),
        lambda h, k, l: k == 0 and l == 0 and odd(h), lambda h, k, l: k == 0 and odd(h),
        lambda h, k, l: k == 0 and odd(h + l), lambda h, k, l: l == 0 and odd(h),
        lambda h, k, l: l == 0 and odd(h + k)],
    6: [lambda h, k, l: h == 0 and odd(k), lambda h, k, l: h == 0 and odd(k + l),
        lambda h, k, l: k == 0 and odd(l), lambda h, k, l: k == 0 and odd(h),
        lambda h, k, l: h == 0 and l == 0 and odd(k), lambda h, k, l: l == 0 and odd(k),
        lambda h, k, l: l == 0 and odd(h + k)],
    7: [lambda h, k, l: h == 0 and odd(l), lambda h, k, l: h == 0 and odd(k + l),
        lambda h, k, l: k == 0 and odd(l), lambda h, k, l: k == 0 and odd(h + l),
        lambda h, k, l: l == 0 and odd(h), lambda h, k, l: l == 0 and odd(k),
        lambda h, k, l: h == 0 and k == 0 and odd(l)],
    8: [lambda h, k, l: h == 0 and odd(k), lambda h, k, l: h == 0 and odd(l),
        lambda h, k, l: k == 0 and odd(l), lambda h, k, l: k == 0 and odd(h),
        lambda h, k, l: l == 0 and odd(h), lambda h, k, l: l == 0 and odd(k)],
    9: [lambda h, k, l: h == 0 and (k + l) % 4 != 0, lambda h, k, l: k == 0 and (h + l) % 4 != 0,
        lambda h, k, l: l == 0 and (h + k) % 4 != 0],
    10: [lambda h, k, l: h == 0 and k == 0 and l % 4 != 0,
         lambda h, k, l: h == 0 and k == 0 and odd(l),
         lambda h, k, l: l == 0 and odd(h + k),
         lambda h, k, l: (h == 0 or k == 0) and odd(h + k),
         lambda h, k, l: (h == 0 or k == 0) and odd(l),
         lambda h, k, l: (h == 0 or k == 0) and odd(h + k + l),
         lambda h, k, l: (h == 0 or k == 0) and l == 0 and odd(h + k),
         lambda h, k, l: abs(h) == abs(k) and odd(l)],
    11: [lambda h, k, l: h == 0 and k == 0 and l % 4 != 0,
         lambda h, k, l: l == 0 and odd(h),
         lambda h, k, l: (h == 0 or k == 0) and odd(l),
         lambda h, k, l: abs(h) == abs(k) and (2 * h + l) % 4 != 0],
    12: [lambda h, k, l: (h == k or k == l or h == l) and odd(h + k + l)],
    13: [lambda h, k, l: h == 0 and k == 0 and l % 6 != 0,
         lambda h, k, l: h == 0 and k == 0 and l % 3 != 0,
         lambda h, k, l: h == 0 and k == 0 and odd(l),
         lambda h, k, l: (h == 0 or k == 0 or h + k == 0) and odd(l),
         lambda h, k, l: (2 * h + k == 0 or h + 2 * k == 0 or h - k == 0) and odd(l)],
    14: [lambda h, k, l: h == 0 and k == 0 and l % 4 != 0,
         lambda h, k, l: h == 0 and k == 0 and odd(l),
         lambda h, k, l: l == 0 and odd(h), lambda h, k, l: l == 0 and odd(k),
         lambda h, k, l: l == 0 and odd(h + k), lambda h, k, l: abs(h) == abs(k) and odd(l)],
    15: [lambda h, k, l: h == 0 and k == 0 and l % 4 != 0,
         lambda h, k, l: l == 0 and odd(h),
         lambda h, k, l: abs(h) == abs(k) and (2 * h + l) % 4 != 0],
    16: [lambda h, k, l: h == 0 and k == 0 and l % 4 != 0,
         lambda h, k, l: l == 0 and (h + k) % 4 != 0,
         lambda h, k, l: abs(h) == abs(k) and odd(l)],
}
BOX = 12


def in_class(group, cond, h, k, l):
    if group >= 14:
        return cond(h, k, l) or cond(k, l, h) or cond(l, h, k)
    return cond(h, k, l)


def absence_mask(lattice_group, axes_code, gops):
    """Bit k-1 set when every reflection of class k is absent in the group."""
    p = AXES[axes_code]
    mask = 0
    for bit, cond in enumerate(ABSENCE_CLASSES[lattice_group]):
        members = 0
        all_absent = True
        for h in range(-BOX, BOX + 1):
            for k in range(-BOX, BOX + 1):
                for l in range(-BOX, BOX + 1):
                    if not in_class(lattice_group, cond, h, k, l):
                        continue
                    members += 1
                    # Indices change like the axes: standard = P^T current.
                    hs = [p[i] * h + p[3 + i] * k + p[6 + i] * l for i in range(3)]
                    if not gops.is_systematically_absent(hs):
                        all_absent = False
                        break
                if not all_absent:
                    break
            if not all_absent:
                break
        assert members > 0
        if all_absent:
            mask |= 1 << bit
    return mask


def parse_settings(text):
    out = []
    for item in text.split(', '):
        if ' (' in item:
            sym, codes = item.split(' (')
            out.append((sym, [int(c) for c in codes.rstrip(')')]))
        else:
            out.append((item, [1]))
    return out


# Centring translations on the current axes that each lattice class implies.
CLASS_CENTRING = {1: 'P', 2: 'P', 4: 'P', 5: 'A', 6: 'B', 7: 'C', 8: 'I', 9: 'F', 10: 'P',
                  11: 'I', 12: 'P', 14: 'P', 15: 'I', 16: 'F'}


def main():
    rows = read_symbols()
    freq = frequencies()
    records = {}
    numbers = {}
    groups = {}
    for n, sym, axes in rows:
        sg = find_group(sym, axes)
        g = Group(sg, axes)
        groups[n] = g
        numbers[n] = sg.number
        fam = family(sg.number, axes)
        if n <= 245:
            gens = derive_generators(g, fam)
        else:
            # A non-standard orthorhombic setting: the standard entry's
            # generators on relabelled axes.
            std = next(m for m in range(1, 246) if numbers[m] == sg.number)
            std_gens = [decode(records[std][6 + 3 * i:9 + 3 * i]) for i in range(4)
                        if records[std][6 + 3 * i] != ' ']
            chosen = None
            for want_symbol in (True, False):
                for code in range(1, 7):
                    if want_symbol and relabel_symbol(rows[std - 1][1], code) != sym:
                        continue
                    cand = [encode_any(relabel(op, AXES[code]), g.centring) for op in std_gens]
                    if None not in cand and closes_to(cand, g.laue, g.target, g.centring):
                        chosen = cand
                        break
                if chosen:
                    break
                print(f'note: entry {n} {sym}: its symbol is no relabelling of '
                      f'{rows[std - 1][1]}; axes chosen by the group alone', file=sys.stderr)
            assert chosen, sym
            gens = chosen
        laue_letter = chr(ord('A') + g.laue - 1)
        if g.sohncke:
            laue_letter = laue_letter.lower()
        lattice = sym[0] if axes != 'hex' else 'O'
        lattice = lattice.upper() if g.centro else lattice.lower()
        record = (laue_letter + lattice + symbol_code(sym) + ''.join(gens)).ljust(18)
        if n in FIXED_RECORDS:
            fixed = FIXED_RECORDS[n].ljust(18)
            fixed_gens = [fixed[6 + 3 * i:9 + 3 * i] for i in range(4) if fixed[6 + 3 * i] != ' ']
            assert fixed[:6] == record[:6], (n, fixed, record)
            assert closes_to(fixed_gens, g.laue, g.target, g.centring), n
            if fixed != record:
                print(f'note: entry {n} {sym}: fixed record {fixed!r}, derived {record!r}',
                      file=sys.stderr)
            record = fixed
        assert len(record) == 18
        records[n] = record

    # Searchable settings, entry by entry; within one lattice class the
    # order is the search order.
    by_symbol = {}
    for n, sym, axes in rows[:245]:
        by_symbol.setdefault(sym, []).append(n)
    per_entry = {}
    for group, name, text in SETTINGS:
        items = parse_settings(text)
        assert sum(len(c) for _, c in items) == SETTING_COUNTS[name], name
        last = 0
        for sym, codes in items:
            candidates = by_symbol[sym]
            entry = candidates[-1] if group == 12 else candidates[0]
            assert entry > last, (name, sym)  # keeps the search order when stored by entry
            last = entry
            for code in codes:
                per_entry.setdefault(entry, []).append((group, code))
    settings = []
    for entry in sorted(per_entry):
        g = groups[entry]
        for group, code in per_entry[entry]:
            gops = g.sg.operations()
            # The entry's centring, moved to the current axes, must be the one
            # the lattice class implies.
            if group in CLASS_CENTRING:
                want = gemmi.find_spacegroup_by_name(CLASS_CENTRING[group] + ' 1').operations()
                p = AXES[code]
                moved = {tuple(sum(p[3 * i + j] * c[j] for j in range(3)) % D for i in range(3))
                         for c in g.centring}
                assert moved == {tuple(v % D for v in c) for c in want.cen_ops}, (entry, group, code)
            chiral = 1 if records[entry][0].islower() else 0
            settings.append((group * 16 + code * 2 + chiral, absence_mask(group, code, gops), entry))
    assert len(settings) == 407

    out = sys.stdout
    out.write('// Generated by tools/make_space_group_table.py from tools/space_group_symbols.txt,\n'
              '// tools/csd_space_group_percent.tsv and the operators of python3-gemmi.\n'
              '// Do not edit by hand: change the tool and run it again.\n'
              '#include "core/space_group_table.hpp"\n\n'
              'namespace tarvo {\n\n'
              '// entry_record, entry_it_number, entry_csd_frequency\n'
              'const std::array<SpaceGroupEntry, kSpaceGroupEntries + 1> kSpaceGroupEntry = {{\n'
              '    {"                  ", 0, 0},  // 0 (unused)\n')
    for n, sym, axes in rows:
        note = {'hex': ' (hexagonal axes)', 'rh': ' (rhombohedral axes)'}.get(axes, '')
        out.write(f'    {{"{records[n]}", {numbers[n]:3d}, {freq[numbers[n]]:5d}}},'
                  f'  // {n} {sym}{note}\n')
    out.write('}};\n\n'
              '// setting_code (lattice_group x 16 + axes_code x 2 + chiral_bit),\n'
              '// setting_absence_mask, setting_entry\n'
              'const std::array<SpaceGroupSetting, kSpaceGroupSettings + 1> kSpaceGroupSetting = {{\n'
              '    {0, 0, 0},  // 0 (unused)\n')
    class_names = {g: name for g, name, _ in SETTINGS}
    for i, (code, mask, entry) in enumerate(settings, start=1):
        sym = rows[entry - 1][1]
        out.write(f'    {{{code:3d}, {mask:#06x}, {entry:3d}}},  // {i} {class_names[code // 16]} '
                  f'{sym} axes {(code % 16) // 2}\n')
    out.write('}};\n\n}  // namespace tarvo\n')


if __name__ == '__main__':
    main()
