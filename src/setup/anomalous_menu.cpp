// Dataset-menu option A: the MAD, SAD, SIR or SIRAS analysis. Asks which
// datasets to use, merges and scales them, estimates FA or delta-F values,
// writes the FA file and the substructure instruction file, and stores the
// values as a new dataset.
#include <cmath>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/dataset_store.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"
#include "core/utf8.hpp"
#include "setup/anomalous.hpp"
#include "setup/anomalous_fa.hpp"
#include "setup/anomalous_menu.hpp"
#include "setup/export_menu.hpp"

namespace tarvo {

namespace {

// The most blocks add_block keeps: with 99 kept, the next one ends the whole analysis with an
// error instead of being merged.
constexpr int kMaxBlocks = 99;
constexpr double kDefaultWavelength = 1.54178;  // Cu K-alpha, the usual anomalous source in house

// How a step of the dialogue ended: go on, or leave the analysis.
enum class Flow { kGoOn, kLeave };

// Holds the state of one analysis. Block 1 is the reference, and every later block is scaled to
// it. run takes the steps in a fixed order: the sphere, then the datasets, then the estimation.
// The sphere must come first because add_block scales with sphere_.
class AnomalousDialogue {
 public:
  // The frame is the session's as the analysis starts: nothing in the
  // dialogue changes the cell, the group or its operators.
  AnomalousDialogue(Session& s, Experiment type)
      : s_(s), type_(type), frame_(crystal_frame(s)) {
    // Blocks of different datasets come from different stored records, so
    // they seldom outgrow this room; room not filled costs nothing.
    work_.reserve(s.symm.reflection_count);
  }
  void run();

 private:
  bool mad() const { return type_ == Experiment::kMad; }
  std::string lf() const { return std::string(1, s_.disp.lf); }
  std::string eol() const { return crlf(s_); }
  void text(const std::string& t) { putraw(s_, t); }

  void ask_sphere();
  // Reads an integer answer; empty gives `empty`, -1 in `status` when empty.
  bool ask_int(const std::string& question, int& value, bool& empty);
  Flow choose_datasets();
  // kDone means the block was kept. kNoData means it was dropped, so the caller may offer another
  // dataset. kLeave means a message has been given and the analysis ends.
  enum class BlockEnd { kDone, kNoData, kLeave };
  BlockEnd add_block(int dataset);
  void no_suitable_data();
  // The retry question once block 1 exists: kLeave for E.
  Flow retry();
  void leave_with_error(const std::string& message);
  void leave_store_full();
  void signal_noise_table(const MergedBlock& m);
  void correlation_table(const ShellLimits& limits);

  Flow fa_estimation();
  ResultList mad_fit();
  void fit_table(const MadPass& p);
  double ask_real(const std::string& question, double empty_value);
  bool open_fa_file(OutputFile& file, std::string& name);
  void substructure_file(const std::string& fa_name, double smallest_d2);

