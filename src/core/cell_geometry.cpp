/*
 * Computes cell geometry with double-precision intermediates and single-precision results.
 * metric_of_cell turns a cell into scalar products, transformed_metric applies a matrix as M G M^T
 * through bilinear, and cell_from_metric turns products back into lengths and angles;
 * transformed_cell chains these three. The checks are layered: check_usable_cell runs check_cell
 * first and applies the program's limits and the flatness test only to a cell that can exist.
 */
#include "core/cell_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// Degrees per radian for the sums carried in double.
constexpr double kDegree = 57.29578;

// Row r of m times the metric times row s of m. The nine terms are summed in
// double: for a skewed setting they are large and nearly cancel, and single
// precision noise there can make a reduction step undo itself endlessly.
float bilinear(const Metric& g, const Matrix3& m, int r, int s) {
  // Rows r and s of the row-major matrix are two new axes in the old ones; r = s = 0 with the
  // identity gives g.aa back.
  const float* u = &m[3 * r];
  const float* v = &m[3 * s];
  const float gm[3][3] = {{g.aa, g.ab, g.ac}, {g.ab, g.bb, g.bc}, {g.ac, g.bc, g.cc}};
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) sum += double(u[i]) * gm[i][j] * v[j];
  }
  return static_cast<float>(sum);
}

// The angle between two axes from their scalar product and lengths.
float angle_from_product(float product, float length1, float length2) {
  // With a zero-length axis the cosine is taken as 0, so the angle comes out as 90 degrees rather
  // than NaN.
  const float lengths = length1 * length2;
  float x = lengths > 0 ? product / lengths : 0.0f;
  x = std::clamp(x, -1.0f, 1.0f);
  // atan2 of sin and cos keeps the result in 0..180 degrees for any clamped cosine.
  return std::atan2(std::fabs(std::sqrt(1.0f - x * x)), x) * kDegreesPerRadian;
}

}  // namespace

Metric metric_of_cell(const Cell& cell) {
  const float a = cell[0], b = cell[1], c = cell[2];
  Metric g;
  g.aa = a * a;
  g.bb = b * b;
  g.cc = c * c;
  g.bc = b * c * std::cos(cell[3] / kDegreesPerRadian);
  g.ac = a * c * std::cos(cell[4] / kDegreesPerRadian);
  g.ab = a * b * std::cos(cell[5] / kDegreesPerRadian);
  return g;
}

Metric transformed_metric(const Metric& g, const Matrix3& m) {
  Metric t;
  t.aa = bilinear(g, m, 0, 0);
  t.bb = bilinear(g, m, 1, 1);
  t.cc = bilinear(g, m, 2, 2);
  t.bc = bilinear(g, m, 1, 2);
  t.ac = bilinear(g, m, 0, 2);
  t.ab = bilinear(g, m, 0, 1);
  return t;
}

Cell cell_from_metric(const Metric& g) {
  // A diagonal pushed slightly negative by rounding is clamped to zero before the root, so a
  // length is never NaN.
  const float a = std::sqrt(std::max(g.aa, 0.0f));
  const float b = std::sqrt(std::max(g.bb, 0.0f));
  const float c = std::sqrt(std::max(g.cc, 0.0f));
  return {a, b, c, angle_from_product(g.bc, b, c), angle_from_product(g.ac, a, c),
          angle_from_product(g.ab, a, b)};
}

Cell transformed_cell(const Cell& original, const Matrix3& m) {
  return cell_from_metric(transformed_metric(metric_of_cell(original), m));
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 p{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      float sum = 0;
      for (int j = 0; j < 3; ++j) sum += a[3 * i + j] * b[3 * j + k];
      p[3 * i + k] = sum;
    }
  }
  return p;
}

