// The search for lattices of higher symmetry than triclinic that fit the
// reduced cell, by two-fold axes (Le Page 1982): a lattice row (nearly)
// perpendicular to a lattice plane is a candidate two-fold axis, and sets of
// such axes with the right mutual angles make cubic, tetragonal, hexagonal,
// rhombohedral, orthorhombic and monoclinic cells.
//
// The table of 79 candidate rows lives in s.gabe. Its arrays are 0-based, but
// a row is named by its 1-based position in the sorted table, and a negative
// position stands for the reversed row [-u -v -w].
#pragma once

#include <array>
#include <vector>

#include "core/session.hpp"
#include "lattice/lattice_options.hpp"

namespace tarvo {

using Vec3 = std::array<double, 3>;

// Fills s.gabe from cell_current: the rows with their Cartesian unit vectors
// and lengths, each row's smallest angle to a plane normal (degrees), the
// rows sorted by that deviation, twofold_axis_count (rows below the
// tolerance D) and the count of kept axes perpendicular to each kept axis.
void build_axis_table(Session& s);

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
  std::vector<LatticeOption> options;
  int keep_index = 1;
  char proposed = '?';  // the first option that qualifies; '?' when none does
  // A sort got no working space: the search stopped there, and the options
  // are those registered before.
  bool no_working_space = false;
};

// The search after the Niggli reduction (cell_current and cell_transform are
// the reduced cell's): builds the axis table, and registers every cell found
// as a lattice option from cubic down to triclinic, stopping early when one
// fits well enough (FOM below the threshold T and R(sym) below the limit R).
// Of the session it changes only the axis table (s.gabe, twofold_axis_count).
LatticeSearch search_lattice_options(Session& s);

}  // namespace tarvo
