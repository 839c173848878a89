#include "setup/cif_items.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

#include "core/cif_words.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/space_groups.hpp"

namespace tarvo {

namespace {

constexpr int kLineLength = 80;
constexpr int kValueColumn = 34;

// The items, with "?" where nothing is known. In these texts and in every
// value placed into them "$" stands for the CIF quote (an apostrophe) and "#"
// for a backslash; both are turned into their characters as the lines are
// written, so that apostrophes inside the stored descriptions, which come
// quoted already, need no escaping here.
constexpr std::array<std::string_view, 34> kTemplate = {
    "data_?",
    "_symmetry_cell_setting            ?",
    "_symmetry_space_group_name_H-M    ?",
    "_cell_measurement_temperature     ?",
    "_cell_measurement_reflns_used     ?",
    "_cell_measurement_theta_min       ?",
    "_cell_measurement_theta_max       ?",
    "_exptl_crystal_description        ?",
    "_exptl_crystal_colour             ?",
    "_exptl_crystal_size_min          ?",
    "_exptl_crystal_size_mid          ?",
    "_exptl_crystal_size_max          ?",
    "_exptl_crystal_density_meas      ?",
    "_exptl_crystal_density_method    ?",
    "_exptl_absorpt_correction_type   ?",
    "_exptl_absorpt_correction_T_min  ?",
    "_exptl_absorpt_correction_T_max  ?",
    "_diffrn_ambient_temperature      ?",
    "_diffrn_radiation_type           ?",
    "_diffrn_radiation_source         ?",
    "_diffrn_radiation_monochromator  ?",
    "_diffrn_measurement_device_type  $Morvek ZOLT$",
    "_diffrn_measurement_method       ?",
    "_diffrn_detector_area_resol_mean ?",
    "_diffrn_standards_number         0",
    "_diffrn_standards_interval_count ?",
    "_diffrn_standards_decay_%        ?",
    "_computing_data_collection       $Morvek ZOLT3$",
    "_computing_cell_refinement       $Morvek QUELM$",
    "_computing_data_reduction        $Morvek QUELM, TIRVOS and TARVO$",
    "_computing_structure_solution    $TAMBRON (Murtagson 2015)$",
    "_computing_structure_refinement  $TAMBROP (Murtagson 2015)$",
    "_computing_molecular_graphics    $Morvek ZOLT3$",
    "_computing_publication_material  $TAMBROP$",
};

// Line numbers of the items, as the template counts them.
enum Item {
  kDataName = 1, kCellSetting, kSpaceGroup, kCellTemperature, kReflnsUsed, kThetaMin, kThetaMax,
  kDescription, kColour, kSizeMin, kSizeMid, kSizeMax, kDensity, kDensityMethod, kAbsorptionType,
  kTMin, kTMax, kAmbientTemperature, kRadiationType, kRadiationSource, kMonochromator, kDevice,
  kMethod, kResolution, kStandardsNumber, kStandardsInterval, kStandardsDecay, kDataCollection,
  kCellRefinement, kDataReduction, kSolution, kRefinement, kGraphics, kPublication
};

class Items {
 public:
  Items() {
    for (std::size_t i = 0; i < kTemplate.size(); ++i) line_[i] = fmt_a(kTemplate[i], kLineLength);
  }
  // Writes text from a 1-based column; the rest of the line becomes blank.
  void place(int item, int column, std::string_view text) {
    std::string& line = line_[static_cast<std::size_t>(item - 1)];
    const std::size_t from = static_cast<std::size_t>(column - 1);
    line.replace(from, std::string::npos, fmt_a(text, kLineLength - column + 1));
  }
  // A value from the value column. A missing (blank) value keeps the "?".
  void value(int item, std::string_view text) {
    if (lens(text) > 0) place(item, kValueColumn, text);
  }
  const std::string& line(int item) const { return line_[static_cast<std::size_t>(item - 1)]; }

 private:
  std::array<std::string, kTemplate.size()> line_;
};

// A stored text as one CIF value. The instrument-file reader stores phrases
// already quoted, but a description typed at the crystal-data questions is
// kept as typed ("dark red block"); unquoted, its words would read as several
// values. Such a text is quoted; any other is placed as it is.
std::string cif_value(std::string_view stored) {
  std::string_view text = trimmed(stored);
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(' ')));
  if (text.empty()) return std::string(stored);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') return std::string(stored);
  const bool one_word = text.find(' ') == std::string_view::npos;
  const bool plain_start = std::string_view("_#$'\";[]").find(text.front()) == std::string_view::npos;
  if (one_word && plain_start && !begins_like_reserved(text)) return std::string(stored);
  // A quote inside a CIF string may not be followed by a blank.
  const char quote = text.find("' ") == std::string_view::npos ? '\'' : '"';
  return quote + std::string(text) + quote;
}

