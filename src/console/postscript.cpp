/*
 * Writes Encapsulated PostScript copies of the plots. outpst gets an open file, asking the user
 * for a name unless the plot is statistics, and then calls write_eps_header. write_eps_header
 * joins fixed blocks of header lines; which blocks it uses depends on the EpsKind. The eps_*
 * functions then build the body records, which call the procedures the prolog defined. end_eps
 * closes the page with the restore that matches the header's save.
 */
#include "console/postscript.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <span>

#include "console/dialogue.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"

namespace tarvo {

namespace {

using Lines = std::span<const std::string_view>;

// These lines open every header, and the kind's title line comes straight after them.
constexpr std::string_view kComments[] = {
    "%!PS-Adobe-3.0 EPSF-3.0",
    "%%BoundingBox: 10 10 590 780",
};

// The prolog defines the procedures the body records call. P and B take (text) size x y; they move
// to the point and then shift back by half the string's width and down by a third of the size. So
// the text is centred on the point.
constexpr std::string_view kCommentsAfterTitle[] = {
    "%%Creator: Corvan T. Murtagson",
    "%%DocumentNeededResources: font Times-Roman Times-Roman-Bold",
    "%%Pages: 1",
    "%%EndComments",
    "%%BeginProlog",
    "/W { setlinewidth } bind def",
    "/L { newpath moveto lineto stroke } bind def",
    "/T { moveto /Times-Roman findfont 18 scalefont setfont show } bind def",
    "/P { moveto 2 copy /Myfont findfont exch scalefont setfont",
    "     stringwidth pop -2 div exch -3 div rmoveto show } bind def",
    "/B { moveto 2 copy /Times-Roman-Bold findfont exch scalefont setfont",
    "     stringwidth pop -2 div exch -3 div rmoveto show } bind def",
    "/C0 { 0 setgray } bind def",
};

// Takes position, head length, x1 y1 x2 y2: the shaft from end to start, then
// the two sides of the head at the point the position fraction gives.
constexpr std::string_view kArrow[] = {
    "/A { 4 copy moveto lineto 4 copy 10 -1 roll dup dup 1 exch sub dup",
    "    8 -1 roll mul 3 1 roll 7 -1 roll mul 4 1 roll 6 -1 roll mul add",
    "    4 1 roll 3 -1 roll mul add 6 copy 6 2 roll 3 -1 roll sub dup mul",
    "    3 1 roll sub dup mul add sqrt 10 -1 roll exch div dup 10 -1 roll",
    "    9 -1 roll sub mul exch 8 -1 roll 8 -1 roll sub mul 4 copy 2 copy",
    "    5 -1 roll add exch 5 -1 roll add 2 copy 5 -1 roll 0.6 mul sub exch",
    "    5 -1 roll 0.6 mul add moveto 6 -2 roll lineto 3 -1 roll 0.6 mul",
    "    add exch 3 -1 roll 0.6 mul sub moveto lineto stroke } bind def",
};

// Layers colour their spots by I/sigma, from cyan and red through to blue.
constexpr std::string_view kLayerColours[] = {
    "/C1 { 0 1 1 setrgbcolor } bind def",
    "/C2 { 1 0 0 setrgbcolor } bind def",
    "/C3 { 1 0.7 0.7 setrgbcolor } bind def",
    "/C4 { 0.9 0.5 0 setrgbcolor } bind def",
    "/C5 { 0.3 1 0.3 setrgbcolor } bind def",
    "/C6 { 0.1 1 0.5 setrgbcolor } bind def",
    "/C7 { 0.1 0.6 1 setrgbcolor } bind def",
    "/C8 { 0 0 1 setrgbcolor } bind def",
    "/C9 { 0 setgray } bind def",
    "/F { newpath 0 360 arc fill } bind def",
};

// This is the colour set for every kind except layers; C0 (black) comes from the prolog for all
// kinds.
constexpr std::string_view kColours[] = {
    "/C1 { 1 0.7 0.7 setrgbcolor } bind def",
    "/C2 { 0 1 1 setrgbcolor } bind def",
    "/C3 { 1 0.7 0 setrgbcolor } bind def",
    "/C4 { 1 0 1 setrgbcolor } bind def",
    "/C5 { 0 1 0 setrgbcolor } bind def",
    "/C6 { 1 0 0 setrgbcolor } bind def",
    "/C7 { 0 0 0.8 setrgbcolor } bind def",
};

// Myfont is Times-Roman with the ISO Latin-1 encoding, so that the bodies can
// write the degree and Angstrom signs as octal escapes.
constexpr std::string_view kSetup[] = {
    "%%EndProlog",
    "%%BeginSetup",
    "/Times-Roman findfont dup length dict begin",
    "{1 index /FID ne {def} {pop pop} ifelse} forall",
    "/Encoding ISOLatin1Encoding def currentdict end",
    "/Myfont exch definefont pop",
    " 1 setlinecap 1 setlinejoin 1 setlinewidth 0",
    " setgray [ ] 0 setdash newpath",
    "%%EndSetup",
    "%%Page: 1 1",
    "/XSave save def",
};

std::string_view title(EpsKind kind) {
  // Every enumerator has a case, so the fallback below serves only a value cast from an int
  // outside them.
  switch (kind) {
    case EpsKind::layer:
      return "%%Title: Reciprocal space layer";
    case EpsKind::patterson:
      return "%%Title: Patterson section";
    case EpsKind::powder:
      return "%%Title: Powder diagram simulation";
    case EpsKind::self_rotation:
      return "%%Title: Self-rotation function";
    case EpsKind::statistics:
      return "%%Title: Intensity statistics";
  }
  return "%%Title: Plot";
}

void put(std::ostream& out, Lines lines) {
  for (std::string_view line : lines) out << line << '\n';
}

// Extensions of files the program reads or writes other than plots:
// reflection data, instrument files, models, CIF items, listings and the
// analyses' output files.
constexpr std::array<std::string_view, 26> kDataExtensions = {
    "hkl", "raw", "_rf", "sca", "fcf", "fco", "cif", "mu",  "mui", "muf", "psi", "abc", "fob",
    "ano", "ins", "res", "pdb", "ent", "tcf", "tvo", "zwp", "spin", "zwo", "zwt", "zwa", "_pr",
};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    // For example, "HKL" matches "hkl", and "hk" fails on size alone.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Asks until a file is open (true) or the user gives no name (false).
bool ask_eps_file(Session& s, OutputFile& file) {
  // Each refused or failed name loops back to the prompt; only a file that opened or an empty
  // answer leaves the loop.
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Name of Postscript output file (<Enter> for none): ");
    std::string answer;
    if (getstr(s, 80, answer) <= 0) return false;
    // For example, "data.hkl" and "Data.HKL" are both refused, before anything is opened.
    if (const std::string_view ext = data_file_extension(answer); !ext.empty()) {
      warn(s, "A plot is not written as ." + std::string(ext) + ", a data file - give another name");
      continue;
    }
    // A name typed with its ".eps" is taken as it stands, as the statistics
    // plot takes it, not given a second one.
    std::string name(trimmed(answer));
    // The length check keeps a bare ".eps" as the name itself.
    if (name.size() > 4 && name.ends_with(".eps")) name.resize(name.size() - 4);
    const int status = openw(s, file, name, "eps");
    if (status == kOpenOk) return true;
    // kOpenKept loops back without a warning; any other failed status shows the message and then
    // asks again.
    if (status != kOpenKept) {
      warn(s, cannot_open_text(file, "Cannot open file " + fnam(name, "eps") + " check write permission"));
    }
  }
}

std::string number(double value) {
  char buffer[32];
  // to_chars without a format gives the shortest form that reads back to the same double, for
  // example 0.5 gives "0.5" and 10 gives "10". It writes no terminator, so the string is built
  // from the range it filled.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The two fields are right-justified in seven columns, so their leading blanks separate them. For
// example, point(100, 20) gives " 100.00  20.00".
std::string point(double x, double y) { return fmt_f(x, 7, 2) + fmt_f(y, 7, 2); }

}  // namespace

void write_eps_header(std::ostream& out, EpsKind kind) {
  put(out, kComments);
  out << title(kind) << '\n';
  put(out, kCommentsAfterTitle);
  // Only Patterson sections get the arrow procedure A, which is defined inside the prolog before
  // the colours.
  if (kind == EpsKind::patterson) put(out, kArrow);
  put(out, kind == EpsKind::layer ? Lines(kLayerColours) : Lines(kColours));
  // The setup block has to come last because it ends the prolog and opens the page with the save
  // that end_eps restores.
  put(out, kSetup);
}

bool outpst(Session& s, OutputFile& file, EpsKind kind) {
  if (kind == EpsKind::statistics) {
    // For statistics the caller's file is used as given; if it is not open, no header is written.
    if (!file.is_open()) return false;
  } else if (!ask_eps_file(s, file)) {
    return false;
  }
  write_eps_header(file.stream(), kind);
  return true;
}

std::string_view data_file_extension(std::string_view name) {
  const std::string_view text = trimmed(name);
  const std::size_t dot = text.find_last_of('.');
  // A '/' after the last point means the point belongs to a directory name. For example,
  // "run.1/plot" has no extension, while "a.hkl" gives "hkl".
  if (dot == std::string_view::npos || text.find('/', dot) != std::string_view::npos) return {};
  const std::string_view ext = text.substr(dot + 1);
  for (std::string_view known : kDataExtensions) {
    if (same_letters(ext, known)) return ext;
  }
  return {};
}

std::string eps_width(double width) { return number(width) + " W"; }

// No range check is made here; the number has to name a colour that the kind's set defines.
std::string eps_colour(int colour) { return "C" + std::to_string(colour); }

std::string eps_line(double x1, double y1, double x2, double y2) {
  // For example, eps_line(10, 20, 30, 40) gives "  10.00  20.00  30.00  40.00 L".
  return point(x1, y1) + point(x2, y2) + " L";
}

std::string eps_text(std::string_view text, double x, double y) {
  // The text goes between the brackets unchanged, so free text must pass through eps_literal
  // first.
  return "(" + std::string(text) + ")" + point(x, y) + " T";
}

std::string eps_centred(std::string_view text, double size, double x, double y) {
  return "(" + std::string(text) + ") " + number(size) + point(x, y) + " P";
}

std::string eps_centred_bold(std::string_view text, double size, double x, double y) {
  return "(" + std::string(text) + ") " + number(size) + point(x, y) + " B";
}

std::string eps_disc(int colour, double x, double y, double radius) {
  // For example, eps_disc(3, 100, 200, 1.5) gives "C3 100.00 200.00   1.50 F". C3 runs before the
  // coordinates are read, then F draws the circle in that colour.
  return "C" + fmt_i(colour, 1) + point(x, y) + fmt_f(radius, 7, 2) + " F";
}

std::string eps_arrow(double head_at, double head_size, double x1, double y1, double x2, double y2) {
  return number(head_at) + " " + number(head_size) + point(x1, y1) + point(x2, y2) + " A";
}

std::string eps_literal(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (char c : text) {
    // For example, a(b)\c becomes a\(b\)\\c. An octal escape such as \305 would come out doubled,
    // which is why such texts bypass this function.
    if (c == '\\' || c == '(' || c == ')') safe += '\\';
    safe += c;
  }
  return safe;
}

// The restore undoes the "/XSave save def" that ended the header.
void end_eps(std::ostream& out) { out << "showpage XSave restore\n%%Trailer\n%%EOF\n"; }

}  // namespace tarvo
