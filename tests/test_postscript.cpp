/*
 * Tests the Encapsulated PostScript writer for plot copies: the header each plot kind gets, the
 * text of body records and the page end, the recognition of data-file extensions, the outpst
 * dialogue that names, opens or refuses the output file, and a Ghostscript run over finished
 * files. expected_header holds the reference header and is indexed by the integer value of
 * EpsKind. A complete file is built in a fixed order: outpst writes the header into an open file,
 * the body records follow, then end_eps, then the file is closed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "console/files.hpp"
#include "console/postscript.hpp"
#include "scripted_session.hpp"

namespace {

using namespace tarvo;
using tarvo_test::ScriptedSession;

// The header of an Encapsulated PostScript plot as the design documents it,
// line by line, for each kind of plot.
std::string expected_header(int kind) {
  // Indexed by static_cast<int>(kind), so slot 0 is unused; the tests pair 1 with layer, 2 with
  // Patterson, 3 with powder and 5 with statistics.
  const char* titles[] = {"", "Reciprocal space layer", "Patterson section", "Powder diagram simulation",
                          "Self-rotation function", "Intensity statistics"};
  std::string h =
      "%!PS-Adobe-3.0 EPSF-3.0\n"
      "%%BoundingBox: 10 10 590 780\n"
      "%%Title: " + std::string(titles[kind]) + "\n"
      "%%Creator: Corvan T. Murtagson\n"
      "%%DocumentNeededResources: font Times-Roman Times-Roman-Bold\n"
      "%%Pages: 1\n"
      "%%EndComments\n"
      "%%BeginProlog\n"
      "/W { setlinewidth } bind def\n"
      "/L { newpath moveto lineto stroke } bind def\n"
      "/T { moveto /Times-Roman findfont 18 scalefont setfont show } bind def\n"
      "/P { moveto 2 copy /Myfont findfont exch scalefont setfont\n"
      "     stringwidth pop -2 div exch -3 div rmoveto show } bind def\n"
      "/B { moveto 2 copy /Times-Roman-Bold findfont exch scalefont setfont\n"
      "     stringwidth pop -2 div exch -3 div rmoveto show } bind def\n"
      "/C0 { 0 setgray } bind def\n";
  // Only the Patterson header defines A, the arrow procedure; GhostscriptCheckCatchesFaults relies
  // on eps_arrow failing in a powder file.
  if (kind == 2) {
    h += "/A { 4 copy moveto lineto 4 copy 10 -1 roll dup dup 1 exch sub dup\n"
         "    8 -1 roll mul 3 1 roll 7 -1 roll mul 4 1 roll 6 -1 roll mul add\n"
         "    4 1 roll 3 -1 roll mul add 6 copy 6 2 roll 3 -1 roll sub dup mul\n"
         "    3 1 roll sub dup mul add sqrt 10 -1 roll exch div dup 10 -1 roll\n"
         "    9 -1 roll sub mul exch 8 -1 roll 8 -1 roll sub mul 4 copy 2 copy\n"
         "    5 -1 roll add exch 5 -1 roll add 2 copy 5 -1 roll 0.6 mul sub exch\n"
         "    5 -1 roll 0.6 mul add moveto 6 -2 roll lineto 3 -1 roll 0.6 mul\n"
         "    add exch 3 -1 roll 0.6 mul sub moveto lineto stroke } bind def\n";
  }
  // The layer kind gets colours C1 to C9 plus the disc procedure F, while the other kinds stop at
  // C7; write_test_body keeps its colour numbers inside these ranges.
  if (kind == 1) {
    h += "/C1 { 0 1 1 setrgbcolor } bind def\n"
         "/C2 { 1 0 0 setrgbcolor } bind def\n"
         "/C3 { 1 0.7 0.7 setrgbcolor } bind def\n"
         "/C4 { 0.9 0.5 0 setrgbcolor } bind def\n"
         "/C5 { 0.3 1 0.3 setrgbcolor } bind def\n"
         "/C6 { 0.1 1 0.5 setrgbcolor } bind def\n"
         "/C7 { 0.1 0.6 1 setrgbcolor } bind def\n"
         "/C8 { 0 0 1 setrgbcolor } bind def\n"
         "/C9 { 0 setgray } bind def\n"
         "/F { newpath 0 360 arc fill } bind def\n";
  } else {
    h += "/C1 { 1 0.7 0.7 setrgbcolor } bind def\n"
         "/C2 { 0 1 1 setrgbcolor } bind def\n"
         "/C3 { 1 0.7 0 setrgbcolor } bind def\n"
         "/C4 { 1 0 1 setrgbcolor } bind def\n"
         "/C5 { 0 1 0 setrgbcolor } bind def\n"
         "/C6 { 1 0 0 setrgbcolor } bind def\n"
         "/C7 { 0 0 0.8 setrgbcolor } bind def\n";
  }
  // The setup re-encodes Times-Roman with ISOLatin1Encoding as Myfont, which P uses, so octal
  // escapes in centred text select Latin-1 glyphs; the closing XSave save is undone by the restore
  // that end_eps writes.
  h += "%%EndProlog\n"
       "%%BeginSetup\n"
       "/Times-Roman findfont dup length dict begin\n"
       "{1 index /FID ne {def} {pop pop} ifelse} forall\n"
       "/Encoding ISOLatin1Encoding def currentdict end\n"
       "/Myfont exch definefont pop\n"
       " 1 setlinecap 1 setlinejoin 1 setlinewidth 0\n"
       " setgray [ ] 0 setdash newpath\n"
       "%%EndSetup\n"
       "%%Page: 1 1\n"
       "/XSave save def\n";
  return h;
}

// The kinds looped over by the header test and the Ghostscript test.
constexpr EpsKind kAllKinds[] = {EpsKind::layer, EpsKind::patterson, EpsKind::powder, EpsKind::self_rotation,
                                 EpsKind::statistics};

TEST(EpsHeader, EveryKindWritesTheDocumentedLines) {
  for (EpsKind kind : kAllKinds) {
    // Failures are labelled with the kind's number, which is also its index into the titles.
    SCOPED_TRACE(static_cast<int>(kind));
    std::ostringstream out;
    write_eps_header(out, kind);
    EXPECT_EQ(out.str(), expected_header(static_cast<int>(kind)));
  }
}

// The records of a body, in the layouts the plots write.
TEST(EpsBody, RecordLayouts) {
  struct Case { std::string record, expected; };
  // Coordinates are printed seven wide with two decimals, so 392.126 becomes " 392.13" and 45.2
  // gets two leading blanks; widths lose trailing zeros ("2 W"); eps_literal escapes parentheses
  // and backslashes.
  const Case cases[] = {
      {eps_width(0.5), "0.5 W"},
      {eps_width(2), "2 W"},
      {eps_colour(6), "C6"},
      {eps_line(60, 700, 560, 700), "  60.00 700.00 560.00 700.00 L"},
      {eps_line(45.2, 400, 45.4, 392.126), "  45.20 400.00  45.40 392.13 L"},
      {eps_text("Space group: P2(1)/c", 50, 725), "(Space group: P2(1)/c)  50.00 725.00 T"},
      {eps_centred("0.5", 20, 310, 715), "(0.5) 20 310.00 715.00 P"},
      {eps_centred_bold("b", 20, 52.5, 630), "(b) 20  52.50 630.00 B"},
      {eps_disc(4, 320.25, 325, 3.5), "C4 320.25 325.00   3.50 F"},
      {eps_arrow(1.0, 10, 52, 300, 52, 250), "1 10  52.00 300.00  52.00 250.00 A"},
      {eps_literal("a (b) \\c"), "a \\(b\\) \\\\c"},
  };
  // Streaming the expected text names the failing case, since the loop has no trace.
  for (const Case& c : cases) EXPECT_EQ(c.record, c.expected) << c.expected;
}

TEST(EpsBody, EndsPageAndFile) {
  std::ostringstream out;
  end_eps(out);
  // showpage comes before the restore that pairs with the header's XSave save.
  EXPECT_EQ(out.str(), "showpage XSave restore\n%%Trailer\n%%EOF\n");
}

TEST(EpsNames, DataFileExtensionsAreRecognised) {
  struct Case { const char* name; const char* ext; };
  // The extension comes back as typed, case kept; trailing blanks are dropped; only the last path
  // component counts, so "data.hkl/plot" gives none; a name ending in ".eps", or a near miss such
  // as ".hk", gives the empty string.
  const Case cases[] = {
      {"plot.hkl", "hkl"}, {"plot.HKL", "HKL"}, {"x.raw", "raw"},   {"x._rf", "_rf"},  {"x.sca", "sca"},
      {"x.fcf", "fcf"},    {"x.fco", "fco"},    {"x.cif", "cif"},   {"x.mu", "mu"},    {"x.mui", "mui"},
      {"x.muf", "muf"},    {"x.psi", "psi"},    {"x.abc", "abc"},   {"x.fob", "fob"},  {"temp.ano", "ano"},
      {"x.ins", "ins"},    {"x.Res", "Res"},    {"x.pdb", "pdb"},   {"x.ent", "ent"},  {"x.tcf", "tcf"},
      {"x.tvo", "tvo"},    {"x.zwp", "zwp"},    {"x.spin", "spin"}, {"x.zwo", "zwo"},  {"x.zwt", "zwt"},
      {"x.zwa", "zwa"},    {"x._pr", "_pr"},    {"plot", ""},       {"plot.ps", ""},   {"plot.eps", ""},
      {"plot.hkl.eps", ""}, {"data.hkl/plot", ""}, {"plot.hk", ""}, {"plot.hkl  ", "hkl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_file_extension(c.name), c.ext);
  }
}

// The file-name dialogue of a plot copy, run in a scratch folder.
struct EpsDialogue : ScriptedSession {
  explicit EpsDialogue(const std::string& answers) : ScriptedSession(answers) {}
  // Answers must be full paths into the scratch folder, so most tests build the session with no
  // answers and add them once dir exists.
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Names in the scratch folder other than the listing file.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      // directory_iterator has no fixed order, so the tests compare this only with single-element
      // vectors.
      if (e.path().filename() != "x.tvo") names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST(Outpst, NameGetsTheEpsExtensionAndTheHeader) {
  struct Case { const char* answer; const char* file; EpsKind kind; };
  // ".eps" is appended unless the name already ends in it: "plot.ps" becomes "plot.ps.eps", while
  // "pat.eps" stays as typed.
  const Case cases[] = {
      {"plot", "plot.eps", EpsKind::layer},
      {"plot.ps", "plot.ps.eps", EpsKind::patterson},
      {"powder", "powder.eps", EpsKind::powder},
      {"srf", "srf.eps", EpsKind::self_rotation},
      // Typed with its extension, as the statistics plot takes it: not twice.
      {"pat.eps", "pat.eps", EpsKind::patterson},
      {"layer.eps", "layer.eps", EpsKind::layer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EpsDialogue d("");
    d.con.add_answers(d.path(c.answer) + "\n");
    OutputFile file;
    // On success outpst leaves the file open with the header written; closing flushes it, so the
    // file then holds exactly the header.
    ASSERT_TRUE(outpst(d.s, file, c.kind));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(d.files(), std::vector<std::string>{c.file});
    EXPECT_EQ(d.dir.read(c.file), expected_header(static_cast<int>(c.kind)));
    EXPECT_NE(d.out().find(" Name of Postscript output file (<Enter> for none): "), std::string::npos);
  }
}

TEST(Outpst, ReplacesAnOldPlot) {
  EpsDialogue d("");
  d.dir.write("plot.eps", "old plot\n");
  // The second answer, "y", replies to the replace question.
  d.con.add_answers(d.path("plot") + "\ny\n");
  OutputFile file;
  ASSERT_TRUE(outpst(d.s, file, EpsKind::powder));
  ASSERT_TRUE(file.close());
  EXPECT_NE(d.out().find(" File " + d.path("plot.eps") + " exists - replace it (Y or N)? [N]: "), std::string::npos);
  EXPECT_EQ(d.dir.read("plot.eps"), expected_header(3));
}

// An old plot is kept when the answer to the question is not Y, and the
// name is asked again.
TEST(Outpst, KeepsAnOldPlotUnlessToldToReplaceIt) {
  EpsDialogue d("");
  d.dir.write("plot.eps", "old plot\n");
  // The empty answer takes the replace question's default N, which sends the dialogue back to the
  // name question; the third answer is the new name.
  d.con.add_answers(d.path("plot") + "\n\n" + d.path("other") + "\n");
  OutputFile file;
  ASSERT_TRUE(outpst(d.s, file, EpsKind::powder));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(tarvo_test::occurrences(d.out(), " Name of Postscript output file (<Enter> for none): "), 2);
  EXPECT_EQ(d.dir.read("plot.eps"), "old plot\n");
  EXPECT_EQ(d.dir.read("other.eps"), expected_header(3));
}

// An overlong name is refused with its limit and asked for again, not
// taken for no name; the empty answer then writes nothing.
TEST(Outpst, EmptyOrOverlongAnswerWritesNothing) {
  for (const std::string& answer : {std::string(), std::string(81, 'p')}) {
    SCOPED_TRACE(answer.size());
    // The overlong answer is followed by an empty one so the repeated name question can end the
    // dialogue; the empty case needs one answer only.
    EpsDialogue d(answer + "\n" + (answer.empty() ? "" : "\n"));
    OutputFile file;
    // Both ways end with false, no open file and nothing created in the folder.
    EXPECT_FALSE(outpst(d.s, file, EpsKind::patterson));
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(d.files().empty());
    const std::string question = " Name of Postscript output file (<Enter> for none): ";
    EXPECT_EQ(tarvo_test::occurrences(d.out(), question), answer.empty() ? 1 : 2);
    EXPECT_EQ(tarvo_test::occurrences(d.out(), " ** ERROR - Answer longer than 80 characters - give a shorter one **"),
              answer.empty() ? 0 : 1);
  }
}

TEST(Outpst, UncreatableFileIsReportedAndAskedAgainUntilEmpty) {
  EpsDialogue d("");
  // The missing folder makes the open fail; the empty answer ends the repeated question.
  d.con.add_answers(d.path("nofolder/plot") + "\n\n");
  OutputFile file;
  EXPECT_FALSE(outpst(d.s, file, EpsKind::layer));
  // The cause is named (the error line holds its first 80 characters).
  const std::string said = "Cannot open file - folder " + d.path("nofolder") + " does not exist";
  // The error line keeps only 80 characters, so only the first 60 characters of the cause are
  // matched, whatever the length of the scratch path.
  EXPECT_NE(d.out().find(" ** ERROR - " + said.substr(0, 60)), std::string::npos)
      << d.out();
  EXPECT_TRUE(d.files().empty());
}

// A folder of the name is no matter of permissions: the message says what
// it is, and the name is asked again.
TEST(Outpst, FolderOfTheNameIsSaidToBeOne) {
  EpsDialogue d("");
  // A folder under the name "plot" will expand to makes the open fail for a reason other than
  // permissions.
  std::filesystem::create_directory(d.dir / "plot.eps");
  d.con.add_answers(d.path("plot") + "\n" + d.path("other.eps") + "\n");
  OutputFile file;
  ASSERT_TRUE(outpst(d.s, file, EpsKind::layer));
  ASSERT_TRUE(file.close());
  EXPECT_NE(d.out().find(" ** ERROR - Cannot open file - " + d.path("plot.eps") + " is a folder **"), std::string::npos)
      << d.out();
  // The folder message replaces the generic permission hint rather than adding to it.
  EXPECT_EQ(d.out().find("check write permission"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(d.dir / "plot.eps"));
  // expected_header(1) matches the layer kind passed to outpst.
  EXPECT_EQ(d.dir.read("other.eps"), expected_header(1));
}

// A plot never replaces data: a name with a data-file extension is refused
// and asked again, and the data file stays as it was.
TEST(Outpst, DataFileNamesAreRefused) {
  // Lower-case "plot.res" is refused as well as the "Res" spelling accepted by
  // data_file_extension.
  const char* names[] = {"plot.hkl", "plot.HKL", "plot.raw", "plot.ins", "plot.res", "plot.cif", "plot.fcf",
                         "plot.fco", "plot.tvo", "plot.sca", "plot.psi", "plot.abc", "plot.tcf", "plot.mu",
                         "plot.mui", "plot.muf", "plot.zwp", "plot._rf", "plot.pdb", "plot.fob", "temp.ano"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EpsDialogue d("");
    // The data file exists beforehand with known text, so any overwrite would show.
    d.dir.write(name, "data\n");
    d.con.add_answers(d.path(name) + "\n\n");
    OutputFile file;
    EXPECT_FALSE(outpst(d.s, file, EpsKind::patterson));
    EXPECT_EQ(d.dir.read(name), "data\n");
    // No "plot.hkl.eps" or similar appears: the name is refused before any extension is added.
    EXPECT_EQ(d.files(), std::vector<std::string>{name});
    // The message repeats the extension as typed, for example "HKL" for "plot.HKL".
    const std::string ext = std::string(name).substr(std::string(name).rfind('.') + 1);
    EXPECT_NE(d.out().find(" ** ERROR - A plot is not written as ." + ext + ", a data file - give another name **"),
              std::string::npos)
        << d.out();
  }
}

TEST(Outpst, RefusedNameThenAGoodOne) {
  EpsDialogue d("");
  d.con.add_answers(d.path("ylid.hkl") + "\n" + d.path("ylid") + "\n");
  OutputFile file;
  ASSERT_TRUE(outpst(d.s, file, EpsKind::self_rotation));
  ASSERT_TRUE(file.close());
  // The refused name leaves no file; only the accepted one is created, with ".eps" added.
  EXPECT_EQ(d.files(), std::vector<std::string>{"ylid.eps"});
}

// The statistics plot names and opens its file itself: nothing is asked.
TEST(Outpst, StatisticsWritesToTheCallersFile) {
  EpsDialogue d("");
  OutputFile file;
  // openw adds the "eps" extension itself, giving ylid_rm.eps.
  ASSERT_EQ(openw(file, d.path("ylid_rm"), "eps"), kOpenOk);
  ASSERT_TRUE(outpst(d.s, file, EpsKind::statistics));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(d.dir.read("ylid_rm.eps"), expected_header(5));
  // The statistics kind writes its header into the caller's open file and puts nothing on the
  // console.
  EXPECT_EQ(d.out(), "");

  OutputFile not_open;
  // A file that was never opened makes outpst fail instead of asking for a name.
  EXPECT_FALSE(outpst(d.s, not_open, EpsKind::statistics));
}

// Ghostscript renders every copy without error, and the ink stays inside the
// bounding box the header promises.
bool have_ghostscript() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

// The drawing of a body that uses every procedure its kind defines, with
// Latin-1 escapes and escaped free text.
void write_test_body(std::ostream& out, EpsKind kind) {
  // eps_literal escapes the parentheses and backslash before eps_text wraps the string, so the
  // PostScript string stays balanced.
  out << eps_text(eps_literal("Title (test) \\ run"), 50, 750) << '\n';
  out << eps_width(0.5) << ' ' << eps_colour(1) << '\n';
  // Eleven vertical lines, x from 60 to 560 in steps of 50, y from 300 to 700, inside the box.
  for (int i = 0; i <= 10; ++i) out << eps_line(60 + 50 * i, 300, 60 + 50 * i, 700) << '\n';
  // Colour 0 through 9 for layer and 0 through 7 otherwise, matching the C procedures each header
  // defines.
  const int colours = kind == EpsKind::layer ? 9 : 7;
  for (int c = 0; c <= colours; ++c) {
    // Widths rise by 0.5 per colour: for layer, c = 9 gives 1 + 9 × 0.5 = 5.5.
    out << eps_width(1 + c * 0.5) << ' ' << eps_colour(c) << '\n';
    out << eps_line(60, 300 + 40 * c, 560, 320 + 40 * c) << '\n';
  }
  out << eps_colour(0) << '\n';
  // The octal escapes pass through unchanged and are shown with Myfont by P.
  out << eps_centred("Resolution (\\305) 2\\260 \\055 I\\262", 20, 310, 280) << '\n';
  out << eps_centred_bold("b", 20, 40, 500) << '\n';
  if (kind == EpsKind::layer) {
    // Discs in colours 3 to 9, radius 2 + c (5 to 11), centred from x = 250 to 550.
    for (int c = 3; c <= 9; ++c) out << eps_disc(c, 100 + 50 * c, 500, 2 + c) << '\n';
  }
  if (kind == EpsKind::patterson) {
    // One vertical and one horizontal arrow, which only the Patterson header can draw.
    out << eps_arrow(1.0, 10, 42, 450, 42, 380) << '\n';
    out << eps_arrow(1.0, 10, 200, 715, 300, 715) << '\n';
  }
}

// The -1 defaults stay when Ghostscript prints no box line, so the lower-bound checks then fail.
struct BoundingBox { double x1 = -1, y1 = -1, x2 = -1, y2 = -1; };

// Runs the file through Ghostscript's bounding-box device; the report, and
// false when Ghostscript reported an error.
bool ghostscript_bbox(const std::filesystem::path& file, BoundingBox& box, std::string& report) {
  // The bbox device reports on stderr; 2>&1 gathers the report and any error text into one stream.
  const std::string command = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox '" + file.string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
  const int status = pclose(pipe);
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    // rfind from position 0 tests for a prefix; 19 is the length of "%%HiResBoundingBox:".
    if (line.rfind("%%HiResBoundingBox:", 0) == 0) {
      std::istringstream(line.substr(19)) >> box.x1 >> box.y1 >> box.x2 >> box.y2;
    }
  }
  // Both conditions are needed, because an "Error" in the report fails the check even when the
  // exit status is zero.
  return status == 0 && report.find("Error") == std::string::npos;
}

TEST(EpsFile, GhostscriptRendersEveryKindInsideTheBoundingBox) {
  if (!have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  for (EpsKind kind : kAllKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    EpsDialogue d("");
    OutputFile file;
    // The statistics kind names its file through openw, and the other kinds through the dialogue,
    // so every run ends in plot.eps.
    if (kind == EpsKind::statistics) {
      ASSERT_EQ(openw(file, d.path("plot"), "eps"), kOpenOk);
    } else {
      d.con.add_answers(d.path("plot") + "\n");
    }
    ASSERT_TRUE(outpst(d.s, file, kind));
    write_test_body(file.stream(), kind);
    end_eps(file.stream());
    ASSERT_TRUE(file.close());

    BoundingBox box;
    std::string report;
    EXPECT_TRUE(ghostscript_bbox(d.dir / "plot.eps", box, report)) << report;
    // The four limits are the header's %%BoundingBox 10 10 590 780.
    EXPECT_GE(box.x1, 10) << report;
    EXPECT_GE(box.y1, 10) << report;
    EXPECT_LE(box.x2, 590) << report;
    EXPECT_LE(box.y2, 780) << report;
    // Something was drawn: the box spans the frame lines.
    EXPECT_LT(box.x1, 61) << report;
    EXPECT_GT(box.x2, 559) << report;
  }
}

// The check itself: a body that calls a procedure its kind does not define
// fails, and so does ink outside the promised box.
TEST(EpsFile, GhostscriptCheckCatchesFaults) {
  if (!have_ghostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  tarvo_test::ScratchDir dir;
  {
    // The inner scope closes the stream, flushing the file before Ghostscript reads it.
    std::ofstream out(dir / "arrow.eps");
    write_eps_header(out, EpsKind::powder);
    // The powder header does not define A, so this record makes Ghostscript report an error.
    out << eps_arrow(1.0, 10, 42, 450, 42, 380) << '\n';
    end_eps(out);
  }
  BoundingBox box;
  std::string report;
  EXPECT_FALSE(ghostscript_bbox(dir / "arrow.eps", box, report)) << report;

  {
    std::ofstream out(dir / "outside.eps");
    write_eps_header(out, EpsKind::powder);
    // A width-2 line from (5, 5) to (600, 800) leaves the promised box at both ends.
    out << eps_width(2) << ' ' << eps_colour(0) << '\n' << eps_line(5, 5, 600, 800) << '\n';
    end_eps(out);
  }
  report.clear();
  // This file must still render, so the failure comes only from the box checks that follow.
  ASSERT_TRUE(ghostscript_bbox(dir / "outside.eps", box, report)) << report;
  // These bounds show that the in-box checks in the render test would catch such ink.
  EXPECT_LT(box.x1, 10);
  EXPECT_GT(box.y2, 780);
}

}  // namespace