  Session& s_;
  Experiment type_;
  const CrystalFrame frame_;
  AnomalousWork work_;  // the merged blocks and the results, with F+, F- and the components
  ScalingSphere sphere_;
  std::vector<Block> blocks_;
  // Stays 1.0 for SAD and SIR, which never ask for it, so the listing line about dispersive
  // contributions is skipped for them.
  double dispersive_weight_ = 1.0;
};

// An empty answer keeps the target of 100, and a typed answer that is not an integer asks again.
// scaling_sphere then decides from the current cell and the target whether local scaling is on;
// the prompt offers 0 for none.
void AnomalousDialogue::ask_sphere() {
  int target = 100;
  for (;;) {
    text(lf() + " Target number of reflections in local scaling sphere" + lf() + s_.disp.cr +
         " (0 if no local scaling) [100]: ");
    std::string answer;
    const int n = getstr(s_, 80, answer);
    if (n == 0) break;
    if (read_int(answer, target)) break;
  }
  sphere_ = scaling_sphere(s_.laue.cell_current, target);
  if (!sphere_.on) {
    s_.listing.line("Local scaling not applied");
  } else {
    s_.listing.line("Local scaling employed with radius of" + fmt_f(sphere_.radius, 7, 4) + " reciprocal Angstroms");
  }
  s_.listing.line();
}

// Returns true with `empty` set when nothing is typed, leaving `value` as the caller set it.
// Returns false when the answer is not an integer or getstr gives a negative count. Every caller
// asks again on false.
bool AnomalousDialogue::ask_int(const std::string& question, int& value, bool& empty) {
  std::string answer;
  text(question);
  const int n = getstr(s_, 80, answer);
  empty = n == 0;
  if (n == 0) return true;
  return n > 0 && read_int(answer, value);
}

// Callers return kLeave right after this, so the warning is the last thing the dialogue shows.
void AnomalousDialogue::leave_with_error(const std::string& message) {
  text(lf() + lf());
  warn(s_, message);
  text(lf() + lf() + lf() + lf());
}

void AnomalousDialogue::leave_store_full() {
  badmem(s_, 0);
  text(lf() + lf() + lf() + lf());
}

void AnomalousDialogue::no_suitable_data() {
  text(s_.disp.colour_error + lf() + s_.disp.cr + " ** No suitable data found **" + eol() + s_.disp.colour_prompt);
}

// An answer with an E or e anywhere in it leaves. An empty answer, or any other, goes back to the
// dataset question; for example "yes" leaves, because it holds an "e".
Flow AnomalousDialogue::retry() {
  for (;;) {
    text(s_.disp.colour_prompt + eol() + " Enter E to exit, <CR> to try again: ");
    std::string answer;
    getstr(s_, 80, answer);
    return answer.find_first_of("Ee") != std::string::npos ? Flow::kLeave : Flow::kGoOn;
  }
}

// The screen gets each table line cut to 74 characters, while the listing gets it whole. A line
// that signal_noise_lines leaves empty is skipped on both.
void AnomalousDialogue::signal_noise_table(const MergedBlock& m) {
  const std::string l1 = " Anomalous signal/noise ratios (1.0 is random).  The first line is based on";
  const std::string l2 = " input sigmas, the second on variances of F+ and F- (if not already averaged):";
  text(s_.disp.colour_text + eol() + l1 + eol() + l2);
  s_.listing.line();
  s_.listing.line(l1);
  s_.listing.line();
  s_.listing.line(l2);
  const std::string heading = shell_heading(m.limits);
  text(eol() + heading);
  s_.listing.line();
  s_.listing.line(heading);
  s_.listing.line();
  const SignalNoiseLines lines = signal_noise_lines(m.sums);
  for (const std::string& line : {lines.sigmas, lines.variances}) {
    if (line.empty()) continue;
    text(eol() + line.substr(0, 74));
    s_.listing.line(line);
  }
  text(eol());
  s_.listing.line(" ");
}

// Writes one line for each earlier block against the newest one. With only one block kept, i + 1 <
// size is false at once and only the headings are written.
void AnomalousDialogue::correlation_table(const ShellLimits& limits) {
  const std::string header = " Anomalous correlation coefficients (%) against previous datasets";
  text(s_.disp.colour_text + eol() + header);
  s_.listing.line();
  s_.listing.line(header);
  const std::string heading = shell_heading(limits);
  text(eol() + heading);
  s_.listing.line();
  s_.listing.line(heading);
  s_.listing.line();
  const Block& latest = blocks_.back();
  for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) {
    const std::string line = correlation_line(frame_, work_, blocks_[i], latest, limits);
    text(eol() + line.substr(0, std::min<std::size_t>(line.size(), 74)));
    s_.listing.line(line);
  }
  text(eol());
  s_.listing.line(" ");
}

AnomalousDialogue::BlockEnd AnomalousDialogue::add_block(int dataset) {
  // A block that is not kept (no data, no pairs) is replaced by the next.
  const std::int32_t first = blocks_.empty() ? 1 : blocks_.back().last + 1;
  // The merge starts at record 1 for the first block, otherwise after the last record of the
  // previous kept block. A dropped block is never pushed, so the next merge reuses the same start.
  // kNoWorkingSpace is reported here but does not return; the checks below still decide the
  // block's fate.
  MergedBlock m = merge_block(s_.store, s_.symm.reflection_count, dataset, frame_, work_, first, s_.console);
  if (m.end == MergedBlock::End::kNoWorkingSpace) badmem(s_, -1);
  if (m.end == MergedBlock::End::kNoSelection) return BlockEnd::kNoData;
  // For MAD, f' and f" are asked for and listed before the data and pair checks below. A block
  // dropped there has still had its values listed.
  if (mad()) {
    double v[2];
    // Repeats until two reals are read; an empty or short answer asks again.
    for (;;) {
      text(lf() + " Enter f' and f\" for this wavelength: ");
      std::string answer;
      if (getstr(s_, 80, answer) > 0 && read_reals(answer, v, 2) == 2) break;
    }
    m.block.fp = v[0];
    m.block.fdp = v[1];
    const std::string label =
        dataset >= 1 && dataset <= kMaxDatasets ? s_.laue.dataset_labels[static_cast<std::size_t>(dataset)].str() : "";
    s_.listing.line("Dataset" + fmt_i(dataset, 3) + "   f' =" + fmt_f(v[0], 7, 3) + "   f\" =" + fmt_f(v[1], 7, 3) +
                    "  " + label);
    s_.listing.line();
  }
  const bool derivative = !blocks_.empty();
  // SAD needs Friedel pairs in its one block, and SIRAS needs them only in the derivative, not the
  // native. A block with no pairs is dropped as if it held no data.
  const bool needs_pairs = type_ == Experiment::kSad || (type_ == Experiment::kSiras && derivative);
  if (m.end == MergedBlock::End::kNoData || (needs_pairs && m.pairs == 0)) return BlockEnd::kNoData;
  // Checked only after the data checks, so a dataset with no data never triggers the 99-block
  // error.
  if (static_cast<int>(blocks_.size()) >= kMaxBlocks) {
    leave_with_error("More than 99 different wavelengths for MAD phasing");
    return BlockEnd::kLeave;
  }
  blocks_.push_back(m.block);
  // The reference is taken after push_back, and no further push happens while it is used.
  Block& b = blocks_.back();
  // Anomalous statistics and F+/F- local scaling apply to every MAD block, to the one SAD block
  // and to the SIRAS derivative; SIR never has them.
  const bool anomalous = type_ == Experiment::kSad || mad() || (type_ == Experiment::kSiras && derivative);
  if (anomalous) {
    signal_noise_table(m);
    const FriedelScaling f = scale_friedel_locally(frame_, work_, b, sphere_, s_.console);
    if (f.done) {
      const std::string l1 = fmt_f(f.neighbours_average, 8, 1) + "  Neighbors used on average for F+/F- local scaling";
      const std::string l2 = " Ranom =" + fmt_f(f.ranom_before, 9, 4) + "  before and" + fmt_f(f.ranom_after, 9, 4) +
                             "  after local scaling";
      text(s_.disp.colour_text + eol() + l1 + s_.disp.colour_text + eol() + l2 + eol());
      s_.listing.line(l1);
      s_.listing.line(l2);
      s_.listing.line();
    }
  }
  if (derivative) {
    // Every later block is scaled to blocks_.front(). Having no reflections in common with it ends
    // the whole analysis, not just this block.
    const ReferenceScaling r = scale_to_reference(frame_, work_, blocks_.front(), b, sphere_, s_.console);
    if (r.end == ReferenceScaling::End::kNoCommon) {
      leave_with_error("No common reflections for scaling");
      return BlockEnd::kLeave;
    }
    if (r.local) {
      const std::string l1 =
          fmt_f(r.neighbours_average, 8, 1) + "  Neighbors used on average for local scaling to native/remote dataset";
      const std::string l2 = " Ranom =" + fmt_f(r.ranom_before, 9, 4) + "  before and" + fmt_f(r.ranom_after, 9, 4) +
                             "  after local scaling";
      text(s_.disp.colour_text + eol() + l1 + s_.disp.colour_text + eol() + l2 + lf());
      s_.listing.line(l1);
      s_.listing.line(l2);
      s_.listing.line();
    }
    if (mad()) correlation_table(m.limits);
  }
  return BlockEnd::kDone;
}

// SAD takes the session's current dataset without asking; if it gives no data, the analysis ends.
// The other experiments first ask for the reference, then for the rest.
Flow AnomalousDialogue::choose_datasets() {
  if (type_ == Experiment::kSad) {
    switch (add_block(s_.laue.dataset_current)) {
      case BlockEnd::kDone: return Flow::kGoOn;
      case BlockEnd::kNoData: no_suitable_data(); return Flow::kLeave;
      case BlockEnd::kLeave: return Flow::kLeave;
    }
  }
  // Block 1: the remote or native dataset, asked until it gives data.
  for (;;) {
    // The reference question repeats until a block is kept or add_block says to leave. An empty
    // answer means dataset 1, so there is no way out here by <CR>.
    int reference = 1;
    bool empty;
    if (!ask_int(lf() + " Number of remote or native dataset to which rest will be scaled [1]: ", reference, empty)) {
      continue;
    }
    if (empty) reference = 1;
    const BlockEnd e = add_block(reference);
    if (e == BlockEnd::kLeave) return Flow::kLeave;
    if (e == BlockEnd::kDone) break;
    no_suitable_data();
  }
  // For MAD, each kept block asks for the next, and an empty answer or a number below 1 ends the
  // list. Example: answers 1, 2, 3, <CR> keep three blocks. SIR and SIRAS stop after one kept
  // derivative, and an empty answer offers the retry question.
  for (;;) {
    int d = 0;
    bool empty;
    const std::string question = mad() ? " Number of next MAD dataset (<CR> if none): " : " Number of derivative dataset: ";
    if (!ask_int(s_.disp.colour_prompt + eol() + question, d, empty)) continue;
    if (empty || d < 1) {
      if (mad()) return Flow::kGoOn;
      if (retry() == Flow::kLeave) return Flow::kLeave;
      continue;
    }
    const BlockEnd e = add_block(d);
    if (e == BlockEnd::kLeave) return Flow::kLeave;
    if (e == BlockEnd::kDone) {
      if (!mad()) return Flow::kGoOn;
      continue;
    }
    no_suitable_data();
    if (retry() == Flow::kLeave) return Flow::kLeave;
  }
}

// Row k+1 shows block k with rf1[k] and rf2[k] from the pass given, so p must come from a pass
// over the same blocks_.
void AnomalousDialogue::fit_table(const MadPass& p) {
  const std::string header = " Set      f'      Rf'        f\"      Rf\"     after MAD fit:";
  text(s_.disp.colour_text + eol() + header);
  s_.listing.line();
  s_.listing.line(header);
  s_.listing.line();
  for (std::size_t k = 0; k < blocks_.size(); ++k) {
    const Block& b = blocks_[k];
    const std::string label = b.dataset >= 1 && b.dataset <= kMaxDatasets
                                  ? s_.laue.dataset_labels[static_cast<std::size_t>(b.dataset)].str()
                                  : "";
    std::string line = fmt_i(static_cast<long long>(k + 1), 3) + fmt_f(b.fp, 10, 3) + fmt_f(p.rf1[k], 9, 4) +
                       fmt_f(b.fdp, 10, 3) + fmt_f(p.rf2[k], 9, 4) + blanks(8) + label;
    // 80 characters, never part of one: a label may hold letters beyond ASCII.
    line.resize(bytes_of_characters(line, 80));
    text(eol() + line);
    s_.listing.line(line);
  }
}

// Each pass feeds its next_weight into the following pass. The first pass, with -1, refines
// nothing and gives the table and results used when no set is refined.
ResultList AnomalousDialogue::mad_fit() {
  double weight = 1.0;
  MadPass p;
  auto pass = [&](int refine) {
    p = mad_fit_pass(work_, blocks_, weight, refine);
    weight = p.next_weight;
  };
  pass(-1);
  fit_table(p);
  const int K = static_cast<int>(blocks_.size());
  // The notice is shown before the first prompt and again after an answer that is not an integer.
  // A number outside 1..K asks again without it.
  bool notice = true;
  for (;;) {
    if (notice) {
      text(s_.disp.colour_text + eol() + lf() +
           " It is not possible to refine all f' and f\" simultaneously, but with very" + eol() +
           " precise data it may be worth refining individual values against the rest" + lf());
    }
    text(s_.disp.colour_prompt + eol() + " Enter N to refine f' and f\" of set N or <CR> for no (further) refinement: ");
    std::string answer;
    const int n = getstr(s_, 80, answer);
    if (n == 0) break;
    int set = 0;
    if (!read_int(answer, set)) {
      notice = true;
      continue;
    }
    notice = false;
    if (set < 1 || set > K) continue;
    Block& b = blocks_[static_cast<std::size_t>(set - 1)];
    const double saved_fp = b.fp, saved_fdp = b.fdp;
    // Five passes: after each of the first four, f' and f" of the set become Sx/Sxx and Sy/Syy.
    // The fifth pass fits with the fourth estimates, and its sums are not applied, so the table
    // shows that fit.
    for (int i = 0; i < 5; ++i) {
      pass(set - 1);
      if (i < 4) {
        b.fp = p.Sx / p.Sxx;
        b.fdp = p.Sy / p.Syy;
      }
    }
    fit_table(p);
    text(s_.disp.colour_prompt + eol() + lf() + " Accept new estimates of f' and f\" (A) or reinstate previous (R) [R]: ");
    getstr(s_, 80, answer);
    // Any answer without A or a, including an empty one, restores both values. It then reruns the
    // plain pass so that p and its results match the restored values.
    if (answer.find_first_of("Aa") == std::string::npos) {
      b.fp = saved_fp;
      b.fdp = saved_fdp;
      pass(-1);
    }
  }
  return p.results;
}

// An empty answer gives empty_value, and an unreadable one asks again; no range is checked.
double AnomalousDialogue::ask_real(const std::string& question, double empty_value) {
  for (;;) {
    text(question);
    std::string answer;
    const int n = getstr(s_, 80, answer);
    if (n == 0) return empty_value;
    double v;
    if (n > 0 && read_real(answer, v)) return v;
  }
}

// Returns false, with no file, on an empty answer. Leading blanks are dropped before opening.
// kOpenKept asks again without a warning. The name stored is the one fnam gives with the "hkl"
// extension.
bool AnomalousDialogue::open_fa_file(OutputFile& file, std::string& name) {
  for (;;) {
    text(eol() + " Filename to write FA and phi(T)-phi(A) (<CR> for none): ");
    std::string answer;
    const int n = getstr(s_, 80, answer);
    if (n == 0) return false;
    answer.erase(0, answer.find_first_not_of(' '));
    const int status = openw(s_, file, answer, "hkl");
    if (status == kOpenOk) {
      name = fnam(answer, "hkl");
      return true;
    }
    if (status != kOpenKept) warn(s_, cannot_open_text(file, "Cannot open file - check write permission"));
  }
}

void AnomalousDialogue::substructure_file(const std::string& fa_name, double smallest_d2) {
  std::string answer;
  text(s_.disp.colour_prompt + lf() + lf() + " Write .ins file for TAMBROK/XD (Y or N)? [Y]: ");
  const int yn = getstr(s_, 80, answer);
  // Only the last typed character decides. Empty or a final Y or y goes on, and anything else
  // returns; for example "no" stops, while "ok, yes" ends in s and stops too.
  if (yn > 0 && answer[static_cast<std::size_t>(yn - 1)] != 'Y' && answer[static_cast<std::size_t>(yn - 1)] != 'y') {
    return;
  }
  std::string name = substructure_file_name(fa_name);
  OutputFile file;
  bool failed = false;
  for (;;) {
    text(lf() + " Filename [" + name + "]: ");
    const int n = getstr(s_, 80, answer);
    // After a failed open an empty answer gives up the file instead of
    // trying the same name for ever.
    if (n == 0 && failed) return;
    if (n > 0) {
      answer.erase(0, answer.find_first_not_of(' '));
      name = answer;
    }
    const int status = openw(s_, file, name, "ins");
    if (status == kOpenOk) break;
    if (status != kOpenKept) warn(s_, cannot_open_text(file, "Cannot open file - check write permission"));
    failed = true;
  }
  name = fnam(name, "ins");

  // Read with getstr limited to 2, so a typed element replaces "SE" as typed, case included.
  std::string element = "SE";
  text(lf() + " Element type for heavy atoms [Se]: ");
  if (getstr(s_, 2, answer) > 0) {
    answer.erase(0, answer.find_first_not_of(' '));
    element = answer;
  }
  // Only integers of at least 1 are taken. The two-character answer limits the count to 99, and an
  // empty answer keeps 12.
  int atoms = 12;
  for (;;) {
    text(lf() + " Number of unique heavy atoms [12]: ");
    const int n = getstr(s_, 2, answer);
    if (n == 0) break;
    int v;
    if (read_int(answer, v) && v >= 1) {
      atoms = v;
      break;
    }
  }
  // An empty answer is this file's wavelength only; a typed one is the
  // wavelength of the experiment from now on.
  double wavelength = kDefaultWavelength;
  for (;;) {
    text(lf() + " Wavelength [1.54178]: ");
    const int n = getstr(s_, 80, answer);
    if (n == 0) break;
    double v;
    // Wavelengths below 0.0001 are refused and asked again.
    if (read_real(answer, v) && v >= 0.0001) {
      wavelength = v;
      s_.disp.wavelength = static_cast<float>(v);
      break;
    }
  }
  // The default cutoff comes from the smallest d-squared of the stored results. Typed values must
  // lie in 0 to 99.9.
  double cutoff = default_cutoff(smallest_d2);
  for (;;) {
    text(lf() + " Resolution cutoff in Angstroms [" + fmt_f(cutoff, 4, 1) + " ]: ");
    const int n = getstr(s_, 80, answer);
    if (n == 0) break;
    double v;
    if (read_real(answer, v) && v >= 0.0 && v <= 99.9) {
      cutoff = v;
      break;
    }
  }
  // The option letter is set from the group's lattice letter before the frame used for the
  // instruction lines is built.
  s_.laue.option_letter = lattice_letter(s_.spag.space_group_entry);
  // The file is shown as set up only once it is in place.
  const CrystalFrame frame = crystal_frame(s_);
  const std::vector<std::string> lines =
      substructure_lines(frame, cell_for_instructions(frame, s_.disp.cell_esd, s_.laue.lattice_class), name, element,
                         atoms, cutoff, wavelength);
  // All lines are written before the close. A failed close reports the file and shows nothing of
  // its contents.
  for (const std::string& line : lines) file << line << '\n';
  if (!file.close()) {
    say_not_written(s_, file);
    return;
  }
  text(s_.disp.colour_text + lf() + lf() + " File " + name + " set up as follows:" + eol());
  s_.listing.line();
  s_.listing.line("File " + name + " set up as follows:");
  s_.listing.line();
  for (const std::string& line : lines) {
    s_.listing.line(line);
    text(lf() + " " + std::string(trimmed(line)) + s_.disp.cr);
  }
}

// The steps run in order: results, multiplicity factors, separate damping, optional dispersive
// weighting, joint damping, then optional B normalisation. multiplicity_factors gives the s2top
// that every later step uses.
Flow AnomalousDialogue::fa_estimation() {
  ResultList results;
  if (mad()) {
    results = mad_fit();
  } else {
    delta_f(work_, type_, blocks_);
    // Outside MAD, the results span the records of the last kept block, from its first to its
    // last.
    results = {blocks_.back().first, blocks_.back().last};
  }
  const double s2top = multiplicity_factors(frame_, work_, results);
  damp_components(frame_, work_, results, s2top);
  if (mad() || type_ == Experiment::kSiras) {
    dispersive_weight_ = ask_real(lf() + " Weighting factor for dispersive contributions [1.0]: ", 1.0);
    weight_dispersive(frame_, work_, results, s2top, dispersive_weight_);
  }
  damp_jointly(frame_, work_, results, s2top);
  // A B-value whose magnitude is below 1e-6, such as the 0 offered, leaves the values
  // unnormalised. An empty answer gives 20.
  const double b = ask_real(eol() + " Enter effective B-value to normalize delta-F or Fa values," + eol() +
                                " 0 for no renormalization [20]: ",
                            20.0);
  if (std::fabs(b) >= 1e-6) normalise_to_b(frame_, work_, results, s2top, b);

  // A full store keeps neither the dataset nor the file: said before the
  // file name is asked for, not after it.
  if (result_records(work_, results) > std::int64_t{s_.store.capacity} - s_.symm.reflection_count) {
    leave_store_full();
    return Flow::kLeave;
  }
  OutputFile fa;
  std::string fa_name;
  const bool with_file = open_fa_file(fa, fa_name);
  const char* label = mad() ? "MAD Fa-values"
                      : type_ == Experiment::kSad ? "SAD delta(F)"
                      : type_ == Experiment::kSir ? "SIR delta(F)"
                                                  : "SIRAS Fa-values";
  // The FA stream is passed only when a file was opened, so store_results writes records to it
  // only then.
  const StoredResults stored = store_results(s_, work_, results, label, with_file ? &fa.stream() : nullptr);
  if (stored.store_full) {
    // A file without all its records, and without its end record, would
    // pass for a complete one: none is kept.
    if (with_file) fa.abandon();
    leave_store_full();
    return Flow::kLeave;
  }
  // Listed only when the weight differs from 1 by more than 0.0001. For example, 1.00005 is not
  // listed.
  if (std::fabs(dispersive_weight_ - 1.0) > 0.0001) {
    s_.listing.line();
    s_.listing.line(" Dispersive contributions multiplied by" + fmt_f(dispersive_weight_, 8, 4));
  }
  list_refused_records(s_, stored.refused);
  say_refused_records(s_, stored.refused);
  const std::string line = " Current dataset contains" + fmt_i(stored.stored, 7) + " " + label;
  text(eol() + line + s_.disp.cr);
  s_.listing.line();
  s_.listing.line(line);
  // The file is named in the listing and in the label only once it is in
  // place.
  if (with_file && !fa.close()) {
    say_not_written(s_, fa);
  } else if (with_file) {
    s_.listing.line(" Written to file: " + fa_name);
    s_.laue.dataset_labels[static_cast<std::size_t>(s_.laue.dataset_current)] = label_with_file(label, fa_name);
    substructure_file(fa_name, stored.smallest_d2);
  }
  s_.listing.rule();
  return Flow::kGoOn;
}

// Leaves before estimation when the datasets were not settled. The Flow from fa_estimation is not
// used, because anomalous_analysis decides by the dataset count.
void AnomalousDialogue::run() {
  ask_sphere();
  if (choose_datasets() == Flow::kLeave) return;
  fa_estimation();
}

// Waits for one answer of any kind and ignores it.
void continue_prompt(Session& s) {
  putraw(s, s.disp.colour_prompt + crlf(s) + " Enter <CR> to continue");
  std::string answer;
  getstr(s, 80, answer);
}

}  // namespace

