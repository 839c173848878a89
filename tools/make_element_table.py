#!/usr/bin/python3
"""Writes src/setup/element_table.cpp: atomic masses and X-ray absorption
cross-sections of the elements 1 to 98, and their X-ray scattering factors.

Masses are standard atomic weights (python3-periodictable); elements without a
stable isotope get the mass number of their longest-lived or best-known
isotope. Cross-sections are total attenuation cross-sections (photoelectric
absorption plus coherent and incoherent scattering) in barns per atom,
computed with python3-xraylib at the weighted K-alpha energy of each anode.

A few rows (the commonest light elements and the neighbours of the K edges)
are fixed by hand: their masses and their Cu, Ga, Mo and Ag values are kept
as they stand while they lie within 2 % of the computed value; a hand value
further off than that is replaced by the computed one (it would put mu of a
compound of that element as far off). Their In K-alpha values are computed
like every other row.

Scattering factors: the four-Gaussian coefficients a1..a4, b1..b4, c of
International Tables Vol. C, Table 6.1.1.4 (python3-gemmi's IT92 table), and
the dispersion terms f', f'' for Cu, Mo and Ag K-alpha1 and Ga K-alpha by
Cromer & Liberman (python3-gemmi); gemmi's tables end at uranium, so Np to Cf
take xraylib's anomalous scattering factors (whose f'' has the opposite sign). The rows of H, C, O, Fe, Cu and I are kept
as International Tables print them.

Run from the top of the tree:  /usr/bin/python3 tools/make_element_table.py
"""

import math
import os
import sys

import gemmi
import periodictable
import xraylib

# keV Angstrom
HC = 12.398419843320026
# Avogadro's number / 1e24, so that cm^2/g x g/mol / AVOGADRO_E24 = barns
AVOGADRO_E24 = 0.602214076

# Anodes in the order of the table's columns, with the weighted K-alpha
# wavelengths the program offers (Angstrom).
ANODES = [("Cu", 1.54178), ("Ga", 1.34139), ("Mo", 0.71073), ("Ag", 0.56086), ("In", 0.51359)]

# Hand-fixed rows: mass, then Cu, Ga, Mo, Ag K-alpha cross-sections (barns).
FIXED = {
    "H": (1.0079, 0.655, 0.6, 0.624, 0.614),
    "C": (12.0107, 89.9, 57.1, 11.5, 7.45),
    "N": (14.0067, 173.0, 109.9, 19.6, 11.7),
    "O": (15.9994, 304.0, 193.4, 32.5, 18.2),
    "Cl": (35.4527, 6240.0, 4162.2, 678.0, 341.0),
    "Co": (58.9332, 31400.0, 22109.5, 4010.0, 2070.0),
    "Ni": (58.6934, 4760.0, 25038.0, 4570.0, 2380.0),
    "Cu": (63.546, 5470.0, 28058.5, 5180.0, 2710.0),
    "Zn": (65.39, 6290.0, 4188.7, 5860.0, 3070.0),
    "Y": (88.9059, 18300.0, 12343.5, 14300.0, 7800.0),
    "Zr": (91.224, 20300.0, 13676.4, 2470.0, 8470.0),
    "Tc": (98.0, 27000.0, 18296.1, 3320.0, 10700.0),
    "Ru": (101.07, 29500.0, 20068.6, 3640.0, 1920.0),
    "Rh": (102.9055, 32300.0, 21950.7, 3990.0, 2100.0),
    "Pd": (106.42, 35200.0, 23961.5, 4360.0, 2300.0),
    "U": (238.0289, 112000.0, 84399.8, 40300.0, 35000.0),
    "Cf": (251.0, 150000.0, 102821.8, 20900.0, 28900.0),
}

# Mass numbers for the elements without a stable isotope.
MASS_NUMBER = {
    "Tc": 98, "Pm": 145, "Po": 209, "At": 210, "Rn": 222, "Fr": 223, "Ra": 226, "Ac": 227,
    "Np": 237, "Pu": 244, "Am": 243, "Cm": 247, "Bk": 247, "Cf": 251,
}

