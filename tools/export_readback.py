#!/usr/bin/env python3
"""Reads exported reflection files back with cctbx, and answers questions
about Miller indices (asymmetric unit, 1/d^2, systematic absence) for the
export tests.

usage: export_readback.py job.txt

The job file has one item per line:
  cell a b c alpha beta gamma
  op r11 r12 r13 r21 r22 r23 r31 r32 r33 t1 t2 t3   (operators of the group,
     translations as decimals; centring and inversion come separately)
  centring t1 t2 t3                                  (a centring translation)
  centric 0|1
  hklf4 PATH | hklf3 PATH | cns PATH | xplor PATH | sca PATH     (a file to read back)
  hkl h k l                                          (indices to look at)
  rfree PATH_HKL PATH_FOB FRACTION                   (write a reference with a
     cctbx test set for the hkl indices given before)

Output lines:
  file PATH
  rec h k l value sigma flag       (flag: HKLF batch column, CNS TEST, 0 for sca)
  hkl h k l asu_h asu_k asu_l d_star_sq absent
  ref asu_h asu_k asu_l flag       (1 in the test set)
"""
import io
import sys
from fractions import Fraction

from cctbx import crystal, miller, sgtbx, uctbx
from cctbx.array_family import flex
from iotbx.cns import reflection_reader
from iotbx.scalepack import merge


def read_hklf(path):
    """Records of an HKLF 3 or 4 file, read by their columns (3I4, 2F8.2, I4)
    up to the 0 0 0 record: (h, k, l), value, sigma and the batch column (0
    when blank)."""
    records = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            h, k, l = (int(line[i:i + 4]) for i in (0, 4, 8))
            if (h, k, l) == (0, 0, 0):
                break
            batch = line[28:32].strip()
            records.append(((h, k, l), float(line[12:20]), float(line[20:28]), int(batch) if batch else 0))
    return records


def twelfths(value):
    return int(round(Fraction(value).limit_denominator(12) * 12))


def main():
    cell = None
    group = sgtbx.space_group()
    centric = False
    files = []
    indices = []
    rfree = []
    with open(sys.argv[1]) as job:
        for line in job:
            w = line.split()
            if not w:
                continue
            if w[0] == "cell":
                cell = uctbx.unit_cell([float(x) for x in w[1:7]])
            elif w[0] == "op":
                r = [int(round(float(x))) for x in w[1:10]]
                t = [twelfths(float(x)) for x in w[10:13]]
                group.expand_smx(sgtbx.rt_mx(sgtbx.rot_mx(r), sgtbx.tr_vec(t, 12)))
            elif w[0] == "centring":
                group.expand_ltr(sgtbx.tr_vec([twelfths(float(x)) for x in w[1:4]], 12))
            elif w[0] == "centric":
                centric = w[1] == "1"
            elif w[0] == "hkl":
                indices.append(tuple(int(x) for x in w[1:4]))
            elif w[0] == "rfree":
                rfree.append((w[1], w[2], float(w[3])))
            else:
                files.append((w[0], w[1]))
    if centric:
        group.expand_inv(sgtbx.tr_vec((0, 0, 0), 12))
    symmetry = crystal.symmetry(unit_cell=cell, space_group=group, assert_is_compatible_unit_cell=False)
    out = []

    for kind, path in files:
        out.append("file %s" % path)
        if kind in ("hklf4", "hklf3"):
            for h, v, s, flag in read_hklf(path):
                out.append("rec %d %d %d %r %r %d" % (h + (v, s, flag)))
        elif kind in ("cns", "xplor"):
            text = open(path).read()
            if kind == "xplor":  # records only: the reader needs the declarations
                text = "".join("DECLare NAME=%s DOMAin=RECIprocal TYPE=%s END\n" % d
                               for d in (("FOBS", "REAL"), ("SIGMA", "REAL"), ("TEST", "INTE"))) + text
            arrays = reflection_reader.cns_reflection_file(io.StringIO(text)).as_miller_arrays(
                crystal_symmetry=symmetry)
            by_label = {a.info().labels[0]: a for a in arrays}
            fobs, test = by_label["FOBS"], by_label["TEST"]
            assert list(fobs.indices()) == list(test.indices())
            for h, v, s, t in zip(fobs.indices(), fobs.data(), fobs.sigmas(), test.data()):
                out.append("rec %d %d %d %r %r %d" % (h + (v, s, t)))
        elif kind == "sca":
            a = merge.reader(open(path)).as_miller_arrays()[0]
            for h, v, s in zip(a.indices(), a.data(), a.sigmas()):
                out.append("rec %d %d %d %r %r 0" % (h + (v, s)))

    if indices:
        ms = miller.set(symmetry, flex.miller_index(indices), anomalous_flag=False)
        asu = ms.map_to_asu().indices()
        dss = cell.d_star_sq(flex.miller_index(indices))
        for h, a, d in zip(indices, asu, dss):
            out.append("hkl %d %d %d %d %d %d %.12g %d" % (h + a + (d, group.is_sys_absent(h))))

    for hkl_path, fob_path, fraction in rfree:
        unique = miller.set(symmetry, flex.miller_index(indices), anomalous_flag=False).map_to_asu().unique_under_symmetry()
        flags = unique.generate_r_free_flags(fraction=fraction, max_free=None, use_lattice_symmetry=False)
        data = miller.array(unique, data=flex.double(unique.size(), 100.0), sigmas=flex.double(unique.size(), 1.0))
        with open(hkl_path, "w") as f:
            for h, free in zip(flags.indices(), flags.data()):
                f.write("%4d%4d%4d%8.2f%8.2f%4d\n" % (h + (100.0, 1.0, -1 if free else 1)))
            f.write("   0   0   0    0.00    0.00   0\n")
        with open(fob_path, "w") as f:
            data.export_as_cns_hkl(file_object=f, r_free_flags=flags)
        for h, free in zip(flags.indices(), flags.data()):
            out.append("ref %d %d %d %d" % (h + (1 if free else 0,)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