// The data-block name from a dataset label: the file name of a label such as
// "/data/x/abc.hkl" without its folder and its extension, in ASCII.
std::string data_block_name(std::string_view label) {
  const std::size_t n = label.size();
  std::size_t end = 0;  // 1-based position of the first blank, 0 when none
  for (std::size_t i = 0; i < n; ++i) {
    if (label[i] == ' ') {
      end = i + 1;
      break;
    }
  }
  for (std::size_t p = end - (end > 0 ? 1 : 0); p >= 2; --p) {
    if (label[p - 1] == '.') {
      end = p;
      break;
    }
  }
  std::size_t start = 0;
  for (std::size_t p = end > 0 ? end - 1 : 0; p >= 1; --p) {
    const char c = label[p - 1];
    if (c == ']' || c == ':' || c == '/' || c == '\\') {
      start = p;
      break;
    }
  }
  if (end <= start + 1) return {};
  // A block name is ASCII for every CIF reader: a byte of any other
  // character (a name with é or α in it) becomes "_", one per byte.
  std::string name(label.substr(start, end - 1 - start));
  for (char& c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127) c = '_';
  }
  return name;
}

std::string_view crystal_system(int it_number) {
  if (it_number <= 2) return "$Triclinic$";
  if (it_number <= 15) return "$Monoclinic$";
  if (it_number <= 74) return "$Orthorhombic$";
  if (it_number <= 142) return "$Tetragonal$";
  if (it_number <= 167) return "$Trigonal$";
  if (it_number <= 194) return "$Hexagonal$";
  return "$Cubic$";
}

// Kelvin from the stored temperature in degrees Celsius, with the usual
// uncertainty: "296(2)". Empty when the text is not a temperature.
std::string kelvin_text(std::string_view celsius) {
  double t = 0;
  if (celsius.find('?') != std::string_view::npos || !read_real(celsius, t)) return {};
  if (!(std::fabs(t) < 1e6)) return {};
  std::string k = fmt_i(static_cast<long long>(t + 273.5), 4);
  if (k[0] == ' ') k.erase(0, 1);
  return k + "(2)";
}

// How the program that produced the data collects and reduces it.
enum class Source { kWire, kBlent, kQuelm, kVordane, kSerial };

Source source_of(std::string_view id, std::string_view data_file_type) {
  if (id == "HEST") return Source::kWire;
  if (id == "BLNT") return Source::kBlent;
  if (id == "QUEL") return Source::kQuelm;
  if (id == "VORD") return Source::kVordane;
  if (id == "PELV") return Source::kSerial;
  return data_file_type == "_rf" || data_file_type == "._RF" ? Source::kWire : Source::kSerial;
}

// The source-program name as stored back: "Lorn" and "ZOLT" begin "QUEL".
FixedText<20> normalised_source_program(const FixedText<20>& stored) {
  FixedText<20> name = stored;
  const std::string_view id4 = name.view().substr(0, 4);
  if (id4 == "Lorn" || id4 == "ZOLT") {
    for (int i = 0; i < 4; ++i) name[i] = "QUEL"[i];
  }
  return name;
}

void fill_by_source(const P3& p, const FixedText<20>& source_program, std::string_view data_file_type,
                    Items& items) {
  const Source source = source_of(source_program.view().substr(0, 4), data_file_type);

  if (source == Source::kSerial) {
    const std::string_view mode = p.scan_mode.text();
    items.value(kMethod, mode == "t" || p.scan_mode[0] == 'T' ? "$2#q/#w scans$" : "$#w scans$");
    if (p.standards_count >= 0) {
      items.value(kStandardsNumber, fmt_i(p.standards_count, 4));
      items.value(kStandardsInterval, fmt_i(p.standards_interval, 4));
    }
    return;
  }
  // The area detectors: the maker's device and collection program, its
  // integration program for the cell and the reduction.
  struct AreaDetector {
    Source source;
    std::string_view device, collection;
  };
  static constexpr AreaDetector kAreaDetectors[] = {
      {Source::kWire, " multiwire proportional$", " HESTIL$"},
      {Source::kBlent, " Morvek BLENT ZOLT CCD$", " BLENT$"},
      {Source::kQuelm, "Morvek ZOLT-II CCD$", " ZOLT2$"},
      {Source::kVordane, "Morvek ZOLT-II CCD$", " VORDANE$"},
  };
  constexpr int kDeviceColumn = 35, kProgramColumn = 41;
  for (const AreaDetector& a : kAreaDetectors) {
    if (a.source != source) continue;
    items.place(kDevice, kDeviceColumn, a.device);
    items.place(kDataCollection, kProgramColumn, a.collection);
  }
  items.value(kMethod, "$#f and #w scans$");
  items.value(kCellRefinement, "$Morvek QUELM$");
  items.value(kDataReduction, "$Morvek QUELM$");
}