# The last element before the K edge of each anode's radiation: the element
# after it absorbs several times less.
K_EDGE_LAST = {"Cu": "Co", "Ga": "Cu", "Mo": "Y", "Ag": "Tc", "In": "Rh"}


def cross_section(z, wavelength):
    """Total attenuation cross-section in barns per atom."""
    energy = HC / wavelength
    # xraylib gives cm^2/g per its own atomic weight; undo that division.
    return xraylib.CS_Total(z, energy) * xraylib.AtomicWeight(z) / AVOGADRO_E24


def four_figures(value):
    """Text of the value rounded to four significant figures, without exponent."""
    if value == 0:
        return "0.0"
    decimals = 3 - int(math.floor(math.log10(abs(value))))
    rounded = round(value, decimals)
    text = f"{rounded:.{max(decimals, 1)}f}"
    return text


# How far a hand-fixed value may lie from the computed one.
HAND_VALUE_TOLERANCE = 0.02


def hand_or_computed(hand, computed):
    """The hand value's text, or the computed value's where they differ by more
    than the tolerance."""
    if abs(hand - computed) > HAND_VALUE_TOLERANCE * computed:
        return four_figures(computed)
    return repr(hand)


def literal(text):
    return text + "f"


def build_rows():
    rows = []
    for z in range(1, 99):
        symbol = periodictable.elements[z].symbol
        if symbol in FIXED:
            fixed = FIXED[symbol]
            mass = repr(fixed[0])
            sections = [hand_or_computed(v, cross_section(z, wl)) for v, (_, wl) in zip(fixed[1:], ANODES)]
            sections.append(four_figures(cross_section(z, ANODES[4][1])))
        else:
            mass = str(MASS_NUMBER[symbol]) + ".0" if symbol in MASS_NUMBER else repr(periodictable.elements[z].mass)
            sections = [four_figures(cross_section(z, wl)) for _, wl in ANODES]
        rows.append((z, symbol, mass, sections))
    return rows


def check(rows):
    """Each column must drop most sharply right after its anode's K edge."""
    for column, (anode, _) in enumerate(ANODES):
        values = [float(r[3][column]) for r in rows]
        ratios = [values[i] / values[i + 1] for i in range(len(values) - 1)]
        worst = max(range(len(ratios)), key=lambda i: ratios[i])
        if rows[worst][1] != K_EDGE_LAST[anode] or not 4.0 < ratios[worst] < 8.0:
            sys.exit(f"{anode} column: largest drop after {rows[worst][1]} ({ratios[worst]:.2f})")


# Wavelengths of the dispersion columns (Angstrom): K-alpha1 of Cu, Mo and Ag,
# as International Tables Vol. C, Table 4.2.6.8 uses, and Ga K-alpha.
DISPERSION = [("Cu", 1.540562), ("Mo", 0.709300), ("Ag", 0.559407), ("Ga", 1.34139)]

# Rows kept as International Tables print them: a1 b1 a2 b2 a3 b3 a4 b4 c,
# then f', f'' for Cu, Mo, Ag and Ga.
FIXED_SCATTERING = {
    "H": ("0.493", "10.5109", "0.32291", "26.1257", "0.14019", "3.14236", "0.04081", "57.7998", "0.00304",
          "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"),
    "C": ("2.31", "20.8439", "1.02", "10.2075", "1.5886", "0.5687", "0.865", "51.6512", "0.2156",
          "0.0181", "0.0091", "0.0033", "0.0016", "0.0015", "0.0009", "0.0137", "0.0067"),
    "O": ("3.0485", "13.2771", "2.2868", "5.70111", "1.5463", "0.3239", "0.867", "32.9089", "0.2508",
          "0.0492", "0.0322", "0.0106", "0.006", "0.0056", "0.0036", "0.0389", "0.0241"),
    "Fe": ("11.7695", "4.76111", "7.35731", "0.3072", "3.5222", "15.3535", "2.3045", "76.8806", "1.0369",
           "-1.1336", "3.1974", "0.3463", "0.8444", "0.2886", "0.5448", "-0.2673", "2.555"),
    "Cu": ("13.338", "3.5828", "7.16761", "0.247", "5.61581", "11.3966", "1.6735", "64.8127", "1.191",
           "-1.9646", "0.5888", "0.3201", "1.2651", "0.324", "0.8257", "-2.7974", "3.6876"),
    "I": ("20.1472", "4.347", "18.9949", "0.3814", "7.51381", "27.766", "2.2735", "66.8777", "4.0712",
          "-0.3257", "6.8362", "-0.4742", "1.8119", "-0.8919", "1.1868", "0.003", "5.435"),
}


