// The self-rotation function at one rotation angle kappa: how well the
// reciprocal lattice, weighted by its intensities, overlaps with a copy of
// itself turned by kappa about an axis, for every axis direction of one
// hemisphere (Rossmann & Blow 1962; the overlap of two lattice points is
// weighted by the interference function of a sphere, G = 3(sin x - x cos x)/x^3).
//
// The merged and the expanded reflection lists, the intensity box and the
// projection mesh are each held to the capacity of the dataset store, which
// is sized for the largest data a session takes: a calculation that needs
// more stops with store_full.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/keep_alive.hpp"
#include "core/records.hpp"
#include "core/store.hpp"

namespace tarvo {

// G of a sphere as its power series in u = x^2: 1 - u/10 + u^2/280 - u^3/15120.
inline double g_series(double u) { return 1.0 - u * (0.1 - u * (0.00357143 - u * 6.61376e-5)); }

// The symmetry code of the projection: which mesh points receive copies of a
// value (1 none, 2 a two-fold at the centre, 3 three perpendicular two-folds,
// 7, 9, 10, 11, 12 a three-fold at the centre with mirrors or two-folds).
int plot_symmetry_code(int laue_code);

// Epsilon of a reflection: the number of the group's operators (the
// identity included) that leave it unchanged, or, in a centrosymmetric
// group, turn it into its opposite.
int reflection_epsilon(const Symm& symm, bool centric, std::int64_t h, std::int64_t k, std::int64_t l);

// Why a calculation stopped before any function value.
enum class SelfRotationStop {
  none,
  no_data,         // no reflection of the current dataset in the resolution range
  store_full,      // a list, the box or the mesh does not fit the store
  no_sort_space,   // no memory for the sort's counting table
};

// The intensity box: element (h, k, l), |h| <= mh, |k| <= mk, |l| <= ml, at
// position c0 + h + nh k + nh nk l of 0..size-1, row (k, l) by row.
struct IntensityBox {
  int mh = 0, mk = 0, ml = 0;
  std::int64_t nh = 1, nk = 1, c0 = 0, size = 1;
  std::int64_t at(int h, int k, int l) const { return c0 + h + nh * k + nh * nk * l; }
};

// An empty element of the box holds this mark; below kBoxEmptyBelow counts as empty.
inline constexpr float kBoxEmpty = -9.0e9f;
inline constexpr float kBoxEmptyBelow = -8.0e9f;

struct SelfRotationData {
  SelfRotationStop stop = SelfRotationStop::none;
  std::int32_t kept = 0;                 // unique reflections employed
  bool normalised = false;               // `kept` is known (the store may fill later)
  // The expanded list, entries 0..count()-1 in the half space: the kept
  // reflections, then the distinct equivalents of each in turn, with their
  // indices and intensity.
  std::vector<std::int32_t> h, k, l;
  std::vector<float> f;
  std::int32_t count() const { return static_cast<std::int32_t>(f.size()); }
  IntensityBox box;
  // Over the box: the intensity of each index triple of the expanded list
  // and of its opposite, kBoxEmpty elsewhere; and the skip links, which
  // give at a filled element the distance to the next filled one on its
  // right (9999 or more when there is none) and at an empty one minus it.
  std::vector<float> box_values;
  std::vector<std::int32_t> links;
  std::array<double, 6> metric{};        // 1/d^2 of current indices, as RunState::X
};

// Selection by resolution, merging with epsilon, normalisation to E^2,
// choice of the strong reflections, origin removal, expansion to the half
// space and the intensity box with its skip links. Reads dataset `dataset`
// of the first `reflection_count` records of the store on the frame (whose
// lattice letter must be the space group's centring letter), the cell of
// volume `cell_volume`, and the settings srf_* of `settings`. `alive` ticks
// all along.
SelfRotationData prepare_self_rotation(const Store& st, std::int32_t reflection_count, int dataset,
                                       const CrystalFrame& frame, double cell_volume, const Patt& settings,
                                       KeepAlive& alive);

// The radius of integration: the last step x = 0.001 i (i up to 2000) at
// which G is above g_min gives t_max = x^2 (the first step when none is);
// q_max = t_max / c_s in 1/A^2 with c_s = (2 pi R_s)^2, and the half-widths
// of the box of lattice points searched around a target.
struct GFunctionBox {
  double t_max = 0, c_s = 0, q_max = 0;
  int wh = 1, wk = 1, wl = 1;
};
GFunctionBox g_function_box(float g_min, float sphere_radius, const Cell& cell);

// The Cartesian frame: its columns are the cell axes a, b, c. For 2/m
// (Laue code 2) y is along b and x along a; otherwise y is along c and x
// along b*. Element (row, column) at 3 row + column.
using Matrix3d = std::array<double, 9>;
Matrix3d cartesian_frame(int laue_code, const Cell& cell);
// The unit axis of direction (omega, phi), radians, in that frame.
std::array<double, 3> axis_direction(double omega, double phi);
// The matrix that turns indices (as a row vector) by kappa (radians) about
// `axis`: E^-1 R E.
Matrix3d index_rotation(const Matrix3d& frame, const std::array<double, 3>& axis, double kappa);

// The triangular projection mesh for a grid interval in degrees. Mesh
// position (r, x) has plane coordinates X = x, Y = -sqrt(3) r; the circle of
// radius R0 is omega = 90 degrees.
struct ProjectionMesh {
  double R0 = 0;
  int n = 0, m = 0;
  int cols = 7, rows = 7;
  std::int64_t pc = 0;  // position of the centre
  std::int64_t pos(int r, int x) const { return pc + static_cast<std::int64_t>(cols) * r + x; }
  // Whether (r, x) is a position of the mesh arrays.
  bool holds(int r, int x) const { return r >= -(m + 3) && r <= m + 3 && x >= -(n + 3) && x <= n + 3; }
  std::int64_t positions() const { return static_cast<std::int64_t>(rows) * cols; }
  int row_of(std::int64_t p) const { return static_cast<int>(p / cols) - (m + 3); }
  int column_of(std::int64_t p) const { return static_cast<int>(p % cols) - (n + 3); }
};
ProjectionMesh projection_mesh(float grid_step);
// The mesh positions 0..positions()-1 must lie within a store of `capacity`.
bool mesh_fits(const ProjectionMesh& mesh, std::int32_t capacity);

// The images of mesh point (r, x) under the plot symmetry, the point itself
// not included; images outside the mesh arrays included (callers drop them).
std::vector<std::array<int, 2>> symmetry_images(int symmetry_code, int r, int x);

// The mesh positions that receive a copy of the value at (r, x): the images
// that lie within the mesh arrays. An image beyond them (a grid interval
// that does not divide 180 leaves the outer ring's images a column short)
// is dropped, never written into a neighbouring row.
std::vector<std::int64_t> copy_positions(const ProjectionMesh& mesh, int symmetry_code, int r, int x);

// Overlap sums over the prepared data.
class SelfRotationEvaluator {
 public:
  // `data` must outlive the evaluator.
  SelfRotationEvaluator(const SelfRotationData& data, const GFunctionBox& g);
  // Sum over the expanded list of F times the box values near each entry,
  // weighted by G: the function of the identity, before scaling.
  double identity_sum();
  // The scaled function for the rotation by kappa (radians) about the axis
  // (omega, phi) in the frame; counts the G evaluations and pairs.
  double value(double omega, double phi, double kappa, const Matrix3d& frame);
  void set_scale(double scale) { scale_ = scale; }
  long long g_evaluations = 0;
  long long pairs = 0;

