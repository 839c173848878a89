#include "lattice/cell_transform.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"

namespace tarvo {

namespace {

// Row r of m times the metric times row s of m. The nine terms are summed in
// double: for a skewed setting they are large and nearly cancel, and single
// precision noise there can make a reduction step undo itself endlessly.
float bilinear(const Metric& g, const Matrix3& m, int r, int s) {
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
  const float lengths = length1 * length2;
  float x = lengths > 0 ? product / lengths : 0.0f;
  x = std::clamp(x, -1.0f, 1.0f);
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

Matrix3 primitive_start_matrix(char lattice) {
  constexpr float h = 0.5f, t = 1.0f / 3.0f, tt = 2.0f / 3.0f;
  switch (lattice) {
    case 'P': return kIdentity3;
    case 'A': return {1, 0, 0, 0, h, h, 0, 0, 1};
    case 'B': return {1, 0, 0, 0, 1, 0, h, 0, h};
    case 'C': return {h, h, 0, 0, 1, 0, 0, 0, 1};
    case 'I': return {1, 0, 0, h, h, h, 0, 0, 1};
    case 'F': return {h, 0, h, 0, h, h, 0, 0, 1};
    case 'O': return {tt, t, t, -t, t, t, -t, -tt, t};
    default: return {t, -t, t, t, tt, t, -tt, -t, t};  // R, reverse setting
  }
}

std::string matrix_fields(const Matrix3& m) {
  std::string text;
  for (int r = 0; r < 3; ++r) {
    text += fmt_f(m[3 * r], 10, 4) + fmt_f(m[3 * r + 1], 8, 4) + fmt_f(m[3 * r + 2], 8, 4);
  }
  return text;
}

}  // namespace tarvo