float determinant(const Matrix3& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::array<double, 6> reciprocal_metric(const Cell& c, double v) {
  // This returns all zeros for a non-positive volume or axis, since q divides by v and the
  // reciprocal lengths divide by the axes.
  if (!(v > 0.0 && c[0] > 0.0f && c[1] > 0.0f && c[2] > 0.0f)) return {};
  const double k = kDegree;
  const double ca = std::cos(c[3] / k), cb = std::cos(c[4] / k), cg = std::cos(c[5] / k);
  const double sa = std::sin(c[3] / k), sb = std::sin(c[4] / k), sg = std::sin(c[5] / k);
  // q is abc/V, so a* = bc sin(alpha)/V. A cubic cell of side 2 has V = 8 and q = 1, giving a* =
  // 0.5 and X[0] = 0.25.
  const double q = static_cast<double>(c[0]) * c[1] * c[2] / v;
  const double as = q * sa / c[0], bs = q * sb / c[1], cs = q * sg / c[2];
  const double cas = (cb * cg - ca) / (sb * sg);
  const double cbs = (ca * cg - cb) / (sa * sg);
  const double cgs = (ca * cb - cg) / (sa * sb);
  return {as * as, bs * bs, cs * cs, 2 * bs * cs * cas, 2 * as * cs * cbs, 2 * as * bs * cgs};
}

float volume(const Cell& cell) {
  const double ca = std::cos(cell[3] / kDegree);
  const double cb = std::cos(cell[4] / kDegree);
  const double cg = std::cos(cell[5] / kDegree);
  // The absolute value keeps an impossible cell from failing: it gets a
  // meaningless volume instead of an error.
  const double root = std::sqrt(std::fabs(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
  return static_cast<float>(static_cast<double>(cell[0]) * cell[1] * cell[2] * root);
}

CellCheck check_cell(const Cell& cell) {
  for (int i = 0; i < 3; ++i) {
    // Each test is a negated comparison so that a NaN fails it. The first failure found is
    // returned, so which names the first bad axis or angle.
    if (!(cell[i] > 0.0f)) return {CellFault::kAxis, i};
  }
  for (int i = 3; i < 6; ++i) {
    if (!(cell[i] > 0.0f && cell[i] < 180.0f)) return {CellFault::kAngleRange, i};
  }
  const double al = cell[3], be = cell[4], ga = cell[5];
  if (!(al + be + ga < 360.0)) return {CellFault::kAngleSum, 3};
  const double angle[3] = {al, be, ga};
  for (int i = 0; i < 3; ++i) {
    // Each angle must lie below the sum of the other two. For 100, 30, 60, alpha fails because 100
    // >= 90, giving which = 3.
    if (!(angle[i] < angle[(i + 1) % 3] + angle[(i + 2) % 3])) return {CellFault::kAngleTriangle, 3 + i};
  }
  // The squared volume over (abc)^2, without the absolute value that
  // volume() takes.
  const double ca = std::cos(al / kDegree), cb = std::cos(be / kDegree), cg = std::cos(ga / kDegree);
  const double g = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  const double abc = static_cast<double>(cell[0]) * cell[1] * cell[2];
  // g is the squared volume over (abc)^2. A cell that passes the angle tests can still give g at
  // or below zero through rounding near their edges.
  if (!(g > 0.0 && abc * std::sqrt(g) > 0.0)) return {CellFault::kVolume, 0};
  return {};
}

std::string cell_fault_text(const CellCheck& check) {
  static constexpr const char* kName[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  // which indexes kName, so it must be 0..5 for the faults that name an item; kAngleSum and
  // kVolume return fixed text without reading it.
  const int w = check.which;
  switch (check.fault) {
    case CellFault::kNone: return "";
    case CellFault::kAxis: return std::string(kName[w]) + " <= 0";
    case CellFault::kAngleRange: return std::string(kName[w]) + " not in (0, 180)";
    case CellFault::kAngleSum: return "alpha + beta + gamma >= 360";
    case CellFault::kAngleTriangle:
      // The other two angles in their order.
      return std::string(kName[w]) + " >= " + kName[w == 3 ? 4 : 3] + " + " + kName[w == 5 ? 4 : 5];
    case CellFault::kVolume: return "volume <= 0";
    case CellFault::kAxisShort:
    case CellFault::kAngleSmall: return std::string(kName[w]) + " <= 0.1";
    case CellFault::kAxisLong: return std::string(kName[w]) + " >= 10000";
    case CellFault::kAngleLarge: return std::string(kName[w]) + " > 179";
    case CellFault::kFlat: return "volume near 0";
  }
  return "";
}

CellCheck check_usable_cell(const Cell& cell) {
  const CellCheck exists = check_cell(cell);
  // A cell that cannot exist reports its own fault; only a possible one is tested against the
  // program's limits.
  if (!exists.possible()) return exists;
  for (int i = 0; i < 3; ++i) {
    if (!(cell[i] > 0.1f)) return {CellFault::kAxisShort, i};
    if (!(cell[i] < kLongestAxis)) return {CellFault::kAxisLong, i};
  }
  for (int i = 3; i < 6; ++i) {
    if (!(cell[i] > 0.1f)) return {CellFault::kAngleSmall, i};
    if (!(cell[i] <= kLargestAngle)) return {CellFault::kAngleLarge, i};
  }
  // Angles such as 0.2 0.2 0.2 put the axes nearly in one line: the volume
  // left is rounding noise.
  const float v = volume(cell);
  const double abc = static_cast<double>(cell[0]) * cell[1] * cell[2];
  // The volume must be at least a thousandth of abc: a 10 by 10 by 10 cell needs at least 1 cubic
  // Angstrom.
  if (!(std::isfinite(v) && v > 0.0f && v >= 1e-3 * abc)) return {CellFault::kFlat, 0};
  return {};
}

bool esds_fit_cell(const Cell& esd, const Cell& cell) {
  for (int i = 0; i < 6; ++i) {
    // For an axis of 10, e.s.d.s from 0 to 5 pass; a NaN fails the comparison.
    if (!(esd[i] >= 0.0f && esd[i] <= 0.5f * cell[i])) return false;
  }
  return true;
}

bool usable_wavelength(double wavelength) { return wavelength >= 0.0001 && wavelength <= 999.0; }

Matrix3 matinv(const Matrix3& m) {
  const double a = m[0], b = m[1], c = m[2];
  const double d = m[3], e = m[4], f = m[5];
  const double g = m[6], h = m[7], i = m[8];
  // c00, c01 and c02 are the cofactors of the first row. They serve both the determinant's
  // expansion along that row and the first column of the inverse.
  const double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const double det = a * c00 + b * c01 + c * c02;
  // Inverse = transposed cofactors over the determinant.
  return {static_cast<float>(c00 / det), static_cast<float>((c * h - b * i) / det),
          static_cast<float>((b * f - c * e) / det),
          static_cast<float>(c01 / det), static_cast<float>((a * i - c * g) / det),
          static_cast<float>((c * d - a * f) / det),
          static_cast<float>(c02 / det), static_cast<float>((b * g - a * h) / det),
          static_cast<float>((a * e - b * d) / det)};
}

}  // namespace tarvo
