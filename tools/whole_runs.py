#!/usr/bin/env python3
"""Whole runs of tarvo over the real datasets, kept to be compared later.

Each run is a scripted session in front-end mode (`tarvo -t ...`) in a fresh
scratch folder holding copies of its input files, with the answers fed on
standard input and no display, so that plots report that no window can be
opened while their PostScript copies are still written. For each run the
folder OUT/<run>/ receives

    console.txt   the console output, byte for byte
    stderr.txt    what the program wrote on standard error
    status.txt    the exit status, and any input file the run removed
    files/        every file the run wrote or changed; the listing (.tvo)
                  without its start line, which carries the date and time

Together the runs take the program through the import, the higher metric
symmetry search, the space-group determination and nearly every option of
the main and dataset menus. A run must use every answer, end at Q with exit
status 0, and show each of its expected texts, in order; otherwise it is
reported as failed and the script exits with status 1.

    python3 tools/whole_runs.py --tarvo build/tarvo --data ../shared/data/real --out DIR [--threads N]
    python3 tools/whole_runs.py --compare DIR1 DIR2

Without --threads, TARVO_THREADS is left unset, so that the program uses
every core. --compare lists every file that differs between two such
folders, or stands in only one, and exits with status 1 when there is any.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIME_LIMIT = 300  # seconds for one run

# The prompt marker of front-end mode: every question ends with it.
PROMPT_MARK = "\n ?\n"


def run(name, what, inputs, args, steps, files=()):
    """A run from its steps: each step is (answer lines, texts its console must show)."""
    lines, expect = [], []
    for step in steps:
        lines.extend(step[0])
        expect.extend(step[1])
    return {
        "name": name,
        "what": what,
        "inputs": inputs,
        "args": args,
        "answers": "\n".join(lines) + "\n",
        "expect": expect,
        "files": list(files),
    }


# ---------------------------------------------------------------------------
# The runs. Each names its input files (folder of the data root, file, name in
# the scratch folder), the command-line arguments after -t, its steps, and the
# files it must write. The texts of the steps must stand in the console text
# in this order.

NO_WINDOW = "** Graphics initialization error **"
WRITTEN = "Reflections written to file"

RUNS = [
    run(
        "ylid_all_menus",
        "import of an unmerged HKLF 4 file; H; S determination (P2(1)2(1)2(1)); dataset menu: S (A with "
        "a plot, P, shells of its own, I, N), Y (I and A), X, N, A (SAD with FA and .ins files), J, H, "
        "G, Z, U, L, D, M, W with R(free) flags, I; main menu: R (EPS layer), O, P (Y section, EPS Z "
        "section), C, F, T, M, U (Niggli), L, H and S with a typed symbol",
        [("ylid", "ylid.hkl", "ylid.hkl")],
        ["ylid.hkl"],
        [
            # cell, e.s.d.s, radiation, chiral flag, lattice P
            (["5.9541 9.0263 18.3688 90 90 90", "0 0 0 0 0 0", "Mo", "", ""],
             ["    4430 reflections read from file ylid.hkl", "Lattice exceptions:"]),
            (["H", ""], ["Option A: FOM = 0.000 deg.   ORTHORHOMBIC P-lattice"]),
            (["S", "S", "", "", ""], ["Mean |E*E-1| =", "[A] P2(1)2(1)2(1)  # 19  chiral"]),
            (["D"], []),
            (["S", "A", "1", "", "", "", ""],  # <I/s> plotted: no window
             ["Merged [A],  lowest resolution = 18.37 Angstroms", NO_WINDOW]),
            (["S", "P", ""], ["Merged [P],  lowest resolution = 18.37 Angstroms"]),
            (["S", "R", "4 2 1.5 1.2", "", "S", ""],  # shells of its own, Friedel opposites apart
             [" 1.50 - 1.20 ", "Merged [S],  lowest resolution = 18.37 Angstroms"]),
            (["S", "I", ""], ["Merged [I],  lowest resolution = 18.37 Angstroms"]),
            (["S", "N", ""], ["Merged [N],  lowest resolution = 18.37 Angstroms"]),
            (["Y", "I", "", "", "", "", ""], ["CC1/2 (%) against resolution: ylid.hkl", NO_WINDOW]),
            (["Y", "A", "", "", "", ""], ["Anomalous CC1/2 (%) against resolution: ylid.hkl", NO_WINDOW]),
            (["X", "", "quotients", ""], ["530 sorted Q-values written to file quotients.ano"]),
            (["N", "", ""], ["Chi^2 before correction as a function of increasing intensity:"]),
            # SAD: local scaling, B, FA file fa.hkl, instruction file fa.ins for S, 4 atoms, Mo
            (["A", "A", "", "", "fa", "Y", "", "S", "4", "0.71073", "", ""],
             ["Current dataset contains    559 SAD delta(F)", "FIND   4"]),
            (["J", "SAD of ylid"], ["    2      559    SAD of ylid  <- current dataset"]),
            (["C", "1"], []),
            (["H", "1.1", ""], ["    3     2770    ylid.hkl  <- current dataset"]),  # resolution cutoff
            (["C", "1"], []),
            (["G", "", "10 40", "", "", "1 3", "10", "", ""], [NO_WINDOW]),  # powder diagrams of 1 and 3
            (["C", "1"], []),
            (["Z"], ["    4     5692    Expanded to triclinic  <- current dataset"]),
            (["C", "1"], []),
            (["U", "", ""], ["Intensities multiplied by anisotropic scaling term:"]),
            (["L", "I", "1", "5", "", "", "", ""],  # isotropic scaling of 1 and the scaled 5, merged
             ["1439 Averaged reflections,  R(int) =   0.0227"]),
            (["D", "4"], ["    4     4430    Anis [H]"]),  # the expanded dataset deleted
            (["C", "1"], []),
            (["M", "A", ""], ["    880 Reflections after merging [A]"]),
            (["W", "", "merged", "10", "", ""],  # HKLF 4 with 10 % R(free) flags, random
             ["     880  Reflections written to file, of which      88  flagged for R(free)"]),
            (["C", "1"], []),
            (["I", "", "merged", "", "flagged", ""],  # R(free) flags from merged.hkl into flagged.hkl
             ["     880 unique data in reference file, of which    88 (10.00%) have Rfree flag",
              "    4430  Reflections written to file, of which     422  flagged for R(free)"]),
            (["E"], []),
            (["R", "S", "P", "layer", "", "1", "Z", ""], ["Sorting reflection data ...", NO_WINDOW]),
            (["O", "T", "1", "F", ""], ["Peak  Omega  Phi  Angles to other peaks", " 999.0  90.0   0.0"]),
            (["P", "Y", "", "", "", ""], ["Highest peaks in Patterson layer  Y = 0.500", NO_WINDOW]),
            (["P", "P", "section", "", "", "", "", "E"], ["Highest peaks in Patterson layer  Z = 0.500"]),
            (["C", "C11H10O2S", "E"], ["Tentative Z (number of formula units/cell) =   4.0"]),
            (["F", "solve", "", "", ""], ["Writing new reflection file: solve.hkl", "UNIT 44 40 8 4"]),
            (["T", "S", "0.25", "E"], ["[S] Maximum R(int) gap for SPACE group determination [ 0.250 ]"]),
            (["M", "", ""], ["** Merohedral twinning does not occur in this crystal system **"]),
            (["U", "N", "", "E"], ["Determination of reduced (Niggli) cell"]),
            (["L", "0 0 0 0 0 0", "Mo", "", ""], ["Lattice exceptions:"]),
            (["H", ""], ["Option A: FOM"]),
            (["S", "I", "P2(1)2(1)2(1)", ""], ["Number  19     non-centro & chiral"]),
            (["Q"], []),
        ],
        ["ylid.tvo", "quotients.ano", "fa.hkl", "fa.ins", "merged.hkl", "flagged.hkl", "layer.eps",
         "section.eps", "solve.ins", "solve.hkl", "solve.tcf"],
    ),
    run(
        "ga_al_pftb_parallel",
        "the largest dataset (42,975 records) through the analyses that run over all cores: H, S "
        "determination with the E statistics, outlier damping t = 3, statistics A and P, CC1/2, Z, U, "
        "merging and W",
        [("ga_al_pftb", "p21c.hkl", "p21c.hkl")],
        ["p21c.hkl"],
        [
            (["10.5086 20.9035 20.5072 90 94.13 90", "0 0 0 0 0 0", "Mo", "", ""],
             ["   42975 reflections read from file p21c.hkl"]),
            (["H", ""], ["Option A: FOM"]),
            (["S", "S", "", "", ""], ["Mean |E*E-1| =", "[A] P2(1)/c        # 14  centro"]),
            (["D"], []),
            (["O", "3"], ["the factor t is currently 0.00."]),  # outlier damping
            (["S", "A", ""], ["Merged [A],  lowest resolution = 10.48 Angstroms"]),
            (["S", "P", ""], ["Merged [P],  lowest resolution = 10.48 Angstroms"]),
            (["Y", "", "", "", "", ""], ["CC1/2 (%) against resolution: p21c.hkl", NO_WINDOW]),
            (["Z"], ["Expanded to triclinic  <- current dataset"]),
            (["C", "1"], []),
            (["U", "", ""], ["Intensities multiplied by anisotropic scaling term:"]),
            (["C", "1"], []),
            (["M", "A", ""], ["  11092 Reflections after merging [A]"]),
            (["W", "", "merged", "", ""], ["   11092  " + WRITTEN]),
            (["E"], []),
            (["Q"], []),
        ],
        ["p21c.tvo", "merged.hkl"],
    ),
    run(
        "c22h16f6o3s_typed_group",
        "S with a typed symbol (P2(1)/n); statistics A and P; CC1/2; H cutoff, K, linear least "
        "squares L; merging with and without Friedel opposites; W as Scalepack, read back by R through "
        "a matrix and compared by Y; W as HKLF 3, CNS and X-PLOR",
        [("c22h16f6o3s", "p21n_cf3.hkl", "p21n_cf3.hkl")],
        ["p21n_cf3.hkl"],
        [
            (["17.2012 6.5879 17.8587 90 98.492 90", "0 0 0 0 0 0", "Mo", "", ""],
             ["   43434 reflections read from file p21n_cf3.hkl"]),
            (["H", ""], ["Option A: FOM"]),
            (["S", "I", "P2(1)/n", ""], ["Number  14     centrosymmetric"]),
            (["D"], []),
            (["S", "A", ""], ["Merged [A],  lowest resolution = 17.66 Angstroms"]),
            (["S", "P", ""], ["Merged [P],  lowest resolution = 17.66 Angstroms"]),
            (["Y", "", "", "", "", ""], ["CC1/2 (%) against resolution: p21n_cf3.hkl", NO_WINDOW]),
            (["H", "0.9", ""], ["    2"]),  # resolution cutoff to dataset 2
            (["K", "1", "2", "", ""], ["CC   reorientation matrix", "Z: 100.00  unchanged reflection indices"]),
            (["L", "L", "1", "2", "", "", ""], ["4637 Averaged reflections,"]),  # linear scaling, merged
            (["C", "1"], []),
            (["M", "S", ""], ["4637 Reflections after merging [S]"]),
            (["W", "H", "scalepack", ""], ["4637  " + WRITTEN]),
            (["R", "N", "-1 0 0 0 -1 0 0 0 1", "scalepack.sca", "D", ""],  # read back through a matrix
             ["    4637 reflections read from file scalepack.sca"]),
            (["Y", "", "4", "", "", ""], ["CC (%) against resolution: scalepack.sca vs Merged [S] > scalepack.sca"]),
            (["C", "1"], []),
            (["M", "A", ""], ["4637 Reflections after merging [A]"]),
            (["W", "3", "hklf3", "", ""], ["4637  " + WRITTEN]),
            (["W", "C", "cns", "Y", "", ""], ["4254  " + WRITTEN]),
            (["W", "X", "xplor", "Y", "", ""], ["4254  " + WRITTEN]),
            (["E"], []),
            (["Q"], []),
        ],
        ["p21n_cf3.tvo", "scalepack.sca", "hklf3.hkl", "cns.fob", "xplor.fob"],
    ),
    run(
        "me3snh_absorption",
        "the absorption corrections on the cosine records: P-1 chosen in S, cell contents, then by way "
        "of main-menu A: T (indices and cosines transformed), F (face-indexed, with the corrected copy), "
        "P (psi scans: lamina, then ellipsoid, data processed), N, M, W; main-menu F under a new name",
        [("me3snh", "me3snh.hkl", "me3snh.hkl"), ("me3snh", "me3snh.hkl", "me3snh.raw"),
         ("me3snh", "me3snh.hkl", "me3snh.psi")],
        ["me3snh.hkl"],
        [
            (["6.2620 6.8220 8.6400 67.410 80.920 62.620", "0 0 0 0 0 0", "Mo", "", ""],
             ["    3569 reflections read from file me3snh.hkl"]),
            (["H", ""], ["Option A: FOM = 0.000 deg.   TRICLINIC"]),
            (["S", "S", "A", "", "A"], ["[A] P-1            #  2  centro"]),  # triclinic, P, P-1
            (["C", "C3H10Sn", "E"], ["Tentative Z"]),  # contents, for mu
            (["A"], []),  # the dataset menu by way of A
            (["T", "me3snh.hkl", "copy.raw", ""], ["    3569 Reflections processed"]),
            # six faces; wavelength, mu and precision kept; copy to me3snh.abc
            (["F", "", "1 0 0 0.1", "-1 0 0 0.1", "0 1 0 0.12", "0 -1 0 0.12", "0 0 1 0.08", "0 0 -1 0.08",
              "", "", "", "", "", "Y", ""],
             ["Current absorption coefficient is   8.134 mm-1", "6 Faces  +   8 Corners  =  12 Edges  +  2",
              "    3569 Reflections corrected, min. and max. transmission: 0.20380 0.35678"]),
            # psi scans from me3snh.psi with the defaults: lamina, repeat, ellipsoid, process me3snh.raw
            (["P", "C", "", "", "", "", "", "L", "1 1 1", "", "", "R", "E", "", "N", "P", "", ""],
             ["    1579 Reflections selected for refinement of absorption parameters",
              "Merging R(int) =  0.0339  before correction", "Merging R(int) =  0.0286  after correction",
              "    3569 Reflections corrected, min. and max. transmission:"]),
            (["N", "", ""], ["Chi^2 before correction as a function of increasing intensity:"]),
            (["M", "A", ""], ["   1067 Reflections after merging [A]"]),
            (["W", "", "merged", "", ""], ["    1067  " + WRITTEN]),
            (["E"], []),
            (["F", "reduced", "", "", ""], ["Writing new reflection file: reduced.hkl"]),  # the matrix changed
            (["Q"], []),
        ],
        ["me3snh.tvo", "copy.raw", "me3snh.abc", "merged.hkl", "reduced.hkl", "reduced.ins", "reduced.tcf"],
    ),
    run(
        "b10f12_tetragonal",
        "an I-centred tetragonal dataset: H, S determination (I4(1)/a), main-menu M with a detwinned "
        "dataset; H cutoff, K, Z, U, Y against the detwinned dataset, M, W as Scalepack; main-menu R "
        "(EPS of a Y layer)",
        [("b10f12", "hibflq.hkl", "hibflq.hkl")],
        ["hibflq.hkl"],
        [
            (["6.4118 6.4118 27.5508 90 90 90", "0 0 0 0 0 0", "Mo", "", ""],  # lattice I suggested
             ["    3613 reflections read from file hibflq.hkl", " Select option [I]: "]),
            (["H", ""], ["Option A: FOM = 0.000 deg.   TETRAGONAL   I-lattice"]),
            (["S", "S", "", "", ""], ["[A] I4(1)/a        # 88  centro"]),
            (["M", "", "0.3", "", "", ""],  # twinning: detwinned with BASF 0.3
             ["TWIN  0 1 0  1 0 0  0 0 -1", "1351 data approximately detwinned assuming a twin fraction of 0.300"]),
            (["D"], []),
            (["C", "1"], []),
            (["H", "0.9", ""], ["    3"]),  # resolution cutoff to dataset 3
            (["K", "1", "3", "", ""], ["CC   reorientation matrix", "Z: 100.00  unchanged reflection indices"]),
            (["C", "1"], []),
            (["Z"], ["Expanded to triclinic  <- current dataset"]),
            (["C", "1"], []),
            (["U", "", ""], ["Intensities multiplied by anisotropic scaling term:"]),
            (["Y", "", "2", "", "", ""], ["CC (%) against resolution: Anis [H] vs crude detwinned data"]),
            (["C", "1"], []),
            (["M", "A", ""], ["    751 Reflections after merging [A]"]),
            (["W", "H", "merged", ""], ["     751  " + WRITTEN]),
            (["E"], []),
            (["R", "P", "layer", "Y", "2", "E"], ["Enter layer number [0]: "]),  # layer k = 2 as EPS
            (["Q"], []),
        ],
        ["hibflq.tvo", "merged.sca", "layer.eps"],
    ),
    run(
        "ccdc677069_chiral_cu",
        "a C-centred monoclinic dataset, Cu radiation, the chiral flag with the crystal data: H, S "
        "determination (C2), X, Y of the anomalous differences, A as SAD, then U and A as MAD, SIR and "
        "SIRAS against the scaled copy, M of symmetry equivalents, W; main-menu C and F (CIF items with "
        "the crystal data)",
        [("ccdc677069", "CCDC677069.hkl", "CCDC677069.hkl")],
        ["CCDC677069.hkl"],
        [
            (["19.0547 5.9001 23.5604 90 94.4109 90", "0 0 0 0 0 0", "Cu", "Y",
              "-173", "prism", "colourless", "0.1", "0.2", "0.3", ""],  # crystal data; lattice C
             ["   33480 reflections read from file CCDC677069.hkl", " Select option [C]: "]),
            (["H", ""], ["Option A: FOM = 0.000 deg.   MONOCLINIC   C-lattice"]),
            (["S", "S", "", "", ""], ["[A] C2             #  5  chiral"]),
            (["D"], []),
            (["X", "", "", ""], ["1777 sorted Q-values written to file temp.ano"]),
            (["Y", "A", "", "", "", ""], ["Anomalous CC1/2 (%) against resolution: CCDC677069.hkl", NO_WINDOW]),
            (["A", "A", "", "", "", ""], ["Current dataset contains   2011 SAD delta(F)"]),  # no FA file
            (["C", "1"], []),
            (["U", "", ""], ["Intensities multiplied by anisotropic scaling term:"]),  # dataset 3
            # MAD of 1 and 3 with f' and f" typed, no refinement; SIR and SIRAS of 1 and 3
            (["A", "M", "", "", "-0.5 0.5", "3", "-0.3 0.4", "", "", "", "", "", ""],
             ["Anomalous correlation coefficients (%) against previous datasets",
              "Current dataset contains   2518 MAD Fa-values"]),
            (["A", "I", "", "1", "3", "", "", ""], ["Current dataset contains   2518 SIR delta(F)"]),
            (["A", "R", "", "1", "3", "0.5", "0", "", ""], ["Current dataset contains   2518 SIRAS Fa-values"]),
            (["C", "1"], []),
            (["M", "S", ""], ["   4570 Reflections after merging [S]"]),
            (["W", "", "merged", "", ""], ["    4570  " + WRITTEN]),
            (["E"], []),
            (["C", "C24H28NO4P", "E"], ["Tentative Z"]),
            (["F", "solve", "", "", ""], ["Writing new reflection file: solve.hkl"]),
            (["Q"], []),
        ],
        ["CCDC677069.tvo", "temp.ano", "merged.hkl", "solve.hkl", "solve.ins", "solve.tcf"],
    ),
    run(
        "fe_perchlorate_trigonal",
        "a merged trigonal dataset on hexagonal axes: H, S determination (R-3c chosen) and its absences, "
        "main-menu M (obverse/reverse test, twin law), statistics, G; main-menu P, O and R with their "
        "settings changed (EPS layer), C and F",
        [("fe_perchlorate_2240189", "2240189.hkl", "2240189.hkl")],
        ["2240189.hkl"],
        [
            (["16.193 16.193 11.2421 90 90 120", "0 0 0 0 0 0", "Mo", "", ""],  # lattice O suggested
             ["     782 reflections read from file 2240189.hkl", " Select option [O]: "]),
            (["H", ""], ["Option A: FOM = 0.000 deg.   RHOMBOHEDRAL Obv. hex."]),
            (["S", "S", "", "", "G"], ["[G] R-3c           #167  centro"]),
            (["S", "A", "", ""], ["Largest systematic absence violations"]),  # absences of R-3c
            (["M", "", "", ""], ["Obverse/reverse test for trigonal/hexagonal lattice", "TWIN  0 1 0  1 0 0  0 0 -1"]),
            (["D"], []),
            (["S", "A", ""], ["Merged [A],  lowest resolution =  8.10 Angstroms"]),
            (["G", "", "", "", "", "", "", ""], [NO_WINDOW]),  # powder diagram, defaults
            (["E"], []),
            # Patterson: resolution limits, super-sharpening, origin removal, no grid, contours in
            # sigma units; a Z section
            (["P", "R", "8 1", "S", "O", "G", "C", "", "", "Z", "", "", "", ""],
             ["Highest peaks in super-sharp origin-removed Patterson layer  Z = 0.500", NO_WINDOW]),
            # self-rotation: grid, origin kept, no lines, kappa 120, resolution, sphere, contours,
            # G and E^2 thresholds
            (["O", "I", "6", "O", "L", "K", "120", "R", "10 2", "S", "15", "C", "200 50", "G", "0.05", "T", "1",
              "F", ""],
             ["[K] Kappa angle [120.0]", "Peak  Omega  Phi  Angles to other peaks"]),
            # layers: zoomed area, circles, initial layer, no equivalents, l = 1 as EPS
            (["R", "A", "C", "0.8 1.2", "I", "1", "S", "P", "layer", "", "", "E"],
             ["[A] Display AREA: zoom", "Current circle resolutions are  1.00 and  1.50 Angstroms",
              "[S] SHOW all equivalents", "Name of Postscript output file"]),
            (["C", "FeCl3O21H18", "E"], ["Tentative Z (number of formula units/cell) =   6.0"]),
            (["F", "solve", "", "", ""], ["Writing new reflection file: solve.hkl"]),
            (["Q"], []),
        ],
        ["2240189.tvo", "layer.eps", "solve.hkl", "solve.ins", "solve.tcf"],
    ),
    run(
        "fen4_cif_files",
        "CIF import: a reflection CIF with calculated and observed F^2 named at the file prompt (two "
        "datasets), H, S determination, Y between the two, R of the HKLF 4 records embedded in the "
        "structure CIF, statistics, W; main-menu C and F under a new name",
        [("fen4", "2242624.hkl", "2242624.hkl"), ("fen4", "2242624.cif", "2242624.cif")],
        [],
        [
            (["2242624.hkl", "F", ""], ["      71 reflections read from file 2242624.hkl"]),  # CIF type, the block
            (["", "0 0 0 0 0 0", "", "0.30996", "", ""], ["Lattice exceptions:"]),  # the file's cell
            (["H", ""], ["Option A: FOM"]),
            (["S", "S", "", "", ""], ["[B] P1             #  1  chiral"]),
            (["D"], []),
            (["Y", "I", "", "1", "", "", ""], ["CC (%) against resolution: 2242624.hkl calc vs 2242624.hkl obs"]),
            (["R", "", "2242624.cif", "B", ""], ["     117 reflections read from file 2242624.cif"]),
            (["S", "A", ""], ["Merged [A],  lowest resolution =  3.15 Angstroms"]),
            (["W", "", "merged", "", ""], ["     117  " + WRITTEN]),
            (["E"], []),
            (["C", "FeN4", "E"], ["Tentative Z (number of formula units/cell) =   1.0"]),
            (["F", "fen4", "", "", ""], ["Writing new reflection file: fen4.hkl"]),  # the matrix changed
            (["Q"], []),
        ],
        ["2242624.tvo", "merged.hkl", "fen4.hkl", "fen4.ins", "fen4.tcf"],
    ),
    run(
        "oz167_ideal_and_measured",
        "ideal data generated from a full model (.ins), H, S (P-1 chosen), R of the measured merged "
        "file with run-together numbers, Y and isotropic L between the two; main-menu P with an EPS "
        "section, C and F under a new name",
        [("oz167", "oz167.ins", "oz167.ins"), ("oz167", "oz167.hkl", "oz167.hkl")],
        ["oz167.ins"],
        [
            (["0.8", "U", "0 0 0 0 0 0", "Mo", "", ""], ["Lattice exceptions:"]),  # to 0.8 A, unique
            (["H", ""], ["Option A: FOM = 0.000 deg.   TRICLINIC"]),
            (["S", "S", "", "", "A"], ["[A] P-1            #  2  centro"]),
            (["D"], []),
            (["R", "", "oz167.hkl", "4", ""], ["    7667 reflections read from file oz167.hkl"]),
            (["Y", "", "1", "", "", ""], ["CC (%) against resolution: oz167.hkl vs generated from oz167.ins"]),
            (["L", "I", "1", "2", "", "", ""], ["    7674 Averaged reflections,"]),
            (["E"], []),
            (["P", "P", "patterson", "", "", "", "", "E"], ["Highest peaks in Patterson layer  Z = 0.000"]),
            (["C", "C32H38P2PdSi2", "E"], ["Tentative Z (number of formula units/cell) =   2.0"]),
            (["F", "solve", "", "", ""], ["Writing new reflection file: solve.hkl"]),  # not over the model
            (["Q"], []),
        ],
        ["oz167.tvo", "patterson.eps", "solve.hkl", "solve.ins", "solve.tcf"],
    ),
    run(
        "protein_xds",
        "XDS_ASCII import with the file's cell and a typed wavelength: H, an S determination that finds "
        "no group, the symbol typed, statistics P and A, M of symmetry equivalents, W",
        [("protein_301_helical", "XDS_ASCII.HKL", "XDS_ASCII.HKL")],
        ["XDS_ASCII.HKL"],
        [
            (["", "0 0 0 0 0 0", "", "1.892", "", ""], ["     412 reflections read from file XDS_ASCII.HKL"]),
            (["H", ""], ["Option A: FOM = 0.000 deg.   TETRAGONAL   P-lattice"]),
            (["S", "S", "", "", "", "E"], ["No acceptable space group"]),
            (["S", "I", "P4(3)2(1)2", ""], ["Number  96     non-centro & chiral"]),
            (["D"], []),
            (["S", "P", ""], ["Merged [P],  lowest resolution = 79.34 Angstroms"]),
            (["S", "A", ""], ["Merged [A],  lowest resolution = 79.34 Angstroms"]),
            (["M", "S", ""], ["     31 Reflections after merging [S]"]),
            (["W", "", "merged", "", ""], ["      31  " + WRITTEN]),
            (["E"], []),
            (["Q"], []),
        ],
        ["XDS_ASCII.tvo", "merged.hkl"],
    ),
]


# ---------------------------------------------------------------------------


def visible(raw):
    """The console text without the NULs and carriage returns of front-end mode."""
    return raw.replace(b"\0", b"").replace(b"\r", b"").decode("latin-1")


def without_start_time(text):
    """The listing without its start line(s), which carry the time of the run."""
    lines = text.splitlines(keepends=True)
    return b"".join(line for line in lines if b" started at " not in line)


def last_prompt(part):
    lines = [line for line in part.split("\n") if line.strip()]
    return lines[-1].strip() if lines else ""


def check_run(run, text, status, timed_out, err, written):
    """Problems with a run: time limit, exit status, answers, expected texts and files."""
    problems = []
    if timed_out:
        problems.append("stopped at the time limit of %d s" % TIME_LIMIT)
    elif status != 0:
        problems.append("exit status %s" % status)
    if b"end of input" in err:
        problems.append("the answers ran out before Q")
    given = run["answers"].split("\n")[:-1]
    parts = text.split(PROMPT_MARK)
    asked = len(parts) - 1
    if asked != len(given):
        last = min(asked, len(given)) - 1
        question, answer = (last_prompt(parts[last]), given[last]) if last >= 0 else ("", "")
        problems.append("%d questions asked for %d answers; question %d was %r, answered %r"
                        % (asked, len(given), last + 1, question, answer))
    at = 0
    for expected in run["expect"]:
        found = text.find(expected, at)
        if found < 0:
            problems.append("missing (in order): %r" % expected)
        else:
            at = found + len(expected)
    for name in run["files"]:
        if name not in written:
            problems.append("file not written: %s" % name)
    return problems


def transcript(run, text, context=2):
    """Each question with the answer it was given, for mending a run's answers."""
    given = run["answers"].split("\n")[:-1]
    parts = text.split(PROMPT_MARK)
    rows = []
    for i, part in enumerate(parts[:-1]):
        lines = [line for line in part.split("\n") if line.strip()]
        for line in lines[-context - 1:-1]:
            rows.append("        | " + line)
        answer = repr(given[i]) if i < len(given) else "(none)"
        rows.append("    %3d %-66s <- %s" % (i + 1, lines[-1][:66] if lines else "", answer))
    rows.append("    end: " + " / ".join(line for line in parts[-1].split("\n")[-6:] if line.strip()))
    return "\n".join(rows)


