// Dataset-menu option F: the face-indexed absorption correction. The crystal
// stage (face editor, wavelength, mu, precision, polyhedron) and then one
// pass or more over a reflection file with direction cosines, each intensity
// and sigma divided by the crystal's transmission factor for its two beams;
// the corrected reflections become a new dataset, and on request a copy of
// the file with the corrected values is written.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/cell_geometry.hpp"
#include "core/cosine_records.hpp"
#include "core/dataset_store.hpp"
#include "core/file_path.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "scaling/absorption_rescale.hpp"
#include "scaling/crystal_polyhedron.hpp"
#include "scaling/face_absorption.hpp"
#include "scaling/face_absorption_menu.hpp"

namespace tarvo {

namespace {

// Records read ahead of the store: their transmission factors are worked out
// together, by several threads.
constexpr std::size_t kBatch = 4096;
// The copy is handed to its file in pieces of about this size.
constexpr std::size_t kCopyBuffer = 1 << 20;
// Records with a smaller sigma are passed over.
constexpr float kSmallestSigma = 1.0e-4f;

// What the crystal stage yields for the correction run.
struct Crystal {
  double mu = 0;
  double precision = 0.1;
  CrystalMetric metric;
  Polyhedron polyhedron;
  CrystalModel model;
};

void show_faces(Session& s) {
  cls(s);
  const Disp& d = s.disp;
  std::string text = d.colour_prompt + crlf(s) +
                     " Crystal face indices H,K,L (relative to original cell) and distances D (mm):" + crlf(s) +
                     d.lf + d.colour_text;
  for (int f = 1; f <= s.p3.face_count; f += 4) text += face_screen_line(s.p3, f) + crlf(s);
  text += d.colour_prompt + d.lf + " Enter <CR> to accept, H,K,L and D to add or replace, or H,K,L to delete:" +
          crlf(s) + " ";
  putraw(s, text);
}

// The face editor; false when it is left with an empty list.
bool edit_face_list(Session& s) {
  std::string answer;
  for (;;) {
    show_faces(s);
    const int n = getstr(s, 79, answer);
    if (n == 0) return s.p3.face_count > 0;
    if (edit_faces(s.p3, answer) == FaceEdit::kTooMany) {
      putraw(s, crlf(s) + s.disp.colour_error + " ** Too many faces **" + s.disp.colour_prompt + crlf(s) +
                    " Enter <CR> to continue");
      getstr(s, 80, answer);
    }
  }
}

// A number question whose empty answer keeps `value`; an answer too long or
// unreadable asks again. True when a number was typed.
bool ask_number(Session& s, const std::string& question, double& value) {
  std::string answer;
  for (;;) {
    putraw(s, question);
    const int n = getstr(s, 79, answer);
    if (n == 0) return false;
    double v;
    if (read_real(answer, v)) {
      value = v;
      return true;
    }
  }
}

void say_error_line(Session& s, const std::string& text) {
  putraw(s, crlf(s) + s.disp.colour_error + text + crlf(s));
}

void ask_parameters(Session& s, Crystal& c) {
  const Disp& d = s.disp;
  const std::string new_value = " New value (<CR> retains current value): ";
  // A wavelength that is not a positive number would give no face normals
  // (zero) or turn the crystal inside out (negative).
  for (;;) {
    double wavelength = s.disp.wavelength;
    ask_number(s, d.colour_prompt + d.cr + " Current wavelength is" + fmt_f(s.disp.wavelength, 8, 5) + crlf(s) +
                      new_value,
               wavelength);
    const float w = static_cast<float>(wavelength);
    if (w > 0.0f && std::isfinite(w)) {
      s.disp.wavelength = w;
      break;
    }
    say_error_line(s, " ** Zero or negative wavelength not allowed **");
  }
  for (;;) {
    double mu = c.mu;
    if (ask_number(s, d.colour_prompt + crlf(s) + " Current absorption coefficient is" + fmt_f(c.mu, 8, 3) +
                          " mm-1" + crlf(s) + new_value,
                   mu)) {
      if (!std::isfinite(static_cast<float>(mu))) continue;
      c.mu = static_cast<float>(mu);
      // mu is kept per formula unit; without a number of formula units the
      // value stays as it was.
      const float z = s.cont.formula_units;
      if (z > 0.0f && std::isfinite(z)) s.cont.mu_per_formula = static_cast<float>(c.mu / z);
    }
    if (c.mu > 1.0e-8) break;
    say_error_line(s, " ** Zero or negative absorption coefficient not allowed **");
  }
  c.precision = 0.1;
  for (;;) {
    double p = c.precision;
    ask_number(s, d.colour_prompt + crlf(s) + " Current percent precision is" + fmt_f(c.precision, 8, 4) + crlf(s) +
                      new_value,
               p);
    if (p > 1.0e-8 && p < 100.0001) {
      c.precision = p;
      break;
    }
    say_error_line(s, " ** Percentage precision outside allowed range **");
  }
}

// The crystal stage (gscrys); false when the user abandons it.
bool gscrys(Session& s, Crystal& c) {
  std::string answer;
  for (;;) {
    bool built = false;
    if (edit_face_list(s)) {
      ask_parameters(s, c);
      const float v = s.disp.volume_original;
      const double volume_a3 = v > 0.0f ? v : volume(s.laue.cell_original);
      c.metric = crystal_metric(s.laue.cell_original, volume_a3, s.disp.wavelength);
      c.polyhedron = build_polyhedron(s.p3, c.metric);
      const PolyhedronStatus status = c.polyhedron.status;
      if (status == PolyhedronStatus::kClosed || status == PolyhedronStatus::kEulerFailed) {
        putraw(s, s.disp.colour_text + crlf(s) + c.polyhedron.euler_line());
      }
      if (status == PolyhedronStatus::kClosed) {
        c.model = CrystalModel::build(c.polyhedron, c.metric, s.laue.cell_original, volume_a3, c.mu, c.precision);
        built = c.model.points() > 0 && c.model.crystal_volume() > 0.0;
      }
    }
    if (built) return true;
    putraw(s, crlf(s) + s.disp.lf + s.disp.colour_error + " ** Incomplete crystal or face outside crystal **" +
                  s.disp.colour_prompt + crlf(s) + s.disp.lf + " Enter F to edit faces or <CR> to abort: ");
    const int n = getstr(s, 80, answer);
    if (n == 0 || (answer[0] != 'F' && answer[0] != 'f')) return false;
  }
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(file_path(a), file_path(b), ec) && !ec;
}

// Opens the copy under its completed name: openw would add ".abc" to a name
// that has it, ".abc" not being an extension it knows.
int open_copy(OutputFile& file, const std::string& name) {
  const bool has = name.ends_with(".abc");
  return openw(file, has ? name.substr(0, name.size() - 4) : name, "abc");
}

// Everything one correction run keeps.
// Records of one kind set aside in a pass: how many, the worst value and the
// number of its record (the later one on a tie), and whether the user has
// been asked about them yet.
struct Rejected {
  int count = 0, number = 0;
  double worst = 0;
  bool asked = false;
  void add(double value, int record) {
    ++count;
    if (value >= worst) worst = value, number = record;
  }
};

class CorrectionRun {
 public:
  CorrectionRun(Session& s, const Crystal& crystal, float tolerance, std::string& default_name)
      : s_(s), crystal_(crystal), tolerance_(tolerance), default_name_(default_name) {
    items_.reserve(kBatch);
    u_.reserve(kBatch);
    t_.reserve(kBatch);
    lines_.reserve(kBatch * CosineLineReader::kWidth);
  }
  // A run left half-way (the program ended at one of its questions) leaves
  // no partial copy in place of an older file; a finished copy is closed
  // already.
  ~CorrectionRun() { copy_.abandon(); }
  CorrectionRun(const CorrectionRun&) = delete;
  CorrectionRun& operator=(const CorrectionRun&) = delete;

