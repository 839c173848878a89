// Times the face-indexed absorption correction: a file of 1,000,000
// reflections with direction cosines corrected for a crystal of ten faces
// at the default precision (16 x 16 x 16 grid points), whole (reading,
// transmission factors, store and copy), and the transmission factors alone
// on one thread and on the threads the correction uses.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "core/cell_geometry.hpp"
#include "core/dataset_store.hpp"
#include "scaling/crystal_polyhedron.hpp"
#include "scaling/face_absorption.hpp"
#include "scaling/face_absorption_menu.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;
using Clock = std::chrono::steady_clock;

constexpr int kReflections = 1000000;
constexpr double kWavelength = 0.71073;
const Cell kCell = {8.0f, 9.0f, 10.0f, 90.0f, 90.0f, 90.0f};

// A box with four of its corners cut off by {111} faces.
void set_crystal(P3& p3) {
  const float faces[10][4] = {{1, 0, 0, 0.10f},  {-1, 0, 0, 0.10f}, {0, 1, 0, 0.12f},  {0, -1, 0, 0.12f},
                              {0, 0, 1, 0.15f},  {0, 0, -1, 0.15f}, {1, 1, 1, 0.17f},  {-1, -1, 1, 0.17f},
                              {1, -1, -1, 0.17f}, {-1, 1, -1, 0.17f}};
  p3.face_count = 10;
  for (int f = 0; f < 10; ++f)
    for (int j = 0; j < 4; ++j) p3.faces[f + 1][j] = faces[f][j];
}

// Records with cosines that pass the test exactly: both beams at theta to
// the plane normal d*, on either side of it, in a plane turned at random
// about d*.
std::string make_file(std::vector<std::array<float, 6>>& cosines) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> index(-12, 12);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307);
  std::string text;
  text.reserve(static_cast<std::size_t>(kReflections) * 81);
  char line[128];
  while (static_cast<int>(cosines.size()) < kReflections) {
    const int h = index(random), k = index(random), l = index(random);
    const double g[3] = {h / kCell[0], k / kCell[1], l / kCell[2]};
    const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const double s = kWavelength * length / 2.0;
    if (length == 0.0 || s > 0.9) continue;
    const double c = std::sqrt(1.0 - s * s);
    const double n[3] = {g[0] / length, g[1] / length, g[2] / length};
    // A unit vector at right angles to n, turned by a random angle.
    double a[3] = {-n[1], n[0], 0.0};
    if (std::fabs(n[2]) > 0.9) a[0] = 1.0, a[1] = 0.0, a[2] = -n[0] / n[2];
    double an = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double& v : a) v /= an;
    const double b[3] = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]};
    const double phi = angle(random);
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = std::cos(phi) * a[i] + std::sin(phi) * b[i];
    std::array<float, 6> u;
    for (int i = 0; i < 3; ++i) {
      u[2 * i] = static_cast<float>(s * n[i] - c * p[i]);
      u[2 * i + 1] = static_cast<float>(s * n[i] + c * p[i]);
    }
    std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f%4d%8.5f%8.5f%8.5f%8.5f%8.5f%8.5f\n", h, k, l,
                  100.0 + (h * h + k * k) % 900, 5.0, 1, u[0], u[1], u[2], u[3], u[4], u[5]);
    text += line;
    cosines.push_back(u);
  }
  text += "   0   0   0    0.00    0.00   0\n";
  return text;
}

}  // namespace

int main() {
  std::vector<std::array<float, 6>> cosines;
  const std::string text = make_file(cosines);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarvo-bench-face-absorption";
  std::filesystem::create_directories(dir);
  const std::string raw = (dir / "bench.raw").string();
  std::ofstream(raw, std::ios::binary) << text;

  // The transmission factors alone.
  P3 p3;
  set_crystal(p3);
  const CrystalMetric metric = crystal_metric(kCell, volume(kCell), kWavelength);
  const Polyhedron poly = build_polyhedron(p3, metric);
  if (poly.status != PolyhedronStatus::kClosed) {
    std::printf("the crystal is not closed: %s\n", poly.euler_line().c_str());
    return 1;
  }
  const CrystalModel model = CrystalModel::build(poly, metric, kCell, volume(kCell), 2.0, 0.1);
  std::vector<float> t(cosines.size());
  auto t0 = Clock::now();
  const double c0 = cpu_seconds();
  transmissions(model, cosines, t, 1);
  const double one = seconds_since(t0), one_cpu = cpu_seconds() - c0;
  t0 = Clock::now();
  transmissions(model, cosines, t, transmission_threads());
  const double many = seconds_since(t0);
  std::printf(
      "transmission factors of %d reflections, %s, %d grid points: %.2f s on one thread (%.2f s processor "
      "time), %.2f s on %d\n",
      kReflections, poly.euler_line().c_str(), model.points(), one, one_cpu, many, transmission_threads());

  // The whole correction with a copy: entry, faces kept, wavelength kept,
  // mu 2, precision kept, the file, a copy under the default name.
  ScriptedConsole console("\n\n\n2\n\n" + raw + "\nY\n\n");
  Session s(console);
  s.store.allocate(kReflections + 10);
  s.laue.cell_original = kCell;
  s.disp.volume_original = volume(kCell);
  s.disp.wavelength = static_cast<float>(kWavelength);
  s.laue.lattice_class = 4;
  set_crystal(s.p3);
  float tolerance = 0.01f;
  std::string name = "bench";
  t0 = Clock::now();
  gausab(s, tolerance, name);
  const double whole = seconds_since(t0);
  std::printf("face-indexed correction of %d reflections with a copy: %.2f s (%d reflections stored)\n",
              kReflections, whole, s.symm.reflection_count);
  std::filesystem::remove_all(dir);
  return s.symm.reflection_count == kReflections ? 0 : 1;
}
