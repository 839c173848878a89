// Times the import of a 4,000,000-reflection HKLF 4 file (34-byte records,
// about 136 MB) through the program: tarvo -t -L8 bench, with the cell from
// bench.zwp, an empty chiral-flag answer and Q at the lattice-type question.
//
// Reported: the time until the import's mean I/sigma line appears (read,
// scale check, mean I/sigma), the time of the whole run (which adds the
// lattice-exceptions table over all records), and the peak resident memory.
//
// usage: bench_import [path/to/tarvo] [folder for the generated file]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Right-aligned integer in `width` columns.
char* put_int(char* p, long v, int width) {
  char digits[24];
  int n = 0;
  const bool negative = v < 0;
  unsigned long u = negative ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) digits[n++] = '-';
  for (int i = n; i < width; ++i) *p++ = ' ';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Fixed point with two decimals in 8 columns, from hundredths.
char* put_f82(char* p, long hundredths) {
  char digits[24];
  int n = 0;
  const bool negative = hundredths < 0;
  unsigned long u = negative ? static_cast<unsigned long>(-hundredths) : static_cast<unsigned long>(hundredths);
  digits[n++] = static_cast<char>('0' + u % 10);
  u /= 10;
  digits[n++] = static_cast<char>('0' + u % 10);
  u /= 10;
  digits[n++] = '.';
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) digits[n++] = '-';
  for (int i = n; i < 8; ++i) *p++ = ' ';
  while (n > 0) *p++ = digits[--n];
  return p;
}

void generate(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> index(-40, 40);
  std::uniform_int_distribution<long> intensity(-5000, 900000);  // hundredths
  std::uniform_int_distribution<long> sigma(10, 5000);
  std::uniform_int_distribution<int> batch(1, 30);
  std::vector<char> buffer(1 << 20);
  char* p = buffer.data();
  for (long r = 0; r < kReflections; ++r) {
    int h, k, l;
    do {
      h = index(random);
      k = index(random);
      l = index(random);
    } while (h == 0 && k == 0 && l == 0);
    p = put_int(p, h, 4);
    p = put_int(p, k, 4);
    p = put_int(p, l, 4);
    p = put_f82(p, intensity(random));
    p = put_f82(p, sigma(random));
    p = put_int(p, batch(random), 4);
    *p++ = '\r';
    *p++ = '\n';
    if (p - buffer.data() > static_cast<long>(buffer.size()) - 64) {
      std::fwrite(buffer.data(), 1, static_cast<std::size_t>(p - buffer.data()), f);
      p = buffer.data();
    }
  }
  const char end[] = "   0   0   0    0.00    0.00   0\r\n";
  std::fwrite(buffer.data(), 1, static_cast<std::size_t>(p - buffer.data()), f);
  std::fwrite(end, 1, sizeof end - 1, f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path tarvo = argc > 1 ? fs::path(argv[1]) : self.parent_path().parent_path() / "tarvo";
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tarvo-bench-import";
  fs::create_directories(folder);
  const fs::path hkl = folder / "bench.hkl";

  const auto g0 = Clock::now();
  generate(hkl);
  std::FILE* zwp = std::fopen((folder / "bench.zwp").c_str(), "w");
  std::fputs("CELL 10.0 11.0 12.0 90 95 90\n", zwp);
  std::fclose(zwp);
  std::printf("generated %ld reflections, %.1f MB, in %.2f s\n", kReflections,
              static_cast<double>(fs::file_size(hkl)) / 1e6,
              std::chrono::duration<double>(Clock::now() - g0).count());

  std::vector<ImportRun> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(run_import(tarvo, folder, "bench", "\nQ\n"));  // chiral flag: N; lattice type: quit
    const ImportRun& t = runs.back();
    std::printf("run %d: import %.3f s, whole run %.3f s, peak memory %.1f MB, exit %d\n", i + 1, t.import_seconds,
                t.total_seconds, static_cast<double>(t.peak_kb) / 1024.0, t.status);
  }
  std::sort(runs.begin(), runs.end(), [](const ImportRun& a, const ImportRun& b) { return a.import_seconds < b.import_seconds; });
  const ImportRun& median = runs[runs.size() / 2];
  std::printf("median: import %.3f s, whole run %.3f s, peak memory %.1f MB\n", median.import_seconds,
              median.total_seconds, static_cast<double>(median.peak_kb) / 1024.0);
  std::printf("(stored data of %ld reflections: %.1f MB; file %.1f MB)\n", kReflections,
              kReflections * 24.0 / 1e6, static_cast<double>(fs::file_size(hkl)) / 1e6);
  fs::remove(hkl);
  fs::remove(folder / "bench.zwp");
  fs::remove(folder / "bench.tvo");
  return 0;
}
