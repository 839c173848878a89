// From merged and scaled blocks to one value per unique reflection: the
// substructure amplitude FA (MAD, SIRAS) or a delta-F (SAD, SIR) with its
// uncertainty and the phase difference phi(T) - phi(A); the normalisation of
// these values, the FA reflection file, the new dataset, and the instruction
// file for locating the substructure.
//
// The result records are work records of the analysis (AnomalousWork): after
// the blocks for MAD, the records of the last block for the others. Each
// carries two components beside it: `dispersive` the dispersive (MAD) or
// isomorphous (SIR, SIRAS) one, `anomalous` the anomalous one (either below
// -1e8 when absent); FA = sqrt(dispersive^2 + anomalous^2) and the phase
// difference is the angle of (dispersive, anomalous). `sigma` holds the
// uncertainty, `epsilon` the multiplicity factor. Only the new dataset made
// from them goes to the store, through a RecordSink.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/keep_alive.hpp"
#include "core/record_sink.hpp"
#include "core/weighted_mean.hpp"
#include "setup/anomalous.hpp"
#include "setup/solution_files.hpp"

namespace tarvo {

// Experiment types, by their menu letters.
enum class Experiment : char { kMad = 'M', kSir = 'I', kSad = 'A', kSiras = 'R' };

// The consecutive work records the new dataset is made from.
struct ResultList {
  std::int32_t first = 0, last = -1;
};

// One pass of the MAD fit over all blocks: per reflection the amplitude F0 of
// the normal scatterers and the components x (dispersive) and y (anomalous)
// from F(k) = F0 + x f'(k) and F+(k) - F-(k) = y f''(k).
struct MadPass {
  ResultList results;
  std::vector<double> rf1, rf2;  // Rf'(k), Rf''(k), [0..K-1]
  double next_weight = 1;        // w_FA for the next pass
  double Sx = 0, Sxx = 0, Sy = 0, Syy = 0;  // sums for refining the chosen set
};
// The result records replace whatever follows the last block. `refine` is
// the 0-based set whose refinement sums are wanted (-1 for none).
MadPass mad_fit_pass(AnomalousWork& work, const std::vector<Block>& blocks, double weight, int refine);

// Delta-F values (SAD, SIR, SIRAS) in the records of `blocks.back()`: sigma
// the uncertainty, anomalous = F+ - F- (not for SIR), dispersive the
// isomorphous difference against block 1 (SIR, SIRAS).
void delta_f(AnomalousWork& work, Experiment type, const std::vector<Block>& blocks);

// Sets epsilon of each result record by the frame's operators; gives s2top,
// the largest 1/d^2 plus 0.0001.
double multiplicity_factors(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r);

// Means over 21 points equally spaced in 1/d^2 from 0 to s2top, each record
// adding to its two neighbouring points by linear interpolation.
class PointCurve {
 public:
  explicit PointCurve(double s2top) : s2top_(s2top) {}
  void add(double s2, double value);
  // An empty point gives 0.
  double mean_at_point(int p) const { return points_[p].swx / std::max(points_[p].sw, 1e-8); }
  double mean(double s2) const;

 private:
  void locate(double s2, int& p, double& u) const;
  double s2top_;
  std::array<WeightedMean, 21> points_{};
};

// The damping of outliers: each of the two components separately, then
// together.
void damp_components(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top);
void damp_jointly(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top);
// Puts the mean dispersive^2/epsilon on w^2 times the mean anomalous^2/epsilon
// at each resolution (MAD, SIRAS).
void weight_dispersive(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top,
                       double w);
// Scales both components and sigma so that the mean of the squared
// components over epsilon follows 10000 exp(-B s2/4).
void normalise_to_b(const CrystalFrame& frame, AnomalousWork& work, const ResultList& r, double s2top,
                    double b_value);

// The phase difference in whole degrees 1 .. 360 (0 written as 360).
int phase_difference(double a, double b);
// One FA-file record (3I4,2F8.2,I4).
std::string fa_record(std::int32_t h, std::int32_t k, std::int32_t l, double fa, double sigma, int phase);

// Hands the result records with a component present, on the original cell
// (`index_matrix` takes current to original indices), to `sink`, the new
// dataset, and, when `fa_file` is given, writes their FA records and the end
// record. store_full: the sink refused a record (the new dataset does not
// fit); the caller then keeps neither the dataset nor the file. `alive`
// ticks as the records are written.
struct StoredResults {
  bool store_full = false;
  std::int32_t stored = 0;
  RefusedRecords refused;  // FA records whose indices do not fit: not written
  double smallest_d2 = 999;  // of the written records
};
StoredResults add_results(const CrystalFrame& frame, const ToOriginalCell& index_matrix, const AnomalousWork& work,
                          const ResultList& r, RecordSink& sink, std::ostream* fa_file, KeepAlive& alive);
// How many records add_results hands to its sink: the results with a
// component present.
std::int64_t result_records(const AnomalousWork& work, const ResultList& r);

// The dataset label with " -> " and the file name when the two lengths add
// up to less than 27.
std::string label_with_file(std::string_view label, std::string_view name);

// The substructure instruction file.
// The name suggested from the FA file's: its last three characters replaced
// by "ins" when it has at least 5 characters and its fourth-last is ".".
std::string substructure_file_name(std::string_view fa_name);
// The default resolution cutoff from the smallest d^2 of the stored records.
double default_cutoff(double smallest_d2);
// The lines of the file for the frame's space group and the cell with its
// uncertainties as the instruction file gives them (cell_for_instructions).
std::vector<std::string> substructure_lines(const CrystalFrame& frame, const CellWithEsd& cell_with_esd,
                                            std::string_view name, std::string_view element, int atoms, double cutoff,
                                            double wavelength);

}  // namespace tarvo
