// Times the import of 4,000,000 reflections from files of other programs
// through the program (tarvo -t -L8 name): an XDS_ASCII.HKL file with twelve
// items per record (about 370 MB) and a reflection CIF with a loop of seven
// columns (h, k, l, Fc^2, Fo^2, sigma, status; about 135 MB). The CIF's
// block question is answered with Enter, and q at the cell question ends
// each run.
//
// Reported per format: the time until the import's mean I/sigma line appears
// (for the CIF this includes the copy into the calc dataset and its
// treatment), and the peak resident memory.
//
// usage: bench_import_formats [path/to/tarvo] [folder for the generated files]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

using namespace tarvo_bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kReflections = 4000000;

// Writes `lines` lines made by `line` through one buffer.
template <typename Line>
void write_file(const fs::path& path, const std::string& header, long lines, Line line) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fputs(header.c_str(), f);
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  for (long r = 0; r < lines; ++r) {
    if (buffer.size() - used < 256) {
      std::fwrite(buffer.data(), 1, used, f);
      used = 0;
    }
    used += static_cast<std::size_t>(line(buffer.data() + used));
  }
  std::fwrite(buffer.data(), 1, used, f);
  std::fclose(f);
}

void generate_xds(const fs::path& path) {
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> index(-40, 40), peak(0, 100), corr(-100, 100);
  std::uniform_real_distribution<double> intensity(-50.0, 9000.0), sigma(0.1, 60.0), position(0.0, 2500.0);
  const std::string header =
      "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n"
      "!UNIT_CELL_CONSTANTS=    79.336    79.336    37.797  90.000  90.000  90.000\n"
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n"
      "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
      "!END_OF_HEADER\n";
  write_file(path, header, kReflections, [&](char* p) {
    // One rejected observation in ten has a negative sigma.
    const double s = random() % 10 == 0 ? -sigma(random) : sigma(random);
    return std::snprintf(p, 256, "%6d%6d%6d%11.3E%11.3E%8.1f%8.1f%9.1f%10.5f%4d%4d%8.2f\n", index(random),
                         index(random), index(random), intensity(random), s, position(random), position(random),
                         position(random), 0.0492, peak(random), corr(random), 177.54);
  });
  std::FILE* f = std::fopen(path.c_str(), "ab");
  std::fputs("!END_OF_DATA\n", f);
  std::fclose(f);
}

void generate_cif(const fs::path& path) {
  std::mt19937 random(1392);
  std::uniform_int_distribution<int> index(-40, 40);
  std::uniform_real_distribution<double> intensity(-20.0, 9000.0), sigma(0.2, 40.0);
  const std::string header =
      "data_bench\n_cell_length_a 10.1234(5)\n_cell_length_b 11.5(2)\n_cell_length_c 12.25\n"
      "_cell_angle_alpha 90\n_cell_angle_beta 101.3(1)\n_cell_angle_gamma 90\n"
      "loop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n'-x, y+1/2, -z+1/2'\n"
      "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_calc\n_refln_F_squared_meas\n"
      "_refln_F_squared_sigma\n_refln_observed_status\n";
  write_file(path, header, kReflections, [&](char* p) {
    const double fo = intensity(random);
    return std::snprintf(p, 256, "%d %d %d %.2f %.2f %.2f o\n", index(random), index(random), index(random),
                         fo * 1.03, fo, sigma(random));
  });
}

void bench(const fs::path& tarvo, const fs::path& folder, const char* name, const std::string& answers) {
  std::vector<ImportRun> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(run_import(tarvo, folder, name, answers));
    const ImportRun& t = runs.back();
    std::printf("%s run %d: import %.3f s, peak memory %.1f MB, exit %d\n", name, i + 1, t.import_seconds,
                static_cast<double>(t.peak_kb) / 1024.0, t.status);
  }
  std::sort(runs.begin(), runs.end(), [](const ImportRun& a, const ImportRun& b) { return a.import_seconds < b.import_seconds; });
  const ImportRun& median = runs[runs.size() / 2];
  std::printf("%s median: import %.3f s, peak memory %.1f MB\n", name, median.import_seconds,
              static_cast<double>(median.peak_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path tarvo = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path() / "tarvo";
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tarvo-bench-formats";
  fs::create_directories(folder);

  struct Format {
    const char* name;
    void (*generate)(const fs::path&);
    const char* answers;
  };
  const Format formats[] = {{"XDS_ASCII.HKL", generate_xds, "q\n"}, {"bench.fcf", generate_cif, "\nq\n"}};
  for (const Format& f : formats) {
    const fs::path path = folder / f.name;
    const auto g0 = Clock::now();
    f.generate(path);
    std::printf("generated %s: %ld reflections, %.1f MB, in %.2f s\n", f.name, kReflections,
                static_cast<double>(fs::file_size(path)) / 1e6,
                std::chrono::duration<double>(Clock::now() - g0).count());
    bench(tarvo, folder, f.name, f.answers);
    fs::remove(path);
  }
  fs::remove(folder / "XDS_ASCII.tvo");
  fs::remove(folder / "bench.tvo");
  return 0;
}
