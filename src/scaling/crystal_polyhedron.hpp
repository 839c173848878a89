// The crystal of the face-indexed absorption correction: a convex polyhedron
// bounded by indexed faces at measured distances from a point inside it, and
// its transmission factor for a pair of beams, the average of
// exp(-mu (t1 + t2)) over the crystal volume by Gauss-Legendre integration.
//
// Geometry is on the original cell. A point is r = x1 a + x2 b + x3 c; with
// distances in mm the coordinates carry mm per Angstrom, and every derived
// distance comes out in mm. Face f (h k l) has the outward unit normal
// n = g1 a* + g2 b* + g3 c* with (g1, g2, g3) = (h, k, l) d(hkl), so that
// n . r = g1 x1 + g2 x2 + g3 x3, and the crystal is n . r <= D for every face.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"

namespace tarvo {

// The reciprocal axes of the original cell and the coefficients of
// sin^2(theta) = q1 h^2 + q2 k^2 + q3 l^2 + q4 kl + q5 hl + q6 hk.
struct CrystalMetric {
  bool usable = false;  // a cell with positive axes and volume, a positive wavelength
  double wavelength = 0;
  double a_star = 0, b_star = 0, c_star = 0;
  std::array<double, 6> q{};
  double sin2theta(double h, double k, double l) const {
    return q[0] * h * h + q[1] * k * k + q[2] * l * l + q[3] * k * l + q[4] * h * l + q[5] * h * k;
  }
};

CrystalMetric crystal_metric(const Cell& cell, double volume, double wavelength);

// --- The face list (p3.faces[1..face_count]: h, k, l, D) -------------------

enum class FaceEdit {
  kIgnored,   // not three integers (and a distance), or the indices 0 0 0
  kAdded,     // a new face appended
  kReplaced,  // a listed face got the new distance
  kDeleted,   // a listed face removed (no distance, or one of 8.0E9 or more)
  kAbsent,    // a face to delete that is not listed
  kTooMany,   // a new face with 50 held: nothing changed
};

// One answer of the face editor: "h k l D" adds a face or replaces the
// distance of a listed one, "h k l" deletes it (free format).
FaceEdit edit_faces(P3& p3, std::string_view answer);

// The screen line of faces first..first+3 (fewer at the end of the list):
// (4(3I3,F8.4,3X)), columns 1-77.
std::string face_screen_line(const P3& p3, int first);

// --- Polyhedron ------------------------------------------------------------

enum class PolyhedronStatus {
  kClosed,          // Euler's rule holds: a crystal
  kTooFewFaces,     // fewer than four faces
  kNoMetric,        // no usable cell or wavelength: no face normals
  kBadFace,         // a face whose indices give no normal (0 0 0)
  kTooFewCorners,   // fewer than four corners
  kEulerFailed,     // open, or a face lies wholly outside the others
};

struct Polyhedron {
  PolyhedronStatus status = PolyhedronStatus::kTooFewFaces;
  std::vector<std::array<double, 3>> normals;  // (g1, g2, g3) of each face, in list order
  std::vector<double> distances;               // D of each face, mm
  std::vector<std::array<double, 3>> corners;  // (x1, x2, x3)
  std::vector<std::pair<int, int>> edges;      // corner positions (0-based)
  // "nf Faces  + nc Corners  = ne Edges  +  2" as (I5,A,I4,A,I4,A): 45 characters.
  std::string euler_line() const;
};

// Corners from the face triples, edges from corner pairs, Euler's check.
Polyhedron build_polyhedron(const P3& p3, const CrystalMetric& metric);

// --- Integration grid and transmission -------------------------------------

class CrystalModel {
 public:
  CrystalModel() = default;

  // Lays the product grid of Gauss-Legendre points over a closed polyhedron:
  // along each axis 2m points, m = nint(2.5 mu L / p) held to 1..8, where L
  // is the crystal's extent along that axis in mm and p the percentage
  // precision. `volume` is that of the original cell in cubic Angstrom.
  static CrystalModel build(const Polyhedron& crystal, const CrystalMetric& metric, const Cell& cell, double volume,
                            double mu, double precision);

  int points() const { return points_; }
  // The crystal volume W in mm^3: the sum of the weights.
  double crystal_volume() const { return crystal_volume_; }
  int face_count() const { return faces_; }

  // Transmission factor of one reflection: u[0], u[2], u[4] the cosines of
  // one beam with a*, b*, c*, u[1], u[3], u[5] those of the other, both beams
  // pointing out of the crystal. Symmetric in the two beams, exactly.
  // Safe to call from several threads at once.
  float transmission(const std::array<float, 6>& u) const;

 private:
  int faces_ = 0;
  int points_ = 0;
  std::size_t stride_ = 0;  // points rounded up to whole vectors; the rest weigh 0
  double crystal_volume_ = 0;
  // Per face: (g1 a*, g2 b*, g3 c*), the normal's cosine factors for a beam.
  std::vector<std::array<float, 3>> beam_factors_;
  std::vector<float> weight_;       // [stride_]
  std::vector<float> mu_distance_;  // [face * stride_ + point], mu (D - n . r) >= 0
};

// The transmission factor of one reflection (the model's transmission).
inline float gstran(const CrystalModel& model, const std::array<float, 6>& u) { return model.transmission(u); }

}  // namespace tarvo