  void run();

 private:
  enum class Kind { kAccepted, kBadCosines, kSinTheta, kZeroCosines, kBadFormat, kEnd };
  struct Item {
    Kind kind;
    CosineRecord record;
    CosineCheck check;
    bool ask = false;      // the first of its kind in the pass: the user is asked
    std::size_t line = 0;  // where its text starts in lines_ (copy only)
    std::size_t length = 0;
  };
  enum class Outcome { kGoOn, kEndOfData, kRestart, kRetry, kAbandon };

  void open_input();
  void ask_copy();
  void write_header();
  void start_pass();
  void gather();
  Outcome commit();
  bool ask_continue(const std::string& problem);
  void flush_copy();
  void finish();
  void abandon();

  Session& s_;
  const Crystal& crystal_;
  const double tolerance_;
  std::string& default_name_;

  CosineLineReader in_;
  std::string input_name_;  // completed
  std::string stem_;        // of the copy's default name
  std::string label_;
  bool copying_ = false;
  std::string copy_name_;
  OutputFile copy_;
  std::string copy_text_;
  double copy_factor_ = 1.0;

  // One pass.
  std::optional<DatasetAppender> store_;
  Rejected bad_, sin_;  // bad direction cosines, sin(theta) > 1
  TransmissionRange range_;

