/*
 * Builds the matrices used by the cell transformations: the start matrix from a centred cell to a
 * primitive one, chosen by centring letter; the fixed-width text of a matrix; and a matrix read
 * from a typed answer.
 */
#include "lattice/cell_transform.hpp"

#include "core/format.hpp"
#include "core/free_format.hpp"

namespace tarvo {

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
    // Any letter not matched above, R included, gets the reverse rhombohedral matrix.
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

bool read_matrix_answer(std::string_view answer, Matrix3& m) {
  double values[9];
  // m is left untouched unless all nine numbers are read.
  if (read_reals(answer, values, 9) != 9) return false;
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(values[i]);
  return true;
}

}  // namespace tarvo