// The text as written: the stand-in characters turned into the CIF quote and
// backslash, trailing blanks dropped (a line keeps at least one character).
std::string written(std::string_view line) {
  std::string out(line.substr(0, static_cast<std::size_t>(std::max(lens(line), 1))));
  for (char& c : out) {
    if (c == '$') c = '\'';
    else if (c == '#') c = '\\';
  }
  return out;
}

}  // namespace

CifItems cif_items(const P3& p, const CifSources& from) {
  Items items;
  CifItems result;
  result.source_program = normalised_source_program(p.source_program);
  result.density_measured = p.density_measured;

  const std::string name = data_block_name(from.dataset_label);
  if (!name.empty()) items.place(kDataName, 6, name);

  const int entry = from.space_group_entry;
  if (entry >= 1 && entry <= kSpaceGroupEntries) {
    const std::string symbol(trimmed(spgnam(entry)));
    std::string_view system = crystal_system(entry_it_number(entry));
    if (symbol[0] == 'R') system = "$Rhombohedral$";
    if (lattice_letter(entry) == 'O') system = "$Hexagonal$";
    items.value(kCellSetting, system);
    items.value(kSpaceGroup, "$" + symbol + "$");
  }

  const std::string kelvin = kelvin_text(p.temperature.view());
  items.value(kCellTemperature, kelvin);
  items.value(kAmbientTemperature, kelvin);

  if (p.cell_refl_count > 0) {
    items.value(kReflnsUsed, fmt_i(p.cell_refl_count, 6));
    items.value(kThetaMin, fmt_f(p.cell_theta_min, 6, 2));
    items.value(kThetaMax, fmt_f(p.cell_theta_max, 6, 2));
  }

  items.value(kDescription, cif_value(p.crystal_description.view()));
  items.value(kColour, cif_value(p.crystal_colour.view()));
  items.value(kSizeMin, cif_value(p.crystal_size_min.view()));
  items.value(kSizeMid, cif_value(p.crystal_size_mid.view()));
  items.value(kSizeMax, cif_value(p.crystal_size_max.view()));
  // A density is worth reporting only with the method that measured it.
  if (p.density_method.view().find('?') != std::string_view::npos ||
      (p.density_measured[0] == ' ' && p.density_measured[1] == '0')) {
    result.density_measured = "?";
  }
  items.value(kDensity, cif_value(result.density_measured.view()));
  items.value(kDensityMethod, cif_value(p.density_method.view()));

  if (p.absorption_type == 0) {
    items.value(kAbsorptionType, "$none$");
  } else {
    items.value(kAbsorptionType, p.absorption_type == 1 ? "$integration$" : "$multi-scan$");
    items.value(kTMin, fmt_f(p.transmission_min, 6, 4));
    items.value(kTMax, fmt_f(p.transmission_max, 6, 4));
  }

  // A blank radiation keeps the "?": an item without a value is not CIF.
  items.value(kRadiationType, cif_value(from.radiation));
  items.value(kStandardsDecay, cif_value(p.standards_decay.view()));
  fill_by_source(p, result.source_program, from.data_file_type, items);

  std::vector<std::string>& lines = result.lines;
  for (int item = 1; item <= static_cast<int>(kTemplate.size()); ++item) lines.push_back(written(items.line(item)));

  if (p.face_count > 0) {
    lines.emplace_back();
    for (std::string_view head : {"loop_", " _exptl_crystal_face_index_h", " _exptl_crystal_face_index_k",
                                  " _exptl_crystal_face_index_l", " _exptl_crystal_face_perp_dist"}) {
      lines.emplace_back(head);
    }
    const Matrix3& m = from.cell_transform;
    const int faces = std::min(p.face_count, P3::kMaxFaces);
    for (int f = 1; f <= faces; ++f) {
      const auto& face = p.faces[static_cast<std::size_t>(f)];
      std::string row;
      for (int i = 0; i < 3; ++i) {
        const double h = static_cast<double>(m[3 * i]) * face[0] + static_cast<double>(m[3 * i + 1]) * face[1] +
                         static_cast<double>(m[3 * i + 2]) * face[2];
        row += fmt_f(h, 8, 2);
      }
      lines.push_back(row + fmt_f(face[3], 10, 4));
    }
  }
  return result;
}

}  // namespace tarvo
