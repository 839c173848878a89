#!/usr/bin/python3
"""Irregular crystals for the face-indexed absorption tests, worked out
independently of tarvo with scipy and numpy.

    /usr/bin/python3 tools/make_polyhedron_fixture.py > tests/data/absorption/polyhedra.txt

Each crystal: a triclinic cell, 8 to 14 faces (h k l, distance D in mm from
an inner point) drawn at random and kept only when every face is a true
facet of the crystal and no corner joins more than three faces. Corners come
from scipy.spatial.HalfspaceIntersection, the volume from ConvexHull, and the
edges from the hull's triangles: a triangle side counts when the two
triangles beside it lie in different planes. The transmission factor of each
beam pair (both beams pointing out of the crystal) is a Monte-Carlo mean of
exp(-mu (t1 + t2)) over 10^7 random points of the bounding box, of which
those inside the crystal count; t is the distance to the crystal's surface
along the beam.

Output, one item per line:
  cell a b c alpha beta gamma
  crystal <faces> <mu>
  face h k l D                (faces lines)
  corners <n>, then n lines of x1 x2 x3 (fractional coordinates, mm/Angstrom)
  edges <n>
  volume <mm^3>
  beams <n>, then n lines of u1 u2 u3 u4 u5 u6 T stderr
"""

import sys

import numpy as np
from scipy.spatial import ConvexHull, HalfspaceIntersection

CELL = (7.1, 8.3, 9.7, 77.0, 84.0, 69.0)
SEED = 20261213
MC_POINTS = 10_000_000


def cell_matrix(cell):
    a, b, c, al, be, ga = cell
    al, be, ga = np.radians([al, be, ga])
    ax = np.array([a, 0.0, 0.0])
    bx = np.array([b * np.cos(ga), b * np.sin(ga), 0.0])
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    cz = np.sqrt(c * c - cx * cx - cy * cy)
    return np.array([ax, bx, [cx, cy, cz]]).T  # columns a, b, c


def crystal(rng, A, Bstar):
    while True:
        nf = int(rng.integers(8, 15))
        faces = []
        seen = set()
        while len(faces) < nf:
            hkl = tuple(int(v) for v in rng.integers(-2, 3, size=3))
            if hkl == (0, 0, 0) or hkl in seen:
                continue
            g = np.gcd.reduce(np.abs(hkl))
            if g != 1:
                continue
            seen.add(hkl)
            faces.append((hkl, float(np.round(rng.uniform(0.05, 0.2), 4))))
        normals = []
        for hkl, d in faces:
            n = Bstar @ np.array(hkl, float)
            normals.append(n / np.linalg.norm(n))
        normals = np.array(normals)
        dist = np.array([d for _, d in faces])
        hs = np.hstack([normals, -dist[:, None]])
        try:
            hi = HalfspaceIntersection(hs, np.zeros(3))
        except Exception:
            continue
        verts = hi.intersections
        if not np.all(np.isfinite(verts)) or np.abs(verts).max() > 10:
            continue
        # Unique corners.
        uniq = []
        for v in verts:
            if all(np.abs(v - u).sum() > 1e-9 for u in uniq):
                uniq.append(v)
        verts = np.array(uniq)
        on = np.abs(verts @ normals.T - dist) < 1e-7
        if np.any(on.sum(axis=1) != 3):
            continue  # a corner of more than three faces
        if np.any(on.sum(axis=0) < 3):
            continue  # a face that is no facet
        hull = ConvexHull(verts)
        # Planes of the hull's triangles, rounded so that coplanar ones match.
        plane = [tuple(np.round(eq, 9)) for eq in hull.equations]
        sides = {}
        for t, simplex in enumerate(hull.simplices):
            for i in range(3):
                e = tuple(sorted((simplex[i], simplex[(i + 1) % 3])))
                sides.setdefault(e, []).append(t)
        edges = sum(1 for e, ts in sides.items() if plane[ts[0]] != plane[ts[1]])
        if len(verts) + nf != edges + 2:
            continue
        return faces, normals, dist, verts, edges, hull.volume


def transmission(rng, normals, dist, verts, mu, e1, e2):
    lo, hi = verts.min(axis=0), verts.max(axis=0)
    total = 0.0
    total2 = 0.0
    count = 0
    chunk = 1_000_000
    c1 = normals @ e1
    c2 = normals @ e2
    for _ in range(MC_POINTS // chunk):
        r = lo + (hi - lo) * rng.random((chunk, 3))
        inside = np.all(r @ normals.T <= dist, axis=1)
        r = r[inside]
        gap = dist - r @ normals.T  # distance to each face plane, >= 0
        with np.errstate(divide="ignore"):
            t1 = np.where(c1 > 0, gap / np.where(c1 > 0, c1, 1), np.inf).min(axis=1)
            t2 = np.where(c2 > 0, gap / np.where(c2 > 0, c2, 1), np.inf).min(axis=1)
        v = np.exp(-mu * (t1 + t2))
        total += v.sum()
        total2 += (v * v).sum()
        count += len(v)
    mean = total / count
    var = total2 / count - mean * mean
    return mean, np.sqrt(max(var, 0.0) / count)


def main():
    rng = np.random.default_rng(SEED)
    A = cell_matrix(CELL)
    Bstar = np.linalg.inv(A).T  # columns a*, b*, c*
    astar = np.linalg.norm(Bstar, axis=0)
    out = sys.stdout
    out.write("cell %s\n" % " ".join("%g" % v for v in CELL))
    for _ in range(6):
        faces, normals, dist, verts, edges, vol = crystal(rng, A, Bstar)
        mu = float(np.round(rng.uniform(1.0, 6.0), 3))
        out.write("crystal %d %g\n" % (len(faces), mu))
        for (h, k, l), d in faces:
            out.write("face %d %d %d %.4f\n" % (h, k, l, d))
        frac = np.linalg.solve(A, verts.T).T
        out.write("corners %d\n" % len(frac))
        for x in frac:
            out.write("%.10f %.10f %.10f\n" % tuple(x))
        out.write("edges %d\n" % edges)
        out.write("volume %.10g\n" % vol)
        pairs = []
        for _ in range(4):
            e1 = rng.normal(size=3)
            e1 /= np.linalg.norm(e1)
            e2 = rng.normal(size=3)
            e2 /= np.linalg.norm(e2)
            pairs.append((e1, e2))
        out.write("beams %d\n" % len(pairs))
        for e1, e2 in pairs:
            T, se = transmission(rng, normals, dist, verts, mu, e1, e2)
            u1 = (e1 @ Bstar) / astar
            u2 = (e2 @ Bstar) / astar
            u = [u1[0], u2[0], u1[1], u2[1], u1[2], u2[2]]
            out.write("%s %.7f %.2g\n" % (" ".join("%.8f" % v for v in u), T, se))


if __name__ == "__main__":
    main()
