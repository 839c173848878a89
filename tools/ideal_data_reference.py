#!/usr/bin/python3
"""Structure factors of an atomic model by cctbx's direct summation, as the
reference the ideal-data tests compare with.

    ideal_data_reference.py INPUT

INPUT is a text file of lines:
    model PATH          instruction file: CELL, LATT and SYMM are read from it here
    cell a b c al be ga (instead of model)
    latt N              (with cell: the lattice number)
    symm TEXT           (with cell: one operator, as a SYMM line writes it)
    dmin D              resolution of the reference sets
    type NAME fp fdp    a scattering type: element symbol, f', f''
    atom NAME x y z occ u          isotropic atom
    atom NAME x y z occ u11 u22 u33 u23 u13 u12   anisotropic atom
    hkl h k l           a reflection to compute

Writes, one per line:
    set U|F|S n_reference n_given equal   cctbx's unique, Friedel-pair and
                                          full sets at dmin compared with the
                                          given reflections that are not
                                          systematically absent (as sets, after
                                          mapping both to cctbx's asymmetric
                                          unit; no index given twice)
    i h k l |F(h)|^2 |F(-h)|^2            for every given reflection, in order

Form factors are cctbx's IT92 four-Gaussian table; f', f'' are those given.
"""

import sys

from cctbx import adptbx, crystal, miller, sgtbx, uctbx, xray
from cctbx.array_family import flex

# Centring translations of the instruction files' lattice numbers.
CENTRING = {
    1: [],
    2: ["1/2,1/2,1/2"],
    3: ["2/3,1/3,1/3", "1/3,2/3,2/3"],
    4: ["0,1/2,1/2", "1/2,0,1/2", "1/2,1/2,0"],
    5: ["0,1/2,1/2"],
    6: ["1/2,0,1/2"],
    7: ["1/2,1/2,0"],
}


def symbol(name):
    name = name.strip()
    return name[0].upper() + name[1:].lower()


def read_input(path):
    setup = {"symm": [], "types": {}, "atoms": [], "hkl": [], "latt": 1}
    for line in open(path):
        words = line.split()
        if not words:
            continue
        key = words[0]
        if key == "model":
            read_model(" ".join(words[1:]), setup)
        elif key == "cell":
            setup["cell"] = [float(w) for w in words[1:7]]
        elif key == "latt":
            setup["latt"] = int(words[1])
        elif key == "symm":
            setup["symm"].append(line.split(None, 1)[1].strip())
        elif key == "dmin":
            setup["dmin"] = float(words[1])
        elif key == "type":
            setup["types"][words[1]] = (float(words[2]), float(words[3]))
        elif key == "atom":
            setup["atoms"].append((words[1], [float(w) for w in words[2:]]))
        elif key == "hkl":
            setup["hkl"].append(tuple(int(w) for w in words[1:4]))
    return setup


def read_model(path, setup):
    """CELL, LATT and SYMM of an instruction file, read independently of the
    program (keyword in the first four columns, comments after '!')."""
    for raw in open(path, errors="replace"):
        line = raw.split("!")[0].rstrip()
        keyword = line[:4].upper()
        if keyword == "CELL":
            setup["cell"] = [float(w) for w in line[4:].split()[1:7]]
        elif keyword == "LATT":
            setup["latt"] = int(float(line[4:].split()[0]))
        elif keyword == "SYMM":
            setup["symm"].append(line[4:].strip())
        elif keyword in ("END", "HKLF"):
            break


def space_group(setup):
    group = sgtbx.space_group()
    latt = setup["latt"]
    for t in CENTRING[abs(latt)]:
        group.expand_ltr(sgtbx.rt_mx("x+%s,y+%s,z+%s" % tuple(t.split(","))).t())
    if latt > 0:
        group.expand_inv(sgtbx.tr_vec((0, 0, 0), group.t_den()))
    for s in setup["symm"]:
        group.expand_smx(sgtbx.rt_mx(s.lower().replace(" ", "")))
    return group


def main():
    setup = read_input(sys.argv[1])
    cell = uctbx.unit_cell(setup["cell"])
    group = space_group(setup)
    symmetry = crystal.symmetry(unit_cell=cell, space_group_info=sgtbx.space_group_info(group=group))
    scatterers = flex.xray_scatterer()
    for i, (name, v) in enumerate(setup["atoms"]):
        fp, fdp = setup["types"][name]
        sc = xray.scatterer(label=f"{name}{i}", site=tuple(v[0:3]), occupancy=v[3],
                            scattering_type=symbol(name) if symbol(name) != "D" else "H", fp=fp, fdp=fdp)
        if len(v) == 5:
            sc.u_iso = v[4]
            sc.flags.set_use_u_iso(True)
            sc.flags.set_use_u_aniso(False)
        else:
            u11, u22, u33, u23, u13, u12 = v[4:10]
            sc.u_star = adptbx.u_cif_as_u_star(cell, (u11, u22, u33, u12, u13, u23))
            sc.flags.set_use_u_iso(False)
            sc.flags.set_use_u_aniso(True)
        scatterers.append(sc)
    # Occupancies as the model gives them, which already carry the site
    # symmetry: no special positions are looked for.
    settings = crystal.special_position_settings(symmetry, min_distance_sym_equiv=0)
    structure = xray.structure(special_position_settings=settings, scatterers=scatterers)
    structure.scattering_type_registry(table="it1992")

    given = flex.miller_index(setup["hkl"])
    out = []
    if "dmin" in setup:
        # cctbx's sets leave out the systematic absences of screw axes and
        # glide planes; the given ones lose them too before the comparison.
        present = given.select(~miller.set(symmetry, given).sys_absent_flags().data())
        for kind, anomalous in (("U", False), ("F", True), ("S", None)):
            if anomalous is None:
                reference = miller.build_set(symmetry, anomalous_flag=True, d_min=setup["dmin"]).expand_to_p1()
                ref_set = set(reference.indices())
                our_list = list(present)
            else:
                reference = miller.build_set(symmetry, anomalous_flag=anomalous, d_min=setup["dmin"])
                ref_set = set(reference.map_to_asu().indices())
                our_list = list(miller.set(symmetry, present, anomalous_flag=anomalous).map_to_asu().indices())
            equal = ref_set == set(our_list) and len(set(our_list)) == len(our_list)
            out.append(f"set {kind} {len(ref_set)} {len(our_list)} {1 if equal else 0}")
    if given.size() > 0:
        plus = miller.set(symmetry, given, anomalous_flag=True)
        minus = miller.set(symmetry, -given, anomalous_flag=True)
        fplus = plus.structure_factors_from_scatterers(structure, algorithm="direct").f_calc().data()
        fminus = minus.structure_factors_from_scatterers(structure, algorithm="direct").f_calc().data()
        for h, a, b in zip(setup["hkl"], fplus, fminus):
            out.append(f"i {h[0]} {h[1]} {h[2]} {abs(a) ** 2:.10g} {abs(b) ** 2:.10g}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
