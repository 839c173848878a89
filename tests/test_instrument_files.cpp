// Instrument files and the "_pr" file: word extraction, each keyword's
// effect on the shared records, and how the file is found.
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "dialogue_harness.hpp"
#include "driver/instrument_files.hpp"

namespace tarvo {
namespace {

// Each case fixes one rule of exstr: n counts the words after the keyword from 1, and a word past
// the last gives "?". A positive n is cut to length ("tw" for length 2). An n of 0 quotes the rest
// of the line, and -1 quotes it cut to length with the quotes counted, so 8 gives "'one tw'". A
// lone "?" stays unquoted.
TEST(Exstr, WordsAndRestOfLine) {
  struct Case {
    std::string line;
    int n;
    std::size_t length;
    std::string result;
  };
  // "KEY" plus 75 blanks is 78 characters, so X sits in column 79, the last a word may start in.
  // The next line adds one blank, X moves to column 80 and the case expects "?".
  const std::string col79 = "KEY" + std::string(75, ' ') + "X";  // X in column 79
  const std::string col80 = "KEY" + std::string(76, ' ') + "X";  // X in column 80
  const Case cases[] = {
      {"KEY  one two three", 1, 20, "one"},
      {"KEY  one two three", 3, 20, "three"},
      {"KEY  one two three", 4, 20, "?"},
      {"KEY  one two three", 2, 2, "tw"},
      {"KEY  one two three", 0, 20, "'one two three'"},
      {"KEY  one two three", -1, 8, "'one tw'"},
      {"KEY ?", 0, 20, "?"},
      {"KEY", 0, 20, "?"},
      {"KEY", 1, 20, "?"},
      {col79, 1, 20, "X"},
      {col80, 1, 20, "?"},  // a word must start before column 80
      {"KEY one" + std::string(80, ' ') + "beyond", 2, 20, "?"},
  };
  for (const Case& c : cases) {
    // The trace names the line and word number, so a failure shows which row of the table broke.
    SCOPED_TRACE(testing::Message() << '"' << c.line << "\" " << c.n);
    EXPECT_EQ(exstr(c.line, c.n, c.length), c.result);
  }
}

// Each Instrument is a fresh session on a scripted console with start_instrument_file already run,
// so every case starts from the start values (theta min 180, theta max 0, no faces) and not from
// an earlier case's lines.
struct Instrument {
  ScriptedConsole console;
  Session s{console};
  Instrument() { start_instrument_file(instrument_records(s)); }
  // said returns the kind apply_instrument_line reports. line narrows that to kCell only, so
  // CELLSD and the text keywords give false here even when they store values.
  CellLine said(const std::string& text) { return apply_instrument_line(instrument_records(s), text); }
  // Whether it was a CELL line whose six numbers were read.
  bool line(const std::string& text) { return said(text) == CellLine::kCell; }
};

TEST(InstrumentLines, CellAndEsds) {
  Instrument x;
  EXPECT_TRUE(x.line("CELL 10.0 11.0 12.0 90 100.5 90"));
  EXPECT_EQ(x.s.laue.cell_current, (Cell{10.0f, 11.0f, 12.0f, 90.0f, 100.5f, 90.0f}));
  // After these four rejected lines the cell still holds the last good one. Keywords must match
  // exactly and in capitals, so "CELLA" and "cell" are not CELL lines.
  EXPECT_FALSE(x.line("CELLA 1 2 3 4 5 6"));
  EXPECT_FALSE(x.line("cell 1 2 3 4 5 6"));
  EXPECT_FALSE(x.line("CELL 1 2 3 4 5"));
  // 1e39 is above the largest float, about 3.4e38, so the sixth number cannot be read.
  EXPECT_FALSE(x.line("CELL 1 2 3 4 5 1e39"));  // beyond single precision
  EXPECT_EQ(x.s.laue.cell_current, (Cell{10.0f, 11.0f, 12.0f, 90.0f, 100.5f, 90.0f}));
  EXPECT_FALSE(x.line("CELLSD 0.001 0.002 0.003 0.01 0.02 0.03"));
  EXPECT_EQ(x.s.disp.cell_esd, (Cell{0.001f, 0.002f, 0.003f, 0.01f, 0.02f, 0.03f}));
}

// What a line tells of the cell, so that a cell or e.s.d. line that cannot
// be read is not passed over in silence.
TEST(InstrumentLines, CellLinesThatCannotBeRead) {
  struct Case {
    const char* line;
    CellLine said;
  };
  // A NaN, a missing sixth number and trailing letters ("5x") each make the CELL line unreadable
  // rather than another kind of line. A short CELLSD line is likewise kUnreadableEsds.
  const Case cases[] = {
      {"CELL 10 11 12 90 100.5 90", CellLine::kCell},
      {"CELL nan 11 12 90 100.5 90", CellLine::kUnreadableCell},
      {"CELL 10 11 12 90 100.5", CellLine::kUnreadableCell},
      {"CELL 5x 11 12 90 100.5 90", CellLine::kUnreadableCell},
      {"CELLSD 0.001 0.002 0.003 0.01 0.02 0.03", CellLine::kEsds},
      {"CELLSD 0.001 0.002 0.003 0.01 0.02", CellLine::kUnreadableEsds},
      {"CELLA 1 2 3 4 5 6", CellLine::kOther},
      {"cell 1 2 3 4 5 6", CellLine::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Instrument x;
    EXPECT_EQ(x.said(c.line), c.said);
  }
  // The last line of each kind counts, and is named.
  ScriptedConsole console;
  Session s(console);
  LineReader in;
  in.open_text("CELLSD 0.1 0.1 0.1 0.1 0.1 x\nCELL 10 10 10 90 90 90\nCELLSD 0.1 0.1 0.1 0.1 0.1 0.1\nCELL 1 2 3\n");
  const CellLines lines = read_instrument_lines(instrument_records(s), in);
  EXPECT_EQ(lines.cell_line, 4);
  EXPECT_FALSE(lines.cell_read);
  EXPECT_EQ(lines.esd_line, 3);
  EXPECT_TRUE(lines.esds_read);
}

TEST(InstrumentLines, TextItems) {
  struct Case {
    const char* line;
    // A plain function pointer; the captureless lambdas below convert to it, so each case chooses
    // which session text to compare.
    std::string (*field)(const Session&);
    const char* expected;
  };
  auto formula = [](const Session& s) { return s.cont.formula_text.str(); };
  auto morphology = [](const Session& s) { return s.p3.crystal_description.str(); };
  auto colour = [](const Session& s) { return s.p3.crystal_colour.str(); };
  auto density_method = [](const Session& s) { return s.p3.density_method.str(); };
  auto decay = [](const Session& s) { return s.p3.standards_decay.str(); };
  auto scan = [](const Session& s) { return s.p3.scan_mode.str(); };
  auto source = [](const Session& s) { return s.p3.source_program.str(); };
  // CHEM joins its words without blanks, and a "?" word adds nothing. MORP keeps at most 18
  // characters inside quotes: "a rather long desc" is 18. REDU takes its fourth word and AUTO its
  // seventh.
  const Case cases[] = {
      {"CHEM C6 H6 O2", formula, "C6H6O2"},
      {"CHEM ?", formula, ""},
      {"CHEM 'C6 H6' ?", formula, "C6H6"},
      {"MORP block", morphology, "'block'"},
      {"MORP ?", morphology, "?"},
      {"MORP", morphology, "?"},
      {"MORP a rather long description", morphology, "'a rather long desc'"},
      {"CCOL pale yellow", colour, "'pale yellow'"},
      {"DNSM flotation", density_method, "'flotation'"},
      {"REDU a b c 1.5 e", decay, "1.5"},
      {"AUTO 1 2 3 4 5 6 omega", scan, "omega"},
      {"FILEID ABC-12", source, "ABC-12"},
      // The Vordane test comes after FILEID and wins.
      {"FILEID Vordane-2", source, "VORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Instrument x;
    x.line(c.line);
    EXPECT_EQ(c.field(x.s), c.expected);
  }
}

TEST(InstrumentLines, Radiation) {
  struct Case {
    const char* line;
    const char* radiation;
    float wavelength;
  };
  // Anode names become element symbols whatever their case, and MOLY gives Mo. An unknown one is
  // kept in capitalised form.
  const Case cases[] = {{"SOUR cu", "Cu", 1.54178f},
                        {"SOUR MOLY", "Mo", 0.71073f},
                        {"SOUR ag", "Ag", 0.56086f},
                        {"SOUR GA", "Ga", 1.34139f},
                        {"SOUR In", "In", 0.5f}};  // not a known anode: wavelength unchanged
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Instrument x;
    // The wavelength is preset so that a line naming no known anode can be seen to leave it alone.
    x.s.disp.wavelength = 0.5f;
    x.line(c.line);
    EXPECT_EQ(x.s.disp.radiation.str(), c.radiation);
    EXPECT_FLOAT_EQ(x.s.disp.wavelength, c.wavelength);
  }
}

TEST(InstrumentLines, CrystalSizeDensityTemperature) {
  struct Case {
    std::string line;
    const char *min, *mid, *max, *density;
    std::string temperature;
  };
  // Sizes are sorted into min, mid and max and shown with two decimals unless given with more
  // (0.125). A temperature ending in K has 273 taken off and is shown in a six-wide field with one
  // decimal: 293K gives "  20.0" and 150.5K gives "-122.5". A density or temperature of "?" is
  // stored as "0", and an unreadable density such as "x" is kept as written.
  const Case cases[] = {
      {"CSIZ 0.30 0.10 0.20 1.45 293K", "0.10", "0.20", "0.30", "1.45", "  20.0"},
      {"CSIZ 0.3 0.1 0.2 ? ?", "0.10", "0.20", "0.30", "0", "0"},
      {"CSIZ 0.125 12.5 1 1.2 -100", "0.125", "1.00", "12.50", "1.2", "-100"},
      {"CSIZ 0.2 0.2 0.1 x 150.5K", "0.10", "0.20", "0.20", "x", "-122.5"},
      // Sizes of zero are not stored; density and temperature still are.
      {"CSIZ 0 0 0 1.2 20", "?", "?", "?", "1.2", "20"},
      // A temperature that cannot be read stays as written.
      {"CSIZ 0.1 0.1 0.1 1 abcK", "0.10", "0.10", "0.10", "1", "abcK"},
      // The K in column 80, the last of the line: nothing after it is read.
      {"CSIZ 0.1 0.1 0.1 1" + std::string(58, ' ') + "300K", "0.10", "0.10", "0.10", "1", "  27.0"},
  };
  // "CSIZ 0.1 0.1 0.1 1" is 18 characters; with 58 blanks after it, "300K" fills columns 77 to 80.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Instrument x;
    x.line(c.line);
    EXPECT_EQ(x.s.p3.crystal_size_min.str(), c.min);
    EXPECT_EQ(x.s.p3.crystal_size_mid.str(), c.mid);
    EXPECT_EQ(x.s.p3.crystal_size_max.str(), c.max);
    EXPECT_EQ(x.s.p3.density_measured.str(), c.density);
    EXPECT_EQ(x.s.p3.temperature.str(), c.temperature);
  }
}

TEST(InstrumentLines, ReflectionsUsedForTheCell) {
  Instrument x;
  EXPECT_EQ(x.s.p3.cell_refl_count, 0);
  EXPECT_FLOAT_EQ(x.s.p3.cell_theta_min, 180.0f);
  EXPECT_FLOAT_EQ(x.s.p3.cell_theta_max, 0.0f);
  // The sixth word is 2-theta and is halved. The first reflection sets both ends because min
  // starts at 180 and max at 0. Here 10, 50 and 30 give theta from 5 to 25.
  x.line("REFL 1 2 3 a b 10.0");
  x.line("REFL 1 2 3 a b 50.0");
  x.line("REFL 1 2 3 a b 30.0");
  x.line("REFL 1 2 3 a b");  // no 2-theta: passed over
  EXPECT_EQ(x.s.p3.cell_refl_count, 3);
  EXPECT_FLOAT_EQ(x.s.p3.cell_theta_min, 5.0f);
  EXPECT_FLOAT_EQ(x.s.p3.cell_theta_max, 25.0f);

  struct Case {
    const char* line;
    int count;
    float tmin, tmax;
  };
  // QUELGL gives the count, theta min and theta max directly. In these cases a fourth value of 1,
  // or none, is accepted. A 2, an x or a 1.5 leaves all three at their start values.
  const Case quelgl[] = {{"QUELGL 25 3.5 27.8 1 0 0", 25, 3.5f, 27.8f},
                         {"QUELGL 25 3.5 27.8", 25, 3.5f, 27.8f},
                         {"QUELGL 25 3.5 27.8 2 0 0", 0, 180.0f, 0.0f},
                         // Values that cannot be read: the line is passed over.
                         {"QUELGL 25 3.5 27.8 x 0 0", 0, 180.0f, 0.0f},
                         {"QUELGL 25 3.5 27.8 1.5 0 0", 0, 180.0f, 0.0f},
                         {"QUELGL 25 3.5 27.8 1 0", 25, 3.5f, 27.8f}};
  for (const Case& c : quelgl) {
    SCOPED_TRACE(c.line);
    Instrument y;
    y.line(c.line);
    EXPECT_EQ(y.s.p3.cell_refl_count, c.count);
    EXPECT_FLOAT_EQ(y.s.p3.cell_theta_min, c.tmin);
    EXPECT_FLOAT_EQ(y.s.p3.cell_theta_max, c.tmax);
  }
  Instrument z;
  z.line("CHECKR 3 100");
  EXPECT_EQ(z.s.p3.standards_count, 3);
  EXPECT_EQ(z.s.p3.standards_interval, 100);
}

TEST(InstrumentLines, AtMostFiftyFaces) {
  Instrument x;
  // Face i goes to faces[i], so faces[49] holds face 49. Once the count reaches 50, later faces
  // still land in faces[50], which ends holding the 52nd face, so the array has room for at least
  // 51 entries.
  for (int i = 1; i <= 52; ++i) x.line("FACE " + std::to_string(i) + " 0 -1 0.05");
  EXPECT_EQ(x.s.p3.face_count, 50);
  EXPECT_FLOAT_EQ(x.s.p3.faces[49][0], 49.0f);
  EXPECT_EQ(x.s.p3.faces[50], (std::array<float, 4>{52.0f, 0.0f, -1.0f, 0.05f}));
  x.line("FACE 1 2");  // unreadable: no face added
  EXPECT_EQ(x.s.p3.face_count, 50);
}

TEST(InstrumentFile, FoundByExtensionOrder) {
  tarvo_test::ScratchDir dir;
  // The results show the order in which extensions are tried: .spin wins over .zwo for a, and .zwp
  // wins over .spin for b. c.zwa holds no CELL line, and "d" has no file at all.
  dir.write("a.spin", "CELL 2 2 2 90 90 90\n");
  dir.write("a.zwo", "CELL 3 3 3 90 90 90\n");
  dir.write("b.zwp", "CELL 4 4 4 90 90 90\n");
  dir.write("b.spin", "CELL 5 5 5 90 90 90\n");
  dir.write("c.zwa", "SOUR Cu\nFILEID X\n");
  struct Case {
    const char* name;
    bool found, cell_line;
    float a;
    const char* file;
  };
  const Case cases[] = {{"a", true, true, 2.0f, "a.spin"},
                        {"b", true, true, 4.0f, "b.zwp"},
                        {"c", true, false, 0.0f, "c.zwa"},
                        {"d", false, false, 9.0f, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole console;
    Session s(console);
    // The preset 9 shows whether opening reset the cell. Every found file resets it, so c's cell
    // becomes 0 without any CELL line, while the missing d keeps 9.
    s.laue.cell_current[0] = 9.0f;
    const InstrumentFile f = read_instrument_file(s, (dir / c.name).string());
    EXPECT_EQ(f.found, c.found);
    EXPECT_EQ(f.lines.cell_read, c.cell_line);
    EXPECT_FLOAT_EQ(s.laue.cell_current[0], c.a);
    if (c.found) {
      EXPECT_EQ(f.path, (dir / c.file).string());
      // Opening sets the start values.
      EXPECT_EQ(s.p3.face_count, 0);
    }
  }
}

TEST(InstrumentFile, ProgramFileCell) {
  tarvo_test::ScratchDir dir;
  // "xCELL" does not start a cell line. The first line whose columns 1 to 4 are "CELL" decides,
  // readable or not.
  dir.write("q._pr", "header\nCELLS are below\nxCELL 1 1 1 90 90 90\nCELL  5.5 6 7 90 95 90\nCELL 1 1 1 90 90 90\n");
  dir.write("r._pr", "CELL 5 6 7 90\n");
  ScriptedConsole console;
  Session s(console);
  // Columns 1-4 "CELL" start the cell line: "CELLS are below" is one, and
  // holds no numbers.
  EXPECT_FALSE(read_pr_file(s, (dir / "q").string()));
  // Rewriting q._pr without the "CELLS" line lets the first true CELL line decide, so 5.5 6 7 90
  // 95 90 is read and the later one is ignored.
  dir.write("q._pr", "header\nCELL  5.5 6 7 90 95 90\nCELL 1 1 1 90 90 90\n");
  EXPECT_TRUE(read_pr_file(s, (dir / "q").string()));
  EXPECT_EQ(s.laue.cell_current, (Cell{5.5f, 6, 7, 90, 95, 90}));
  // r._pr's only CELL line holds four numbers, and "none" has no file; both give false.
  EXPECT_FALSE(read_pr_file(s, (dir / "r").string()));
  EXPECT_FALSE(read_pr_file(s, (dir / "none").string()));
}

}  // namespace
}  // namespace tarvo
