// The shared records of one run: the crystal state, the tolerances, the
// symmetry of the current space group, the absence statistics, the cell
// contents, console control and the crystal description.
//
// Indexing: arrays that hold the components of one thing (a cell, a matrix, an
// operator) are 0-based: cell[0] is a, cell[3] is alpha, a matrix is stored row
// by row. Arrays indexed by a number the user sees (dataset number, lattice
// option, symmetry operator, face) are indexed by that number, and slot 0 is
// unused.
//
// Default member initialisers are the values the program starts with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/fixed_text.hpp"

namespace tarvo {

using Cell = std::array<float, 6>;
using Matrix3 = std::array<float, 9>;

inline constexpr Matrix3 kIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
inline constexpr int kMaxDatasets = 100;
inline constexpr int kMaxLatticeOptions = 25;
inline constexpr char kEsc = '\x1b';

// Crystal system and lattice of a cell.
enum LatticeClass : int {
  kLatticeUnknown = 0, kAP = 1, kMP = 2, kMC = 3, kOP = 4, kOA = 5, kOB = 6, kOC = 7, kOI = 8,
  kOF = 9, kTP = 10, kTI = 11, kHR = 12, kHP = 13, kCP = 14, kCI = 15, kCF = 16
};

// The crystal state.
struct Laue {
  int lattice_option_count = 0;
  int twofold_axis_count = 0;
  Cell cell_original{};
  Matrix3 cell_transform{};  // original to current indices, row by row
  Cell cell_current{};
  std::array<float, 2> circle_resolutions = {1.0f, 1.5f};
  int dataset_count = 0;
  int dataset_current = 0;
  std::array<FixedText<50>, kMaxDatasets + 1> dataset_labels{};  // [1..100]
  std::array<Matrix3, kMaxLatticeOptions + 1> lattice_option_matrices{};  // [1..25]
  int lattice_class = kLatticeUnknown;
  std::array<int, kMaxLatticeOptions + 1> lattice_option_classes{};  // [1..25]
  // Centring letter of each option's cell (P A B C I F, O obverse on hexagonal
  // axes): a class alone does not tell mC from mI or hP from hR on hexagonal axes.
  std::array<char, kMaxLatticeOptions + 1> lattice_option_centrings{};  // [1..25]
  float sg_rint_gap_max = 0.3f;       // tolerance [S]
  float absence_isig_max = 2.5f;      // tolerance [A]
  float absence_isig_gap_min = 1.0f;  // tolerance [G]
  float cell_rint_max = 0.12f;        // tolerance [R]
  int absence_min_count = 5;          // tolerance [N]
  char lattice_original = '\0';
  char option_letter = '\0';
  char lattice_current = '\0';
  FixedText<12> crystal_system_name{};
  char data_type_code = '4';
  char chiral_flag = '?';
};

// Tolerances and the axis table of the higher-metric-symmetry search.
struct Gabe {
  static constexpr int kAxes = 79;
  float twofold_dev_max = 1.0f;         // tolerance [D]
  float cell_search_threshold = 0.05f;  // tolerance [T]
  std::array<int, kAxes> axis_u{}, axis_v{}, axis_w{};
  std::array<int, kAxes> axis_perp_count{};
  std::array<float, kAxes> axis_x{}, axis_y{}, axis_z{};
  std::array<float, kAxes> axis_deviation{};
  std::array<float, kAxes> axis_length{};
};

// One symmetry operator: rotation row by row in [0..8], translation in [9..11].
using SymOp = std::array<float, 12>;
inline constexpr SymOp kIdentityOp = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Symmetry operators of the current space group (without the inversion centre
// and the centring translations) and the number of stored reflections.
struct Symm {
  static constexpr int kMaxOperators = 48;
  std::array<SymOp, kMaxOperators + 1> symmetry_operators = [] {
    std::array<SymOp, kMaxOperators + 1> ops{};
    ops[1] = kIdentityOp;
    return ops;
  }();  // [1..48], operator 1 is the identity
  int symmetry_operator_count = 1;
  int reflection_count = 0;
};

// Systematic-absence statistics of up to 12 classes, [1..12].
struct Sabs {
  std::array<int, 13> absence_class_count{};
  std::array<int, 13> absence_class_strong_count{};
  std::array<float, 13> absence_class_mean_intensity{};
  std::array<float, 13> absence_class_mean_i_over_sigma{};
  std::array<std::array<float, 3>, 3> index_matrix{};  // current to original indices
};

// Unit-cell contents and the input file type.
struct Cont {
  static constexpr int kMaxElements = 50;
  int element_type_count = 0;
  float formula_units = 1.0f;
  float volume_per_nonh_atom = 0;
  float electrons_per_formula = 0;
  float mu_per_formula = 0;
  float density_per_formula = 0;
  float formula_weight = 0;
  std::array<int, kMaxElements + 1> element_atomic_number{};  // [1..50]
  std::array<float, kMaxElements + 1> element_atoms{};        // [1..50]
  FixedText<50> formula_text{};
  FixedText<10> data_file_type{"hkl"};
};

// Console control, cell e.s.d.s and volumes, wavelength, file stem.
struct Disp {
  Cell cell_esd{};
  float volume_original = 0;
  float volume_current = 0;
  float wavelength = 0.71073f;
  char cr = '\r';
  char lf = '\n';
  // Name of the current reflection file without its extension; the default
  // stem of output file names. Kept whole: a cut name would open another file.
  std::string file_stem;
  std::string colour_prompt;  // 8 characters each, set at start-up
  std::string colour_label;
  std::string colour_error;
  std::string colour_text;
  FixedText<2> radiation{"Mo"};
};

// Crystal description for the CIF-items file, absorption summary, faces.
struct P3 {
  static constexpr int kMaxFaces = 50;
  FixedText<20> temperature{"?"};
  int cell_refl_count = -1;
  float cell_theta_min = 0, cell_theta_max = 0;
  FixedText<20> crystal_description{"?"};
  FixedText<20> crystal_colour{"?"};
  FixedText<20> crystal_size_min{"?"}, crystal_size_mid{"?"}, crystal_size_max{"?"};
  FixedText<20> density_measured{"?"};
  FixedText<20> density_method{"?"};
  int absorption_type = 0;
  float transmission_min = 1.0f, transmission_max = 1.0f;
  FixedText<20> scan_mode{"?"};
  int standards_count = -1;
  int standards_interval = 0;
  FixedText<20> standards_decay{"?"};
  int face_count = 0;
  std::array<std::array<float, 4>, kMaxFaces + 1> faces{};  // [1..50]: h, k, l, distance
  FixedText<20> source_program{"?"};
};

// Parameters of the Patterson sections and the self-rotation function.
struct Patt {
  float srf_kappa = 180.0f;
  float srf_d_max = 10.0f, srf_d_min = 3.5f;
  float srf_sphere_radius = 20.0f;
  float srf_contour_first = 300.0f, srf_contour_step = 100.0f;
  float srf_e2_min = 1.6f;
  float srf_g_min = 0.1f;
  float srf_grid_step = 3.0f;
  float pat_contour_step = 1.0f;
  std::array<float, 3> pat_section_coord{};
  float pat_grid_factor = 8.0f;
  float pat_d_max = 999.0f, pat_d_min = 0.0f;
  FixedText<4> pat_sharpen{"off)"};
  FixedText<3> pat_grid_lines{"on "};
  FixedText<4> pat_origin_removed{"no) "};
  char pat_contour_units = 'S';
  FixedText<3> srf_remove_origin{"yes"};
  FixedText<3> srf_draw_lines{"yes"};
};

struct Gui {
  int frontend_mode = 0;
  // What the dialogue wrote after its last line end: the question an answer
  // is read for, written again when the answer is refused.
  std::string current_line;
};

// The current space group; the table itself is constant (space_group_table.hpp).
struct Spag {
  int space_group_entry = 0;  // 1..413, 0 = none
};

// A file as the system knows it, whatever name reaches it: device and inode
// say which file, size and modification time which state of it, so that a new
// file that takes the inode number of a deleted one is not taken for it.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's finest unit (ns; 100 ns on Windows)
  bool operator==(const FileIdentity&) const = default;
};

// Values the main program keeps for the run.
struct RunState {
  int import_count = 0;
  // False during the start-up, true once the main menu has been shown.
  bool main_menu_reached = false;
  bool ask_file_type = false;
  float cosine_tolerance = 0.01f;
  // The dataset menu's default letter: S, then E once a statistics table was shown.
  char dataset_menu_default = 'S';
  // Outlier parameter t of merging; 0 switches the damping off, at most 99.
  float merge_outlier_t = 0.0f;
  // Resolution-shell dividers of the statistics tables in Angstrom, strictly
  // descending, each a multiple of 0.01; none: shells are chosen automatically.
  std::vector<float> resolution_dividers;
  // Resolution metric of the current cell: X[0..5] = a*^2, b*^2, c*^2,
  // 2b*c*cos(alpha*), 2a*c*cos(beta*), 2a*b*cos(gamma*); 1/d^2 of current
  // indices is X[0]h^2 + X[1]k^2 + X[2]l^2 + X[3]kl + X[4]hl + X[5]hk.
  std::array<float, 9> X{};
  // Default reflection file with direction cosines for the absorption corrections.
  std::string absorption_file_name;
  std::string second_name;  // instrument-file name from the command line
  FixedText<11> start_date{};
  FixedText<11> start_time{};
  // Main-menu flags.
  char output_files_written = 'N';
  int higher_symmetry_searched = 0;
  Matrix3 saved_matrix{};  // cell_transform as it was before the last H
  // Display settings of the reciprocal-space plots, handed to the plot procedure.
  char KEQ = 'N';  // equivalents shown: A all, F Friedel mates, N none
  char KAZ = 'N';  // display area: N normal, Z zoomed
  // The least-squares scaling's last answer to merging Friedel opposites
  // ('Y' or 'N'; neither before the first): its unmerged output groups by it.
  char lscale_friedel = ' ';
  // The last reflection import: the records it stored (0 when it stored none
  // or no file was read), and its listing lines, which during start-up wait
  // until the lattice type has been chosen.
  int import_records = 0;
  std::string import_listing;
  // The cell a reflection file carries (Scalepack, XDS, CIF), as text of six
  // numbers, offered at start-up instead of the instrument file's.
  std::string data_file_cell_text;
  // The files the run read reflections, a model, a cell or direction
  // cosines from: no writer replaces them.
  std::vector<FileIdentity> files_read;
};

}  // namespace tarvo