// An empty answer gives E. A letter above 'Z' is shifted by 32, so 'm' (109) becomes 'M' (77). Q
// goes to quit_from_menu; any other letter not offered warns and asks again.
char experiment_menu(Session& s) {
  static constexpr const char* kLines[] = {
      " [M] MAD (Multiple-wavelength Anomalous Dispersion)",
      " [I] SIR (Single Isomorphous Replacement)",
      " [A] SAD (Single-wavelength Anomalous Scattering)",
      " [R] SIRAS (Single Isomorphous Replacement with Anomalous Scattering)",
      " [E] EXIT to main menu",
      " [Q] QUIT program",
  };
  std::string menu = s.disp.colour_text;
  for (const char* line : kLines) menu += std::string(1, s.disp.lf) + line + s.disp.cr;
  putraw(s, menu + s.disp.lf);
  for (;;) {
    putraw(s, s.disp.colour_prompt + s.disp.lf + " Select option [E]: ");
    std::string answer;
    char c = getletter(s, answer) > 0 ? answer[0] : 'E';
    if (static_cast<unsigned char>(c) > 'Z') c = static_cast<char>(c - 32);
    if (c == 'Q') quit_from_menu(s);
    if (c == 'E' || c == 'M' || c == 'I' || c == 'A' || c == 'R') return c;
    warn(s, "Unknown option");
  }
}