def decimal_text(value, decimals):
    text = f"{value:.{decimals}f}"
    return "0.0" if float(text) == 0.0 else text


def build_scattering_rows():
    rows = []
    for z in range(1, 99):
        symbol = periodictable.elements[z].symbol
        if symbol in FIXED_SCATTERING:
            rows.append((z, symbol, list(FIXED_SCATTERING[symbol])))
            continue
        coefs = gemmi.Element(z).it92.get_coefs()
        a, b, c = coefs[0:4], coefs[4:8], coefs[8]
        fields = []
        for i in range(4):
            fields += [repr(a[i]), repr(b[i])]
        fields.append(repr(c))
        for _, wavelength in DISPERSION:
            if z <= 92:
                fp, fdp = gemmi.cromer_liberman(z=z, energy=gemmi.hc / wavelength)
            else:
                energy = HC / wavelength
                fp, fdp = xraylib.Fi(z, energy), -xraylib.Fii(z, energy)
            fields += [decimal_text(fp, 4), decimal_text(fdp, 4)]
        rows.append((z, symbol, fields))
    return rows


def scattering_lines(rows):
    lines = [
        "",
        "// Scattering factors: a1 b1 a2 b2 a3 b3 a4 b4 c of the four-Gaussian form",
        "// factor (python3-gemmi " + gemmi.__version__ + ", IT92), then f', f'' for Cu, Mo, Ag K-alpha1",
        "// and Ga K-alpha (Cromer & Liberman, python3-gemmi; Np to Cf python3-xraylib);",
        "// H, C, O, Fe, Cu and I as",
        "// International Tables print them.",
        "// clang-format off",
        "const std::array<ScatteringRow, kElementCount + 1> kScattering = {{",
        "    /*  0 */ {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},",
    ]
    for z, symbol, fields in rows:
        gauss = ", ".join(literal(v) for v in fields[:9])
        disp = ", ".join(literal(v) for v in fields[9:])
        lines.append(f"    /* {z:2d} {symbol:<2} */ {{{{{gauss}}}, {{{disp}}}}},")
    lines += ["}};", "// clang-format on"]
    return lines


def main():
    rows = build_rows()
    check(rows)
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(top, "src", "setup", "element_table.cpp")
    lines = [
        "// Atomic masses, X-ray absorption cross-sections and scattering factors of the",
        "// elements 1 to 98.",
        "// Generated by tools/make_element_table.py (python3-periodictable " + periodictable.__version__
        + ", python3-xraylib " + xraylib.__version__ + ", python3-gemmi " + gemmi.__version__ + ");",
        "// change the tool and run it again rather than editing this file.",
        "//",
        "// Columns: symbol, atomic mass, then total attenuation cross-sections in",
        "// barns per atom for Cu, Ga, Mo, Ag and In K-alpha radiation.",
        '#include "setup/element_table.hpp"',
        "",
        "namespace tarvo {",
        "",
        "// clang-format off",
        "const std::array<ElementRow, kElementCount + 1> kElements = {{",
        '    /*  0 */ {"  ", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},',
    ]
    for z, symbol, mass, sections in rows:
        fields = ", ".join(literal(v) for v in [mass] + sections)
        lines.append(f'    /* {z:2d} */ {{"{symbol:<2}", {fields}}},')
    lines += ["}};", "// clang-format on"]
    lines += scattering_lines(build_scattering_rows())
    lines += ["", "}  // namespace tarvo", ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