 private:
  double overlap(float fe, double th, double tk, double tl, long long& count);
  const SelfRotationData& d_;
  GFunctionBox g_;
  double scale_ = 1.0;
  // The filled elements of the box as one bit each, in a box widened by
  // twice the half-widths of the window on every side (whose bits stay
  // clear), found by walking each row's skip links once: the bits stay in
  // the cache where the box rows, far apart in memory, would not.
  std::int64_t bit_nh_ = 1, bit_nk_ = 1;
  std::vector<std::uint64_t> filled_;
  // The offsets o of the window, from the nearest lattice point of a target,
  // whose lattice point can lie within the sphere q <= q_max about a target
  // anywhere in that point's cell: their place in the box and in the bits,
  // q(o) and the gradient 2 D o, so that for a target delta from the point
  // q(o - delta) = q(o) - (2 D o).delta + q(delta).
  struct Offset {
    std::int64_t box, bit;
    double q, gh, gk, gl;
  };
  std::vector<Offset> stencil_;
  std::vector<std::int32_t> hits_;  // scratch of one overlap sum
};

struct SelfRotationPeak {
  float height = 0;
  float omega = 0, phi = 0;  // radians
};

// The function on the mesh, its summary and its peaks, highest first.
struct SelfRotationMap {
  ProjectionMesh mesh;
  // Element p for mesh position p (0..mesh.positions()-1): the value, the
  // inside mark (1 inside the circle, 0 outside it, -1 no mesh point) and
  // the state mark (-1 too far out to be computed, 0 to be found, 1 to be
  // computed in the first pass, 2 known).
  std::vector<float> value;
  std::vector<std::int32_t> inside, state;
  int laue_code = 1;
  int symmetry_code = 1;
  double minimum = 0, mean = 0, maximum = 0;
  long long g_evaluations = 0, pairs = 0;
  std::vector<SelfRotationPeak> peaks;
};

// What the mesh pass may save: tests switch both off to evaluate every point.
struct MeshOptions {
  bool copies = true;
  bool interpolation = true;
};

// Evaluates the mesh (which must fit the store) on the cell and with the
// settings srf_* of `settings`, and finds the peaks; `alive` ticks at every
// point worked out.
SelfRotationMap evaluate_self_rotation(const Patt& settings, const Cell& cell, SelfRotationEvaluator& ev,
                                       const ProjectionMesh& mesh, int laue_code, KeepAlive& alive,
                                       MeshOptions options = {});

// At most this many peaks are kept; later ones overwrite the last.
inline constexpr std::size_t kMaxSelfRotationPeaks = 100000;

// Sorts peaks highest first by the comb sort of the listing (its order of
// equal heights is part of the result).
void comb_sort_peaks(std::vector<SelfRotationPeak>& peaks);

// The angle between two axes in whole degrees, 0 to 180.
int peak_angle(const SelfRotationPeak& a, const SelfRotationPeak& b);

}  // namespace tarvo