// When the new dataset does not fit, the appender is never committed, so the store keeps no part
// of it.
StoredResults store_results(Session& s, const AnomalousWork& work, const ResultList& r, std::string_view label,
                            std::ostream* fa_file) {
  DatasetAppender appender(s);
  const StoredResults stored = add_results(crystal_frame(s), s.sabs.index_matrix, work, r, appender, fa_file, s.console);
  if (!stored.store_full) appender.commit(label);
  return stored;
}

void anomalous_analysis(Session& s) {
  const char c = experiment_menu(s);
  if (c == 'E') {
    continue_prompt(s);
    return;
  }
  // The menu letter itself is cast to Experiment.
  const Experiment type = static_cast<Experiment>(c);
  const int entry = s.spag.space_group_entry;
  // Only SIR is allowed in a centrosymmetric group. An entry outside 1..kSpaceGroupEntries skips
  // both this check and expsym.
  if (type != Experiment::kSir && entry >= 1 && entry <= kSpaceGroupEntries && is_centrosymmetric(entry)) {
    warn(s, "Inappropriate for centrosymmetric space-group");
    continue_prompt(s);
    return;
  }
  const char* title = type == Experiment::kMad   ? "Estimation of MAD Fa-values"
                      : type == Experiment::kSir ? "Estimation of SIR delta-F values"
                      : type == Experiment::kSad ? "Estimation of SAD delta-F values"
                                                 : "Estimation of SIRAS delta-F values";
  s.listing.line(title);
  s.listing.line();
  // The operators of the current group, which another analysis may have left
  // as those of a trial group.
  if (entry >= 1 && entry <= kSpaceGroupEntries) expsym(s);
  // The analysis adds a dataset only when it completes: the counts and the
  // current dataset are those of the entry on every other way out.
  const int count = s.symm.reflection_count, datasets = s.laue.dataset_count, current = s.laue.dataset_current;
  AnomalousDialogue(s, type).run();
  // An unchanged dataset count is the only test for "no dataset added". On such a way out, both
  // the reflection count and the current dataset go back to the values saved before the dialogue.
  if (s.laue.dataset_count == datasets) {
    s.symm.reflection_count = count;
    s.laue.dataset_current = current;
  }
  continue_prompt(s);
}

}  // namespace tarvo
