// The CIF items file: the item lines filled from the crystal description, the
// space group and the source program, the face loop, and whether the result
// reads as CIF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"
#include "setup/cif_items.hpp"
#include "setup/solution_files_menu.hpp"

namespace tarvo {
namespace {

// An item line with its value from column 34.
std::string item(const std::string& name, const std::string& value) {
  return name + std::string(33 - name.size(), ' ') + value;
}

// A session as after reading a plain reflection file /data/x/abc.hkl with Mo
// radiation, in P2(1)/c, the crystal description at its start-up values.
struct Crystal {
  // con is declared before s so it is constructed first; s is built with a reference to it, and
  // swapping the two members would hand the session a console that does not exist yet.
  ScriptedConsole con;
  Session s{con};
  Crystal() {
    // Entry 12 is the entry the template test expects to give 'Monoclinic' and 'P2(1)/c'.
    s.spag.space_group_entry = 12;
    // The identity transform writes face indices on the cell exactly as stored.
    // FaceLoopOnTheCurrentCell replaces it.
    s.laue.cell_transform = kIdentity3;
    // There is one data set and it is the current one. Labels are read from slot 1, not slot 0.
    s.laue.dataset_count = s.laue.dataset_current = 1;
    s.laue.dataset_labels[1] = "/data/x/abc.hkl";
  }
  // take_cif_items runs again on every call, so a field changed after one call shows in the next.
  // It can also change the session, as the density and source-program checks show.
  std::vector<std::string> lines() { return take_cif_items(s); }
  // n counts from 1, like the line numbers in the test comments. at() throws if n is past the last
  // line.
  std::string line(int n) { return lines().at(static_cast<std::size_t>(n - 1)); }
};

// With no faces there are exactly 34 lines and no loop. FaceLoopOnTheCurrentCell relies on that
// count.
TEST(CifItems, StartUpValuesGiveTheTemplate) {
  Crystal c;
  const std::vector<std::string> expected = {
      "data_abc",
      item("_symmetry_cell_setting", "'Monoclinic'"),
      item("_symmetry_space_group_name_H-M", "'P2(1)/c'"),
      "_cell_measurement_temperature     ?",
      "_cell_measurement_reflns_used     ?",
      "_cell_measurement_theta_min       ?",
      "_cell_measurement_theta_max       ?",
      item("_exptl_crystal_description", "?"),
      item("_exptl_crystal_colour", "?"),
      item("_exptl_crystal_size_min", "?"),
      item("_exptl_crystal_size_mid", "?"),
      item("_exptl_crystal_size_max", "?"),
      item("_exptl_crystal_density_meas", "?"),
      item("_exptl_crystal_density_method", "?"),
      item("_exptl_absorpt_correction_type", "'none'"),
      item("_exptl_absorpt_correction_T_min", "?"),
      item("_exptl_absorpt_correction_T_max", "?"),
      item("_diffrn_ambient_temperature", "?"),
      item("_diffrn_radiation_type", "Mo"),
      item("_diffrn_radiation_source", "?"),
      item("_diffrn_radiation_monochromator", "?"),
      item("_diffrn_measurement_device_type", "'Morvek ZOLT'"),
      item("_diffrn_measurement_method", "'\\w scans'"),
      item("_diffrn_detector_area_resol_mean", "?"),
      item("_diffrn_standards_number", "0"),
      item("_diffrn_standards_interval_count", "?"),
      item("_diffrn_standards_decay_%", "?"),
      item("_computing_data_collection", "'Morvek ZOLT3'"),
      item("_computing_cell_refinement", "'Morvek QUELM'"),
      item("_computing_data_reduction", "'Morvek QUELM, TIRVOS and TARVO'"),
      item("_computing_structure_solution", "'TAMBRON (Murtagson 2015)'"),
      item("_computing_structure_refinement", "'TAMBROP (Murtagson 2015)'"),
      item("_computing_molecular_graphics", "'Morvek ZOLT3'"),
      item("_computing_publication_material", "'TAMBROP'"),
  };
  // The four unfilled _cell_measurement lines are literals because their "?" sits one column later
  // (column 35) than item() would put it.
  EXPECT_EQ(c.lines(), expected);
}

TEST(CifItems, DataBlockNameFromTheLabel) {
  struct Case { const char* label; const char* line; };
  // The label is cut at its first blank, then everything up to the last '/', '\\', ']' or ':' is
  // dropped, then the last extension is dropped. For example, "C:\\x\\abc.raw > out" becomes
  // "C:\\x\\abc.raw", then "abc.raw", then "abc".
  const Case cases[] = {
      {"/data/x/abc.hkl", "data_abc"},
      {"C:\\x\\abc.raw > out", "data_abc"},
      {"[dir]abc.d.hkl", "data_abc.d"},
      {"dsk:abc", "data_abc"},
      {"abc", "data_abc"},
      // the extension is looked for from the second character on
      {".hkl", "data_.hkl"},
      {"a.hkl", "data_a"},
      {"/data/x/", "data_?"},
      // 50 characters without a blank
      {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", "data_?"},
      // A block name is ASCII: each byte of any other character becomes "_".
      {"/data/ylid\xCE\xB1\xC3\xA9.hkl", "data_ylid____"},
      {"\xCE\xB1\xCE\xB2.hkl", "data_____"},
      {"caf\xE9.hkl", "data_caf_"},  // a Latin-1 byte
  };
  // Each case gets a fresh Crystal, so no label or cached state carries over between cases.
  for (const Case& k : cases) {
    Crystal c;
    c.s.laue.dataset_labels[1] = k.label;
    // Streaming the label names the failing case in the test output.
    EXPECT_EQ(c.line(1), k.line) << k.label;
  }
}

TEST(CifItems, CrystalSystemOfTheSpaceGroup) {
  struct Case { int entry; const char* value; };
  const Case cases[] = {
      {1, "'Triclinic'"},    {12, "'Monoclinic'"},   {29, "'Orthorhombic'"}, {84, "'Tetragonal'"},
      {151, "'Trigonal'"},   {192, "'Hexagonal'"},   {222, "'Cubic'"},
      // R-3 on hexagonal axes (obverse) and on rhombohedral axes
      {155, "'Hexagonal'"},  {156, "'Rhombohedral'"},
  };
  // Entries 155 and 156 are one group on two axis settings. The setting alone decides between
  // 'Hexagonal' and 'Rhombohedral'.
  for (const Case& k : cases) {
    Crystal c;
    c.s.spag.space_group_entry = k.entry;
    EXPECT_EQ(c.line(2), item("_symmetry_cell_setting", k.value)) << k.entry;
  }
}

// Celsius text becomes Kelvin rounded to a whole number, at least three wide, with "(2)" appended.
// 23 gives 296.15, which becomes 296. 726.6 gives 999.75, which becomes 1000 and grows past three
// digits. -196 gives 77.15, padded to " 77". Leading blanks are accepted, and text that is not a
// number gives "?".
TEST(CifItems, TemperatureInKelvin) {
  struct Case { const char* celsius; const char* kelvin; };
  const Case cases[] = {
      {"23", "296(2)"},  {"-173", "100(2)"}, {"  20.0", "293(2)"}, {"726.6", "1000(2)"},
      {"-196", " 77(2)"}, {"?", "?"},         {"room", "?"},
  };
  for (const Case& k : cases) {
    Crystal c;
    c.s.p3.temperature = k.celsius;
    const std::vector<std::string> lines = c.lines();
    const std::string kelvin = k.kelvin;
    const std::string expected_4 = kelvin == "?" ? "_cell_measurement_temperature     ?"
                                                 : item("_cell_measurement_temperature", kelvin);
    EXPECT_EQ(lines[3], expected_4) << k.celsius;
    EXPECT_EQ(lines[17], item("_diffrn_ambient_temperature", kelvin)) << k.celsius;
  }
}

TEST(CifItems, CellMeasurementDensityAndAbsorption) {
  Crystal c;
  P3& p = c.s.p3;
  p.cell_refl_count = 25;
  p.cell_theta_min = 3.5f;
  p.cell_theta_max = 27.25f;
  p.crystal_description = "'dark red block'";
  p.crystal_colour = "'red'";
  p.crystal_size_min = "0.10";
  p.crystal_size_mid = "0.20";
  p.crystal_size_max = "0.35";
  p.density_measured = "1.45";
  p.density_method = "'flotation'";
  p.absorption_type = 1;
  p.transmission_min = 0.51234f;
  p.transmission_max = 0.789f;
  p.standards_decay = "1.2";
  const std::vector<std::string> lines = c.lines();
  // The count is right-aligned in six columns. Both theta values have two decimals in six columns,
  // so 3.5 becomes "  3.50".
  EXPECT_EQ(lines[4], item("_cell_measurement_reflns_used", "    25"));
  EXPECT_EQ(lines[5], item("_cell_measurement_theta_min", "  3.50"));
  EXPECT_EQ(lines[6], item("_cell_measurement_theta_max", " 27.25"));
  EXPECT_EQ(lines[7], item("_exptl_crystal_description", "'dark red block'"));
  EXPECT_EQ(lines[8], item("_exptl_crystal_colour", "'red'"));
  EXPECT_EQ(lines[11], item("_exptl_crystal_size_max", "0.35"));
  EXPECT_EQ(lines[12], item("_exptl_crystal_density_meas", "1.45"));
  EXPECT_EQ(lines[13], item("_exptl_crystal_density_method", "'flotation'"));
  // absorption_type 1 gives 'integration'.
  EXPECT_EQ(lines[14], item("_exptl_absorpt_correction_type", "'integration'"));
  // Transmissions get four decimals: 0.51234 rounds down to 0.5123 and 0.789 is padded to 0.7890.
  EXPECT_EQ(lines[15], item("_exptl_absorpt_correction_T_min", "0.5123"));
  EXPECT_EQ(lines[16], item("_exptl_absorpt_correction_T_max", "0.7890"));
  EXPECT_EQ(lines[26], item("_diffrn_standards_decay_%", "1.2"));

  // The same Crystal is reused, so the next call reflects the new absorption type without
  // rebuilding anything else.
  p.absorption_type = 3;  // psi scans
  EXPECT_EQ(c.line(15), item("_exptl_absorpt_correction_type", "'multi-scan'"));

  // A density without its method is not reported, and is forgotten.
  p.density_method = "?";
  // With the method set to "?", the density line falls back to "?".
  EXPECT_EQ(c.line(13), item("_exptl_crystal_density_meas", "?"));
  // The stored density is itself reset to "?", so the next call also reports nothing even if a
  // method is typed later.
  EXPECT_EQ(p.density_measured.str(), "?");
}

// Texts typed at the crystal-data questions are stored as typed: a phrase
// must be quoted to stay one CIF value; the quoted texts of the instrument
// file and single words stay as they are.
TEST(CifItems, TypedPhrasesAreQuoted) {
  // The cases trace the quoting rule. A phrase with a blank gets single quotes unless it is
  // already quoted. "Wilson' s" gets double quotes, because a single quote followed by a blank
  // would end a single-quoted value early. "it's red" stays in single quotes because its inner
  // quote is followed by 's'. A leading '_' or a reserved prefix forces quotes, but "datax" lacks
  // the underscore of "data_" and stays bare.
  struct Case { const char* stored; const char* value; };
  const Case cases[] = {
      {"dark red block", "'dark red block'"},
      {"'dark red block'", "'dark red block'"},
      {"it's red", "'it's red'"},
      {"Wilson' s", "\"Wilson' s\""},
      {"block", "block"},
      {"_block", "'_block'"},
      {"data_x", "'data_x'"},
      // Any word that begins like a reserved word, in any case.
      {"Save_frame", "'Save_frame'"},
      {"LOOP_", "'LOOP_'"},
      {"global_x", "'global_x'"},
      {"stop_", "'stop_'"},
      {"datax", "datax"},
      {"?", "?"},
  };
  for (const Case& k : cases) {
    Crystal c;
    c.s.p3.crystal_description = k.stored;
    EXPECT_EQ(c.line(8), item("_exptl_crystal_description", k.value)) << k.stored;
  }
}

// An item without a value is not CIF: a blank radiation keeps the "?".
TEST(CifItems, BlankRadiationKeepsTheQuestionMark) {
  Crystal c;
  // A radiation of only blanks must not leave the item without a value.
  c.s.disp.radiation = "  ";
  EXPECT_EQ(c.line(19), item("_diffrn_radiation_type", "?"));
  // The same Crystal then takes a real radiation, which shows the blank value was not stored in
  // place of it.
  c.s.disp.radiation = "Cu";
  EXPECT_EQ(c.line(19), item("_diffrn_radiation_type", "Cu"));
}

// Each row gives one source program, data-file type and scan mode, with the lines expected from
// them.
TEST(CifItems, InstrumentAndProgramsBySource) {
  struct Case {
    const char* source;
    const char* file_type;
    const char* scan_mode;
    const char* device;      // line 22
    const char* method;      // line 23
    const char* standards;   // line 25
    const char* interval;    // line 26
    const char* collection;  // line 28
    const char* reduction;   // line 30
    const char* stored;      // source identifier afterwards
  };
  const char* area = "'\\f and \\w scans'";
  const char* serial = "'\\w scans'";
  const char* quelm = "'Morvek QUELM'";
  const char* template_reduction = "'Morvek QUELM, TIRVOS and TARVO'";
  // Area-detector sources report standards "0" and interval "?" even though the loop below sets 3
  // and 100. Only the serial cases print those, right-aligned in four columns. "LornX" and "ZOLT3"
  // come back stored as "QUELX" and "QUEL3". An unknown source with file type "_rf" is answered
  // like "HEST".
  const Case cases[] = {
      {"HEST", "hkl", "?", "' multiwire proportional'", area, "0", "?", "'Morvek HESTIL'", quelm, "HEST"},
      {"BLNT", "hkl", "?", "' Morvek BLENT ZOLT CCD'", area, "0", "?", "'Morvek BLENT'", quelm, "BLNT"},
      {"QUELM", "hkl", "?", "'Morvek ZOLT-II CCD'", area, "0", "?", "'Morvek ZOLT2'", quelm, "QUELM"},
      {"LornX", "hkl", "?", "'Morvek ZOLT-II CCD'", area, "0", "?", "'Morvek ZOLT2'", quelm, "QUELX"},
      {"ZOLT3", "hkl", "?", "'Morvek ZOLT-II CCD'", area, "0", "?", "'Morvek ZOLT2'", quelm, "QUEL3"},
      {"VORD", "hkl", "?", "'Morvek ZOLT-II CCD'", area, "0", "?", "'Morvek VORDANE'", quelm, "VORD"},
      {"PELV", "hkl", "t", "'Morvek ZOLT'", "'2\\q/\\w scans'", "   3", " 100", "'Morvek ZOLT3'",
       template_reduction, "PELV"},
      {"PELV", "hkl", "Theta", "'Morvek ZOLT'", "'2\\q/\\w scans'", "   3", " 100", "'Morvek ZOLT3'",
       template_reduction, "PELV"},
      {"?", "hkl", "w", "'Morvek ZOLT'", serial, "   3", " 100", "'Morvek ZOLT3'", template_reduction, "?"},
      // integration-program data of unknown origin count as area-detector data
      {"?", "_rf", "?", "' multiwire proportional'", area, "0", "?", "'Morvek HESTIL'", quelm, "?"},
  };
  for (const Case& k : cases) {
    // Each failure message names the source, file type and scan mode of its case.
    SCOPED_TRACE(testing::Message() << k.source << " " << k.file_type << " " << k.scan_mode);
    Crystal c;
    c.s.p3.source_program = k.source;
    c.s.cont.data_file_type = k.file_type;
    c.s.p3.scan_mode = k.scan_mode;
    // The standards are set on every case so that rows giving "0" and "?" show those numbers being
    // overridden.
    c.s.p3.standards_count = 3;
    c.s.p3.standards_interval = 100;
    const std::vector<std::string> lines = c.lines();
    EXPECT_EQ(lines[21], item("_diffrn_measurement_device_type", k.device));
    EXPECT_EQ(lines[22], item("_diffrn_measurement_method", k.method));
    EXPECT_EQ(lines[24], item("_diffrn_standards_number", k.standards));
    EXPECT_EQ(lines[25], item("_diffrn_standards_interval_count", k.interval));
    EXPECT_EQ(lines[27], item("_computing_data_collection", k.collection));
    // Cell refinement gives the same program for every source.
    EXPECT_EQ(lines[28], item("_computing_cell_refinement", quelm));
    EXPECT_EQ(lines[29], item("_computing_data_reduction", k.reduction));
    // take_cif_items may rewrite the stored source identifier, so this checks the session after
    // the call, not just the output.
    EXPECT_EQ(c.s.p3.source_program.str(), k.stored);
  }
}

// Faces on the current cell: h' = M h with M taking a, b, c to b, a, -c.
TEST(CifItems, FaceLoopOnTheCurrentCell) {
  Crystal c;
  // Row-major M: h' = k, k' = h, l' = -l. For example, (1,1,1) becomes (1,1,-1) and (-1,2,0)
  // becomes (2,-1,0).
  c.s.laue.cell_transform = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  const float faces[5][4] = {{1, 0, 0, 0.1f}, {-1, 0, 0, 0.1f}, {0, 0, 1, 0.25f}, {1, 1, 1, 0.0525f}, {-1, 2, 0, 1.5f}};
  c.s.p3.face_count = 5;
  for (int f = 0; f < 5; ++f) {
    // Faces are stored from slot 1, so face f of the table goes to slot f + 1.
    for (int i = 0; i < 4; ++i) c.s.p3.faces[static_cast<std::size_t>(f + 1)][static_cast<std::size_t>(i)] = faces[f][i];
  }
  const std::vector<std::string> lines = c.lines();
  // Everything after the 34 item lines is the loop: a blank separator, the loop_ header, four
  // names, then one row per face.
  const std::vector<std::string> loop(lines.begin() + 34, lines.end());
  const std::vector<std::string> expected = {
      "",
      "loop_",
      " _exptl_crystal_face_index_h",
      " _exptl_crystal_face_index_k",
      " _exptl_crystal_face_index_l",
      " _exptl_crystal_face_perp_dist",
      "    0.00    1.00    0.00    0.1000",
      "    0.00   -1.00    0.00    0.1000",
      "    0.00    0.00   -1.00    0.2500",
      "    1.00    1.00   -1.00    0.0525",
      "    2.00   -1.00    0.00    1.5000",
  };
  EXPECT_EQ(loop, expected);

  // With no faces, neither the blank separator nor the loop is written.
  c.s.p3.face_count = 0;
  EXPECT_EQ(c.lines().size(), 34u);
}

// ---------------------------------------------------------------------------
// Does it read as CIF?

// The words of one CIF line: quoted strings end at a quote followed by a
// blank or the end of the line.
std::vector<std::string> cif_words(const std::string& line, bool& ok) {
  // The scan skips blanks. A word that opens with a quote runs to the first matching quote that is
  // followed by a blank or ends the line.
  std::vector<std::string> words;
  ok = true;
  std::size_t p = 0;
  while (p < line.size()) {
    if (line[p] == ' ') {
      ++p;
      continue;
    }
    std::size_t e = p;
    if (line[p] == '\'' || line[p] == '"') {
      const char q = line[p];
      // In "'it's red'", the quote after "it" is followed by 's', so the scan runs on to the final
      // quote at the line's end.
      e = p + 1;
      while (e < line.size() && !(line[e] == q && (e + 1 == line.size() || line[e + 1] == ' '))) ++e;
      // If no closing quote is found, the line is rejected and the words found so far are
      // returned.
      if (e >= line.size()) {
        ok = false;
        return words;
      }
      // The closing quote stays part of the word.
      ++e;
    } else {
      while (e < line.size() && line[e] != ' ') ++e;
      const char c = line[p];
      const std::string word = line.substr(p, e - p);
      // These characters cannot open a bare CIF value.
      if (c == '#' || c == '$' || c == ';' || c == '[' || c == ']') ok = false;
      // Only the first word of a line may start with '_'. A later one would read as a second name.
      if (c == '_' && !words.empty()) ok = false;  // a value may not look like a name
      // Only the lower-case forms "data_" and "loop_" are checked here.
      if (!words.empty() && (word.rfind("data_", 0) == 0 || word == "loop_")) ok = false;
    }
    // Quoted words are kept with their quotes.
    words.push_back(line.substr(p, e - p));
    p = e;
  }
  return words;
}

// Block, items with one value each, loops with whole rows, no name twice.
void expect_cif_structure(const std::vector<std::string>& lines) {
  // ASSERT leaves the function on failure, so the checks after it never index an empty vector.
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines[0].rfind("data_", 0), 0u);
  // "data_" alone would name no block, so the first line must be longer than five characters.
  EXPECT_GT(lines[0].size(), 5u);
  std::set<std::string> names;
  std::size_t loop_names = 0, loop_values = 0;
  bool in_loop = false;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    SCOPED_TRACE(line);
    bool ok = true;
    const std::vector<std::string> words = cif_words(line, ok);
    EXPECT_TRUE(ok);
    // Blank lines, such as the one before loop_, carry no words and are skipped.
    if (words.empty()) continue;
    // A new loop starts collecting names afresh.
    if (words[0] == "loop_") {
      in_loop = true;
      loop_names = loop_values = 0;
      continue;
    }
    // Every name must be unique. Inside a loop, before any values, a name stands alone. Anywhere
    // else it needs exactly one value, and a name after loop values ends the loop.
    if (words[0][0] == '_') {
      EXPECT_TRUE(names.insert(words[0]).second) << "twice";
      if (in_loop && loop_values == 0) {
        EXPECT_EQ(words.size(), 1u);
        ++loop_names;
      } else {
        in_loop = false;
        EXPECT_EQ(words.size(), 2u) << "an item takes one value";
      }
      continue;
    }
    // A line of values is only allowed inside a loop.
    ASSERT_TRUE(in_loop) << "a value outside a loop";
    loop_values += words.size();
    // Each row must hold exactly one value per loop name, so a row is never split over lines.
    EXPECT_EQ(words.size(), loop_names);
  }
}

// A crystal with every field filled, faces and a source program.
void fill_everything(Crystal& c) {
  // The fields use values that test the quoting and width rules. An already-quoted text has an
  // inner quote. An unquoted two-word colour must gain quotes. A count of 9999 still fits six
  // columns. "HEST" selects the area-detector lines.
  P3& p = c.s.p3;
  p.temperature = "-173";
  p.cell_refl_count = 9999;
  p.cell_theta_min = 2.25f;
  p.cell_theta_max = 30.5f;
  p.crystal_description = "'it's a block'";
  p.crystal_colour = "pale yellow";  // as typed in front-end mode
  p.crystal_size_min = "0.10";
  p.crystal_size_mid = "0.125";
  p.crystal_size_max = "12.50";
  p.density_measured = "1.45";
  p.density_method = "'flotation'";
  p.absorption_type = 6;
  p.transmission_min = 0.6f;
  p.transmission_max = 0.75f;
  p.standards_decay = "0.5";
  p.source_program = "HEST";
  p.face_count = 3;
  // Faces go in slots 1 to 3, matching face_count.
  p.faces[1] = {1, 0, 0, 0.05f};
  p.faces[2] = {0, -1, 0, 0.06f};
  p.faces[3] = {0, 0, 1, 0.07f};
}

TEST(CifItemsAsCif, StructureOfTheLines) {
  // Three crystals are checked: the template, every field filled, and a serial source whose
  // radiation is a single blank.
  Crystal plain;
  expect_cif_structure(plain.lines());
  Crystal rich;
  fill_everything(rich);
  expect_cif_structure(rich.lines());
  Crystal serial;
  serial.s.p3.source_program = "PELV";
  serial.s.p3.standards_count = 2;
  serial.s.disp.radiation = " ";
  expect_cif_structure(serial.lines());
}

// A label from a file name beyond ASCII still gives a block that an
// independent CIF reader (python3-gemmi) takes, named in ASCII.
TEST(CifItemsAsCif, GemmiReadsTheBlockOfANameBeyondAscii) {
  // std::system returns nonzero when the interpreter or the gemmi module is missing, and the test
  // is then skipped rather than failed.
  if (std::system("/usr/bin/python3 -c 'import gemmi' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-gemmi is not installed";
  }
  struct Case { std::string label, block; };
  const Case cases[] = {
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3\xA9yyyyyy.hkl", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx__yyyyyy"},
      {"\xCE\xB1\xCE\xB2\xCE\xB3.hkl", "______"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Crystal c;
    c.s.laue.dataset_labels[1] = k.label;
    // The file and the script are written to a scratch directory.
    tarvo_test::ScratchDir dir;
    {
      // The inner scope closes the stream so the file is complete before the reader runs.
      std::ofstream out(dir / "abc.tcf");
      for (const std::string& line : c.lines()) out << line << '\n';
    }
    // sole_block() only succeeds when the file holds exactly one block.
    dir.write("read.py", "import gemmi, sys\nprint(gemmi.cif.read(sys.argv[1]).sole_block().name)\n");
    const tarvo_test::CommandOutput python = tarvo_test::command_output(
        "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "abc.tcf").string() + " 2>&1");
    // stderr is merged into the text by the command above, so a reader error shows in the failure
    // message.
    ASSERT_EQ(python.status, 0) << python.text;
    EXPECT_EQ(python.text, k.block + "\n");
  }
}

// The file as an independent CIF reader sees it (python3-gemmi).
TEST(CifItemsAsCif, GemmiReadsTheFile) {
  if (std::system("/usr/bin/python3 -c 'import gemmi' > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-gemmi is not installed";
  }
  Crystal c;
  fill_everything(c);
  tarvo_test::ScratchDir dir;
  {
    std::ofstream out(dir / "abc.tcf");
    for (const std::string& line : c.lines()) out << line << '\n';
  }
  // as_string removes the CIF quotes, so the script prints values as a CIF reader sees them.
  const std::string script =
      "import gemmi, sys\n"
      "b = gemmi.cif.read(sys.argv[1]).sole_block()\n"
      "print(b.name)\n"
      "for tag in ['_symmetry_space_group_name_H-M', '_exptl_crystal_description', '_exptl_crystal_colour',\n"
      "            '_diffrn_ambient_temperature',\n"
      "            '_diffrn_measurement_method', '_computing_data_collection', '_exptl_absorpt_correction_T_max']:\n"
      "    print(gemmi.cif.as_string(b.find_value(tag)))\n"
      "print(len(b.find_loop('_exptl_crystal_face_index_h')))\n"
      "print(gemmi.cif.as_number(b.find_loop('_exptl_crystal_face_perp_dist')[2]))\n";
  dir.write("read.py", script);
  // Unlike the block-name test, stderr is not redirected here.
  const std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "abc.tcf").string();
  const tarvo_test::CommandOutput python = tarvo_test::command_output(command);
  const std::string& text = python.text;
  ASSERT_EQ(python.status, 0) << text;
  // The expected output traces the filled crystal. "'it's a block'" reads back unquoted. -173 °C
  // reads back as 100(2). 0.75 reads back as 0.7500. There are three face rows, and the third
  // distance is 0.07.
  EXPECT_EQ(text,
            "abc\n"
            "P2(1)/c\n"
            "it's a block\n"
            "pale yellow\n"
            "100(2)\n"
            "\\f and \\w scans\n"
            "Morvek HESTIL\n"
            "0.7500\n"
            "3\n"
            "0.07\n");
}

}  // namespace
}  // namespace tarvo