def do_run(run, tarvo, data, out_dir, threads, show=False):
    run_out = os.path.join(out_dir, run["name"])
    shutil.rmtree(run_out, ignore_errors=True)
    os.makedirs(os.path.join(run_out, "files"))
    scratch = tempfile.mkdtemp(prefix="tarvo-whole-")
    try:
        inputs = {}
        for folder, source, name in run["inputs"]:
            path = os.path.join(data, folder, source)
            target = os.path.join(scratch, name)
            shutil.copyfile(path, target)
            inputs[name] = path
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("TARVO_THREADS", None)
        if threads is not None:
            env["TARVO_THREADS"] = str(threads)
        start = time.monotonic()
        timed_out = False
        try:
            p = subprocess.run(
                [tarvo, "-t"] + run["args"],
                input=run["answers"].encode("latin-1"),
                cwd=scratch,
                env=env,
                capture_output=True,
                timeout=TIME_LIMIT,
            )
            out, err, status = p.stdout, p.stderr, p.returncode
        except subprocess.TimeoutExpired as e:
            out, err, status, timed_out = e.stdout or b"", e.stderr or b"", None, True
        seconds = time.monotonic() - start
        with open(os.path.join(run_out, "console.txt"), "wb") as f:
            f.write(out)
        with open(os.path.join(run_out, "stderr.txt"), "wb") as f:
            f.write(err)
        removed = sorted(n for n in inputs if not os.path.exists(os.path.join(scratch, n)))
        with open(os.path.join(run_out, "status.txt"), "w") as f:
            f.write("time limit\n" if timed_out else "%d\n" % status)
            for n in removed:
                f.write("input removed: %s\n" % n)
        written = []
        for dirpath, _, names in os.walk(scratch):
            for n in names:
                path = os.path.join(dirpath, n)
                rel = os.path.relpath(path, scratch)
                if rel in inputs and filecmp.cmp(path, inputs[rel], shallow=False):
                    continue  # an input left as it was
                with open(path, "rb") as f:
                    content = f.read()
                if rel.endswith(".tvo"):
                    content = without_start_time(content)
                target = os.path.join(run_out, "files", rel)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(content)
                written.append(rel)
        problems = check_run(run, visible(out), status, timed_out, err, written)
        if show:
            print(transcript(run, visible(out)))
        return seconds, sorted(written), problems
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def compare(dir1, dir2):
    def files_of(top):
        found = set()
        for dirpath, _, names in os.walk(top):
            for n in names:
                found.add(os.path.relpath(os.path.join(dirpath, n), top))
        return found

    a, b = files_of(dir1), files_of(dir2)
    differing = 0
    for rel in sorted(a | b):
        if rel not in b:
            print("only in %s: %s" % (dir1, rel))
            differing += 1
        elif rel not in a:
            print("only in %s: %s" % (dir2, rel))
            differing += 1
        elif not filecmp.cmp(os.path.join(dir1, rel), os.path.join(dir2, rel), shallow=False):
            print("differs: %s" % rel)
            differing += 1
    print("%d files compared, %d differ or stand in one folder only" % (len(a | b), differing))
    return 1 if differing else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarvo", help="the tarvo program")
    parser.add_argument("--data", help="folder of the real datasets")
    parser.add_argument("--out", help="folder to write the runs' output into")
    parser.add_argument("--threads", type=int, help="TARVO_THREADS for every run (unset: all cores)")
    parser.add_argument("--only", action="append", help="run only this run (may be repeated)")
    parser.add_argument("--list", action="store_true", help="list the runs and what each covers")
    parser.add_argument("--transcript", action="store_true", help="print each question with its answer")
    parser.add_argument("--compare", nargs=2, metavar=("DIR1", "DIR2"), help="compare two output folders")
    args = parser.parse_args()

    if args.list:
        for run in RUNS:
            print("%s: %s" % (run["name"], run["what"]))
        return 0
    if args.compare:
        return compare(*args.compare)
    if not (args.tarvo and args.data and args.out):
        parser.error("--tarvo, --data and --out are needed to run (or --compare DIR1 DIR2)")
    tarvo = os.path.abspath(args.tarvo)
    data = os.path.abspath(args.data)
    os.makedirs(args.out, exist_ok=True)
    unknown = set(args.only or []) - {r["name"] for r in RUNS}
    if unknown:
        parser.error("no such run: " + ", ".join(sorted(unknown)))
    runs = [r for r in RUNS if not args.only or r["name"] in args.only]
    failed = 0
    total = time.monotonic()
    for run in runs:
        seconds, written, problems = do_run(run, tarvo, data, args.out, args.threads, args.transcript)
        print("%-28s %6.1f s  %s" % (run["name"], seconds, " ".join(written)))
        for p in problems:
            print("    FAILED: " + p)
        failed += bool(problems)
    print("%d runs, %d failed, %.1f s in all" % (len(runs), failed, time.monotonic() - total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
