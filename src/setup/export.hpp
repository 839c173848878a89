// Writing the current dataset for another program: HKLF 4 and HKLF 3
// records, CNS and X-PLOR records (the CNS file with its header), and merged
// Scalepack records with the Friedel mates apart; the HKLF, CNS and X-PLOR
// files can carry an R(free) test set drawn per unique reflection. The
// stored data are not changed: only what is written is scaled.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/crystal_frame.hpp"
#include "core/fixed_text.hpp"
#include "core/keep_alive.hpp"
#include "core/work_list.hpp"

namespace tarvo {

enum class ExportFormat : char { kHklf4 = '4', kHklf3 = '3', kCns = 'C', kXplor = 'X', kScalepack = 'H' };

// How a test set is chosen: none, at random, or in thin resolution shells.
enum class FlagMode : char { kNone = 'N', kRandom = 'R', kShells = 'S' };

// Below this percentage no flags are set.
inline constexpr float kMinFlagPercent = 0.000001f;
// Thinner shells are refused: a zero thickness gives a zero period, and a
// shell rule modulo zero flags nothing.
inline constexpr float kMinShellThickness = 0.00000001f;

struct FlagChoice {
  FlagMode mode = FlagMode::kNone;
  float percent = 0;          // p, per cent of the unique reflections
  float thickness = 0.001f;   // t, shell thickness in 1/d^2 (Angstrom^-2)
  // The shells repeat every P = 100 t / p in 1/d^2, so that p per cent of
  // reciprocal space lies in them.
  double period() const { return 100.0 * thickness / percent; }
};

// True when 1/d^2 lies in a thin shell: (1/d^2 + P/2) mod P < t, the shells
// centred on multiples of P.
bool in_thin_shell(double d_star_sq, double period, double thickness);

// 1/d^2 of h, k, l from the resolution metric (cell_geometry.hpp).
double d_star_sq(const std::array<double, 6>& x, std::int64_t h, std::int64_t k, std::int64_t l);

// The export's pseudo-random sequence (a linear congruence modulo 6075),
// restarted at 3924 for every file so that the same data and percentage give
// the same test set each time.
class ExportDraws {
 public:
  // The next draw; true when it falls in the test set.
  bool flagged(float percent) {
    w_ = (106 * w_ + 1283) % 6075;
    return static_cast<float>(w_) < 60.75f * percent;
  }

 private:
  int w_ = 3924;
};

// A reflection with unique indices u is systematically absent when an
// operator (R, t) of the group leaves u (or, with an inversion centre, -u)
// unchanged while the phase shift u.t is not a whole number.
bool is_systematically_absent(const std::array<SymOp, Symm::kMaxOperators + 1>& ops, int count,
                              bool centrosymmetric, std::int32_t h, std::int32_t k, std::int32_t l);

// The largest value each format scales to: I' in HKLF 4, I' of which F is
// the root in HKLF 3, CNS and X-PLOR, and I' in Scalepack.
double format_top(ExportFormat format);
// top / vmax; 1 when vmax is not positive (every value zero), so that the
// values are written as they are, never as infinity or NaN.
double export_scale(double top, double vmax);

// The work list of an export: a dataset on the frame's cell, reduced to
// unique indices with Friedel mates as equivalents, sorted so that
// equivalents lie together (in `order`), and the largest of I, sigma, -10 I
// and -10 sigma over it.
struct ExportSelection {
  explicit ExportSelection(std::int32_t capacity) : entries(capacity) {}
  WorkList entries;
  double vmax = 0;
  bool sorted = true;  // false: no working space for the sort
};
// The records of `dataset` among 1..reflection_count, by the frame's
// operators (the identity alone where no space group is established),
// without a record of the indices 0 0 0; drops the systematic absences when
// asked. `alive` ticks as the records are
// gone through and sorted, as it does while they are written.
ExportSelection select_for_export(const Store& st, std::int32_t reflection_count, int dataset,
                                  const CrystalFrame& frame, bool drop_absences, KeepAlive& alive);

// Records that a writer of fixed columns did not write because an index
// does not fit its columns (it would run into the next field): how many,
// and the indices of the first few, for the writer's caller to name.
struct RefusedRecords {
  std::int32_t count = 0;
  static constexpr std::size_t kNamed = 10;
  std::vector<std::array<std::int32_t, 3>> named;
  void refuse(std::int32_t h, std::int32_t k, std::int32_t l, std::int32_t records = 1) {
    count += records;
    if (named.size() < kNamed) named.push_back({h, k, l});
  }
};
// Whether h, k and l each fit an integer field of `width` columns.
bool indices_fit(std::int32_t h, std::int32_t k, std::int32_t l, int width);

struct ExportSummary {
  std::int32_t records = 0;   // records written (Scalepack: intensities)
  std::int32_t flagged = 0;   // records in the test set
  RefusedRecords refused;     // not written (Scalepack: intensities)
};
// Writes the selected reflections in the format, on the frame's cell (its
// transform, its cell and group for the Scalepack header), without the end
// record's absence for formats that have none. `x` is the resolution metric
// of the current cell, used by thin shells.
ExportSummary write_export(const Store& st, const CrystalFrame& frame, ExportFormat format, const FlagChoice& flags,
                           const std::array<double, 6>& x, const ExportSelection& selection, std::ostream& out,
                           KeepAlive& alive);


// Decimals of an intensity record by its largest magnitude m: 2 from 100, 3
// from 10, else 4, so that no value overflows its eight columns.
int hklf_decimals(double m);
// The HKLF 4 record h, k, l (I4), I and sigma (F8.d, d by m, sigma at least
// one unit of its last decimal) and the flag (I4) when it is not 0 or when
// `always_flag`.
std::string hklf4_record(std::int32_t h, std::int32_t k, std::int32_t l, double intensity, double sigma, double m,
                         int flag, bool always_flag);
// The same appended to `out`, for writers of many records.
void append_hklf4_record(std::string& out, std::int32_t h, std::int32_t k, std::int32_t l, double intensity,
                         double sigma, double m, int flag, bool always_flag);

// F and sigma(F) from a scaled intensity: F = sqrt(max(I, 0)),
// sigma(F) = sqrt(max(I, 0) + sigma) - F, at least 0.01.
struct Amplitude {
  double f = 0, sigma = 0;
};
Amplitude amplitude_of(double intensity, double sigma);
std::string hklf3_record(std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a, int flag);
// "INDE" and the indices in five columns each, with a blank before each
// however wide it is (the record is read by words), then FOBS, SIGMA and TEST.
std::string xplor_record(std::int32_t h, std::int32_t k, std::int32_t l, const Amplitude& a, int flag);
std::vector<std::string> cns_header(std::int32_t reflections);

// The symbol as Scalepack names a group: the printed symbol without
// parentheses and blanks, its first letter in lower case (p21/c).
std::string scalepack_symbol(int entry);
std::vector<std::string> scalepack_header(const Cell& cell, int entry);
// One merged record: I+ and its sigma, then I- and its sigma when there are
// any; a missing I+ is written as 0 and -1.
struct FriedelPair {
  bool plus = false, minus = false;
  double i_plus = 0, sigma_plus = 0, i_minus = 0, sigma_minus = 0;
};
std::string scalepack_record(std::int32_t h, std::int32_t k, std::int32_t l, const FriedelPair& p);

inline constexpr std::string_view kHklfEndRecord = "   0   0   0    0.00    0.00   0";

// Appends " > " and the file name to a label that has no " > " yet, when the
// two together stay below 28 characters; true when it did.
bool append_file_to_label(FixedText<50>& label, std::string_view name);

}  // namespace tarvo