  std::vector<Item> items_;
  std::vector<std::array<float, 6>> u_;
  std::vector<float> t_;
  std::string lines_;
};

void CorrectionRun::open_input() {
  std::string answer;
  for (;;) {
    putraw(s_, crlf(s_) + s_.disp.lf + s_.disp.colour_prompt + " Name of file containing direction cosines" +
                   crlf(s_) + " (no extension needed if .raw) [" + std::string(trimmed(default_name_)) + "]: ");
    const int n = getstr(s_, 80, answer);
    const std::string typed = n == 0 ? std::string(trimmed(default_name_)) : answer;
    const std::string path = fnam(typed, "raw");
    const CosineLineReader::OpenStatus opened =
        trimmed(typed).empty() ? CosineLineReader::OpenStatus::kCannotOpen : in_.open(path);
    say_refused_text(s_, opened, path);
    if (opened != CosineLineReader::OpenStatus::kOk) {
      warn(s_, "Cannot open file - check write permission");
      continue;
    }
    input_name_ = path;
    remember_file_read(s_, path);
    stem_ = copy_stem(trimmed(typed));
    label_ = face_correction_label(input_name_);
    default_name_ = input_name_;
    return;
  }
}

void CorrectionRun::ask_copy() {
  std::string answer;
  copying_ = false;
  for (;;) {
    putraw(s_, crlf(s_) + s_.disp.colour_prompt + " Copy whole of input file with updated I and sigma(I) ? [N]: ");
    const int n = getletter(s_, answer);
    if (n < 0) continue;
    if (n == 0 || (answer[0] != 'Y' && answer[0] != 'y')) return;
    const std::string fallback = fnam(stem_, "abc");
    putraw(s_, crlf(s_) + " Output file name [" + fallback + "]: ");
    const int m = getstr(s_, 80, answer);
    const std::string typed = m == 0 ? fallback : answer;
    // A name that ends in ".abc" already is taken as it stands.
    const std::string name = typed.ends_with(".abc") ? typed : fnam(typed, "abc");
    // At its close the copy would take the place of the file being read.
    if (same_file(name, input_name_)) {
      warn(s_, "Output file must differ from input file");
      continue;
    }
    if (!may_write(s_, {name})) continue;
    if (open_copy(copy_, name) != kOpenOk) {
      warn(s_, cannot_open_text(copy_, "Cannot open file - check write permission"));
      continue;
    }
    copy_name_ = name;
    copying_ = true;
    return;
  }
}

void CorrectionRun::write_header() {
  Listing& out = s_.listing;
  out.line("GAUSSIAN FACE-INDEXED ABSORPTION CORRECTIONS");
  out.line();
  out.line("Reflection data read from file " + input_name_);
  out.line("Wavelength =" + fmt_f(s_.disp.wavelength, 8, 5) + " Angstroms    Absorption coefficient =" +
           fmt_f(crystal_.mu, 8, 3) + " mm^-1");
  out.line("Percentage precision =" + fmt_f(crystal_.precision, 7, 3) + fmt_i(crystal_.model.points(), 8) +
           " Grid points employed");
  out.line();
  if (copying_) {
    out.line("Input file copied to " + copy_name_ + " with corrected I and sigma(I)");
    out.line();
  }
  out.line("Crystal face indices and distances from refrence point");
  out.line();
  out.line("     H       K       L   Distance (mm)");
  out.line();
  for (int f = 1; f <= s_.p3.face_count; ++f) {
    const auto& face = s_.p3.faces[static_cast<std::size_t>(f)];
    out.line(fmt_f(face[0], 8, 2) + fmt_f(face[1], 8, 2) + fmt_f(face[2], 8, 2) + fmt_f(face[3], 9, 3));
  }
  out.line();
  out.line(crystal_.polyhedron.euler_line());
}

void CorrectionRun::start_pass() {
  store_.emplace(s_);
  bad_ = sin_ = Rejected{};
  range_ = TransmissionRange{};
  copy_text_.clear();
}

// Reads records up to a batch, or up to one that needs the user or ends the
// data; works out the transmission factors of the accepted ones.
void CorrectionRun::gather() {
  items_.clear();
  u_.clear();
  lines_.clear();
  bool first_bad = !bad_.asked, first_sin = !sin_.asked;
  std::string_view line;
  while (items_.size() < kBatch) {
    Item item{};
    if (!in_.next(line)) {
      item.kind = in_.failed() ? Kind::kBadFormat : Kind::kEnd;
      items_.push_back(item);
      break;
    }
    const CosineRecordStatus status = parse_cosine_record(line, item.record);
    if (status != CosineRecordStatus::kReflection) {
      item.kind = status == CosineRecordStatus::kEnd ? Kind::kEnd : Kind::kBadFormat;
      items_.push_back(item);
      break;
    }
    if (!(item.record.sigma >= kSmallestSigma)) continue;
    item.check = check_cosines(crystal_.metric, item.record, tolerance_);
    bool stop = false;
    switch (item.check.verdict) {
      case CosineVerdict::kBadCosines:
        item.kind = Kind::kBadCosines;
        item.ask = stop = first_bad;
        first_bad = false;
        break;
      case CosineVerdict::kSinThetaAboveOne:
        item.kind = Kind::kSinTheta;
        item.ask = stop = first_sin;
        first_sin = false;
        break;
      case CosineVerdict::kZeroCosines:
        item.kind = Kind::kZeroCosines;
        stop = true;
        break;
      case CosineVerdict::kGood:
        item.kind = Kind::kAccepted;
        u_.push_back(item.record.u);
        if (copying_) {
          item.line = lines_.size();
          item.length = line.size();
          lines_.append(line);
        }
        break;
    }
    items_.push_back(item);
    if (stop) break;
  }
  t_.resize(u_.size());
  transmissions(crystal_.model, u_, t_, transmission_threads());
}

bool CorrectionRun::ask_continue(const std::string& problem) {
  putraw(s_, crlf(s_) + s_.disp.colour_error + problem + s_.disp.colour_prompt + crlf(s_) + s_.disp.lf +
                 " Enter C to continue or <CR> to abort: ");
  std::string answer;
  const int n = getstr(s_, 80, answer);
  return n > 0 && (answer[0] == 'C' || answer[0] == 'c');
}

// Takes the gathered records into the store and the copy, in file order.
CorrectionRun::Outcome CorrectionRun::commit() {
  std::size_t a = 0;
  std::string answer;
  auto bad_format = [&] {
    putraw(s_, crlf(s_) + s_.disp.colour_error + " ** Bad file format or missing cosines **" + crlf(s_) + s_.disp.lf +
                   " Enter R to try again or <CR> to abort: ");
    const int n = getstr(s_, 80, answer);
    return n > 0 && (answer[0] == 'R' || answer[0] == 'r') ? Outcome::kRetry : Outcome::kAbandon;
  };
  for (const Item& item : items_) {
    const CosineRecord& r = item.record;
    // A rejected record is numbered by the place it would have taken.
    const int number = store_->count() + 1;
    switch (item.kind) {
      case Kind::kAccepted: {
        const float t = floored_transmission(t_[a++]);
        const float i = r.intensity / t, sigma = r.sigma / t;
        // An intensity beyond single precision once divided.
        if (!std::isfinite(i) || !std::isfinite(sigma)) return bad_format();
        if (!store_->add(r.h, r.k, r.l, i, sigma)) {
          putraw(s_, s_.disp.colour_error + crlf(s_) + " ** Too many reflections; rest of input file ignored **" +
                         s_.disp.colour_prompt + s_.disp.lf);
          return Outcome::kEndOfData;
        }
        range_.add(t);
        if (copying_) {
          if (copy_factor_ * copy_magnitude(i, sigma) > kCopyLargest) {
            copy_factor_ *= 0.1;
            return Outcome::kRestart;
          }
          append_copy_line(copy_text_, std::string_view(lines_).substr(item.line, item.length), copy_factor_ * i,
                           copy_factor_ * sigma);
          copy_text_ += '\n';
          if (copy_text_.size() >= kCopyBuffer) flush_copy();
        }
        break;
      }
      case Kind::kBadCosines:
        bad_.add(item.check.error, number);
        if (item.ask) {
          bad_.asked = true;
          if (!ask_continue(" ** Bad direction cosines **")) return Outcome::kAbandon;
        }
        break;
      case Kind::kSinTheta:
        sin_.add(item.check.sin_theta, number);
        if (item.ask) {
          sin_.asked = true;
          if (!ask_continue(" ** Sin(theta) greater than one **")) return Outcome::kAbandon;
        }
        break;
      case Kind::kZeroCosines:
        putraw(s_, s_.disp.colour_error + crlf(s_) + s_.disp.lf + "Zero direction cosines for reflection number" +
                       fmt_i(number, 8) + s_.disp.colour_prompt + crlf(s_) + s_.disp.lf + " Enter <CR> to continue");
        getstr(s_, 80, answer);
        return Outcome::kEndOfData;
      case Kind::kEnd:
        return Outcome::kEndOfData;
      case Kind::kBadFormat:
        return bad_format();
    }
  }
  return Outcome::kGoOn;
}

void CorrectionRun::flush_copy() {
  copy_.stream().write(copy_text_.data(), static_cast<std::streamsize>(copy_text_.size()));
  copy_text_.clear();
}

void CorrectionRun::run() {
  for (;;) {
    open_input();
    ask_copy();
    write_header();
    copy_factor_ = 1.0;
    start_pass();
    Outcome outcome = Outcome::kGoOn;
    while (outcome == Outcome::kGoOn || outcome == Outcome::kRestart) {
      gather();
      outcome = commit();
      if (outcome == Outcome::kRestart) {
        // Every line of the copy carries the same factor: the pass starts
        // again from the top of both files.
        copy_.abandon();
        if (!in_.rewind() || open_copy(copy_, copy_name_) != kOpenOk) {
          report_problem(s_, " ** Cannot read " + input_name_ + " again or write " + copy_name_ + " **");
          outcome = Outcome::kAbandon;
          break;
        }
        start_pass();
      }
    }
    if (outcome == Outcome::kEndOfData) {
      finish();
      return;
    }
    // A retry reads the new file from its start: nothing of this one is kept.
    abandon();
    if (outcome == Outcome::kAbandon) return;
  }
}

void CorrectionRun::abandon() {
  in_.close();
  copy_.abandon();
  copying_ = false;
  store_.reset();
}

void CorrectionRun::finish() {
  in_.close();
  if (copying_) {
    flush_copy();
    if (!copy_.close()) say_not_written(s_, copy_);
  }
  const std::int32_t corrected = store_->count();
  Listing& out = s_.listing;
  if (bad_.count > 0) {
    out.line();
    out.line(fmt_i(bad_.count, 8) + " Reflections with bad direction cosines ignored;");
    out.line("worst was number" + fmt_i(bad_.number, 8) + " with error in sinsq(theta) =" + fmt_f(bad_.worst, 8, 4));
  }
  if (sin_.count > 0) {
    out.line();
    out.line(fmt_i(sin_.count, 8) + " Reflections with sin(theta) > 1 ignored;");
    out.line("worst was number" + fmt_i(sin_.number, 8) + " with sin(theta) =" + fmt_f(sin_.worst, 8, 4));
  }
  out.line();
  out.line(fmt_i(corrected, 8) + " Reflections corrected from file " + input_name_);
  out.line();
  out.line("Minimum and maximum transmission =" + fmt_f(range_.min, 8, 5) + fmt_f(range_.max, 8, 5));
  out.rule();

  if (corrected > 0) {
    const float factor = rescale_corrected_records(store_->added_intensities(), store_->added_sigmas());
    if (rescale_applied(factor)) putraw(s_, rescale_message(s_.disp, factor));
  }
  store_->commit(label_);

  const Disp& d = s_.disp;
  auto number = [](int n) { return std::to_string(n); };
  if (bad_.count > 0) {
    putraw(s_, d.colour_prompt + crlf(s_) + fmt_i(bad_.count, 7) + " Bad direction cosines; worst error is" +
                   fmt_f(bad_.worst, 9, 5) + " (reflection #" + number(bad_.number) + ")");
  }
  if (sin_.count > 0) {
    putraw(s_, d.colour_prompt + crlf(s_) + fmt_i(sin_.count, 7) + " Reflections with sin(theta) > 1; worst is" +
                   fmt_f(sin_.worst, 9, 5) + " (reflection #" + number(sin_.number) + ")");
  }
  putraw(s_, d.colour_text + crlf(s_) + fmt_i(corrected, 8) + " Reflections corrected, min. and max. transmission:" +
                 fmt_f(range_.min, 8, 5) + fmt_f(range_.max, 8, 5) + d.colour_prompt + d.lf);
  record_absorption_run(s_.p3, kAbsorptionFaceIndexed, corrected, range_);
  if (s_.laue.lattice_class <= 0) {
    putraw(s_, std::string(1, d.lf) + d.cr + " Enter <CR> to continue");
    std::string answer;
    getstr(s_, 80, answer);
  }
}

}  // namespace

void gausab(Session& s, float& tolerance, std::string& name) {
  if (!store_has_room_for_dataset(s)) return;
  std::string answer;
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Crystal faces and reflections MUST be indexed on original cell !" +
                  crlf(s) + " Enter Q to abort now if not, <CR> if OK: ");
    getstr(s, 80, answer);
    if (answer.find_first_of("Qq") != std::string::npos) return;
    break;
  }
  Crystal crystal;
  crystal.mu = s.cont.formula_units * s.cont.mu_per_formula;
  if (!std::isfinite(crystal.mu)) crystal.mu = 0.0;
  if (!gscrys(s, crystal)) return;
  CorrectionRun(s, crystal, tolerance, name).run();
}

}  // namespace tarvo
