#!/usr/bin/env python3
"""Synthetic psi-scan files for the psi-scan absorption correction tests.

Usage: make_psi_fixture.py OUTDIR KIND [COUNT]
  KIND  lamina | ellipsoid | large
Writes OUTDIR/KIND.psi and OUTDIR/KIND.raw (the same records) in the 80-column
layout (3I4, 2F8.2, I4, 6F8.5) and OUTDIR/KIND.txt with reference figures.

Each reflection of a monoclinic cell is measured at several psi angles: the
crystal turns about the scattering vector, so in the crystal frame the two
beams (reversed incident and diffracted, both pointing out of the crystal)
turn about d*: b1 = sin(theta) n - cos(theta) p(psi), b2 = sin(theta) n +
cos(theta) p(psi). Their cosines with a*, b*, c* are the record's u1, u3, u5
and u2, u4, u6. The measured intensity is I_true * T * (1 + 0.01 e), with
sigma = 0.01 of it, e standard normal.

T: for "lamina" the exact transmission of an infinite plate normal to c*,
absorption times thickness 0.4, averaged over its depth; for "ellipsoid" the
sphere model named in the reference file (a sphere whose mu*D follows the
fourth powers of a quadratic form of the beam cosines), in double precision.

The reference file holds the cell, the wavelength, and the merging R(int)
that the same records would have without absorption, with sigmas scaled as
the correction scales them (weights max(I/sigma, 3)/sigma), over the groups
of equal indices: the noise level that a perfect fit reaches.
"""
import math
import sys

import numpy as np

out, kind = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 0
rng = np.random.default_rng({"lamina": 1, "ellipsoid": 2, "large": 3}[kind])

cell = (8.0, 10.0, 12.0, 90.0, 100.0, 90.0)
wavelength = 0.71073
a, b, c = cell[:3]
al, be, ga = (math.radians(x) for x in cell[3:])
# Direct basis in a Cartesian frame, reciprocal basis as its inverse transpose.
ax = np.array([a, 0, 0])
bx = np.array([b * math.cos(ga), b * math.sin(ga), 0])
cx_ = c * math.cos(be)
cy_ = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
cx = np.array([cx_, cy_, math.sqrt(c * c - cx_ * cx_ - cy_ * cy_)])
direct = np.array([ax, bx, cx])
recip = np.linalg.inv(direct).T  # rows a*, b*, c*
unit_recip = recip / np.linalg.norm(recip, axis=1)[:, None]


def lamina_t(b1, b2, mut=0.4):
    normal = unit_recip[2]
    ca, cb = b1 @ normal, b2 @ normal
    ta, tb = mut / abs(ca), mut / abs(cb)
    if ca * cb > 0:
        s = ta + tb
        return (1 - math.exp(-s)) / s
    return (math.exp(-tb) - math.exp(-ta)) / (ta - tb)


ELLIPSOID = (0.9, 1.1, 1.0, 0.0, -0.17, 0.0)


def ellipsoid_t(u, s2, x=ELLIPSOID):
    def q(c1, c2, c3):
        return x[0] * c1 * c1 + x[1] * c2 * c2 + x[2] * c3 * c3 + x[3] * c2 * c3 + x[4] * c1 * c3 + x[5] * c1 * c2

    qa, qb = max(0.0, q(u[0], u[2], u[4])), max(0.0, q(u[1], u[3], u[5]))
    z = qa ** 4 + qb ** 4
    t0 = 6 / z ** 3 - math.exp(-z) * (6 / z ** 3 + 6 / z ** 2 + 3 / z)
    t90 = 3 / (4 * z) - 3 / (8 * z ** 3) + math.exp(-2 * z) * (3 / (8 * z ** 3) + 3 / (4 * z ** 2))
    return (1 - s2) * t0 + s2 * t90


# Reflections of a half-space (no Friedel pairs) to 1.1 A (0.7 A for "large").
dmin = 0.7 if kind == "large" else 1.1
hkls = []
for h in range(0, 12):
    for k in range(-15, 16):
        for l in range(-18, 19):
            if (h, k, l) <= (0, 0, 0) and not (h > 0):
                if h == 0 and (k > 0 or (k == 0 and l > 0)):
                    pass
                else:
                    continue
            dstar = np.array([h, k, l]) @ recip
            d2 = dstar @ dstar
            if d2 == 0 or 1 / math.sqrt(d2) < dmin:
                continue
            hkls.append((h, k, l))
rng.shuffle(hkls)
if kind == "large":
    # Enough records to overflow a work list of 100,000: every reflection,
    # 8 to 40 psi steps each.
    steps_of = lambda i: int(rng.integers(8, 41))
    chosen = hkls
else:
    steps_of = lambda i: 12
    chosen = hkls[:160]

records = []
groups = []
for i, (h, k, l) in enumerate(chosen):
    dstar = np.array([h, k, l]) @ recip
    dlen = np.linalg.norm(dstar)
    s = wavelength * dlen / 2
    theta = math.asin(s)
    n = dstar / dlen
    e1 = np.cross(n, [0.3, 0.5, 0.81])
    e1 /= np.linalg.norm(e1)
    e2 = np.cross(n, e1)
    itrue = float(rng.uniform(300, 6000))
    members = []
    steps = steps_of(i)
    for j in range(steps):
        psi = 2 * math.pi * j / steps + 0.1
        p = math.cos(psi) * e1 + math.sin(psi) * e2
        b1 = math.sin(theta) * n - math.cos(theta) * p
        b2 = math.sin(theta) * n + math.cos(theta) * p
        c1, c2 = unit_recip @ b1, unit_recip @ b2
        u = (c1[0], c2[0], c1[1], c2[1], c1[2], c2[2])
        s2 = s * s
        if kind == "lamina":
            # Beams that graze the plate are left out, as the fit leaves
            # them out below its smallest glancing angle.
            if min(abs(b1 @ unit_recip[2]), abs(b2 @ unit_recip[2])) < math.sin(math.radians(5)):
                continue
            t = lamina_t(b1, b2)
        elif kind == "ellipsoid":
            t = ellipsoid_t(u, s2)
        else:
            t = 1.0
        noise = 1 + 0.01 * float(rng.standard_normal())
        iobs = round(itrue * t * noise, 2)
        sig = round(0.01 * iobs, 2)
        records.append((h, k, l, iobs, sig, u))
        members.append((itrue * noise, sig / t))
    groups.append(members)

num = den = 0.0
for members in groups:
    w = [max(i / s, 3.0) / s for i, s in members]
    mean = sum(wi * i for wi, (i, s) in zip(w, members)) / sum(w)
    num += sum(abs(i - mean) for i, s in members)
    den += sum(i for i, s in members)

text = "".join(
    f"{h:4d}{k:4d}{l:4d}{i:8.2f}{s:8.2f}{1:4d}" + "".join(f"{v:8.5f}" for v in u) + "\n"
    for h, k, l, i, s, u in records)
text += f"{0:4d}{0:4d}{0:4d}{0:8.2f}{0:8.2f}{0:4d}\n"
for ext in ("psi", "raw"):
    with open(f"{out}/{kind}.{ext}", "w") as fh:
        fh.write(text)
with open(f"{out}/{kind}.txt", "w") as fh:
    fh.write(f"cell {' '.join(str(v) for v in cell)}\n")
    fh.write(f"wavelength {wavelength}\n")
    fh.write(f"records {len(records)}\n")
    fh.write(f"groups {len(groups)}\n")
    fh.write(f"rint_noise {num / den:.6f}\n")
