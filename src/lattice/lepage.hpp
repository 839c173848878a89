// The search for lattices of higher symmetry than triclinic that fit the
// reduced cell, by two-fold axes (Le Page 1982): a lattice row (nearly)
// perpendicular to a lattice plane is a candidate two-fold axis, and sets of
// such axes with the right mutual angles make cubic, tetragonal, hexagonal,
// rhombohedral, orthorhombic and monoclinic cells.
//
// The table of 79 candidate rows is a Gabe (core/records.hpp). Its arrays
// are 0-based, but a row is named by its 1-based position in the sorted
// table, and a negative position stands for the reversed row [-u -v -w].
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/keep_alive.hpp"
#include "core/session.hpp"
#include "lattice/lattice_options.hpp"

namespace tarvo {

using Vec3 = std::array<double, 3>;

// The axis table of a cell and the count of its rows kept as two-fold axes.
struct AxisTable {
  Gabe gabe;
  int twofold_axis_count = 0;  // rows below the tolerance D
};

// The table of `cell` (the reduced cell), with the tolerances of
// `tolerances`: the rows with their Cartesian unit vectors and lengths, each
// row's smallest angle to a plane normal (degrees), the rows sorted by that
// deviation, and the count of kept axes perpendicular to each kept axis.
AxisTable build_axis_table(const Cell& cell, const Gabe& tolerances);

// Indices of the row at signed position p.
std::array<int, 3> axis_row(const Gabe& g, int p);
// Its vector in the Cartesian frame of the reduced cell, in Angstrom.
Vec3 axis_vector(const Gabe& g, int p);
// Angle in degrees between the rows at signed positions i and j.
double axis_angle(const Gabe& g, int i, int j);
// Determinant of the three rows' indices, signed by the positions.
int axis_determinant(const Gabe& g, int i, int j, int k);
// Position (1..79) of the row [u v w] in the sorted table; 0 when it is not
// one of the 79 rows.
int axis_position(const Gabe& g, int u, int v, int w);

// Angle in degrees between two vectors; a cosine that rounding has pushed
// beyond +-1 gives 0 or 180, and a zero vector gives 90.
double angle_between(const Vec3& x, const Vec3& y);

// What the search found: the options in the order of their letters, the
// index of the option that keeps the cell, and the proposed letter.
struct LatticeSearch {
  // The axis table it built, with the axis limit the search left in it.
  AxisTable axes;
  std::vector<LatticeOption> options;
  int keep_index = 1;
  char proposed = '?';  // the first option that qualifies; '?' when none does
  // A sort got no working space: the search stopped there, and the options
  // are those registered before.
  bool no_working_space = false;
};

// What the search works on: the reduced cell, its matrix from the original
// indices, and the dataset whose R(sym) judges each candidate.
struct LatticeSearchInput {
  Cell reduced_cell{};
  Matrix3 reduced_transform{};
  std::int32_t reflection_count = 0;  // store records 1..reflection_count
  int dataset = 1;
  Gabe tolerances{};        // D and T
  float rint_max = 0.12f;   // R
};

// The search after the Niggli reduction: builds the axis table, and
// registers every cell found as a lattice option from cubic down to
// triclinic, stopping early when one fits well enough (FOM below the
// threshold T and R(sym) below the limit R). `alive` ticks all along.
LatticeSearch search_lattice_options(const Store& store, const LatticeSearchInput& in, KeepAlive& alive);

}  // namespace tarvo
