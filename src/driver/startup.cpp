#include "driver/startup.hpp"

#include <cctype>
#include <ctime>
#include <new>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "core/format.hpp"
#include "core/free_format.hpp"
#include "core/reflection_formats.hpp"
#include "driver/road.hpp"
#include "winfront/wcinit.hpp"
#include "core/utf8.hpp"

namespace tarvo {

namespace {

void take_start_time(Session& s) {
  const std::tm now = system_local_time();
  s.run.start_date = start_date_text(now);
  s.run.start_time = start_time_text(now);
}

std::string listing_name(const Session& s) { return s.disp.file_stem + ".tvo"; }

[[noreturn]] void cannot_open_listing(Session& s) {
  const Disp& d = s.disp;
  const std::string eol = crlf(s);
  const std::string why = Listing::why_not(listing_name(s));
  // The window console cuts a line after its 80th column: a cause that
  // would pass it (a long path's length, a long folder's name) goes on a
  // line of its own rather than lose its end.
  const std::string line = " ** Cannot open .tvo file - " + why + " **";
  if (character_count(line) <= 80) {
    putraw(s, eol + d.colour_error + line);
  } else {
    putraw(s, eol + d.colour_error + " ** Cannot open .tvo file:" + eol + "    " + why + " **");
  }
  putraw(s, d.colour_prompt + d.lf + eol + " Type <CR> to exit");
  std::string answer;
  getstr(s, 80, answer);
  throw ProgramEnd{0};
}

}  // namespace

CommandLine comlin(Session& s, const std::vector<std::string>& args) {
  CommandLine cl;
  s.gui.frontend_mode = 0;
  bool have_name1 = false;
  std::string size_from;  // the argument the size was taken from
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'l' || arg[1] == 'L')) {
      int n = 0;
      if (read_int(std::string_view(arg).substr(2, 78), n, /*saturate=*/true)) {
        cl.n = n;
        size_from = arg;
      } else {
        // "-Lx", "-L2.5" or a bare "-L" is a store size mistyped far more
        // often than a file name that begins so: it is reported, and the size
        // stays as it was, rather than a file of that name looked for.
        cl.not_sizes.push_back(arg);
      }
      continue;
    }
    if (arg.size() >= 2 && arg[0] == '-' && (arg[1] == 't' || arg[1] == 'T')) {
      s.gui.frontend_mode = 1;
      continue;
    }
    if (!have_name1) {
      cl.name1 = arg;
      have_name1 = true;
    } else {
      cl.name2 = arg;
    }
  }
  if (cl.n <= 0) cl.n = 1;
  // The capacity is a signed 32-bit count of reflections.
  if (cl.n > kMaxStoreMillions) {
    cl.too_large = size_from;
    cl.n = kMaxStoreMillions;
  }
  return cl;
}

void openlp(Listing& listing, std::string_view name, std::string_view time, std::string_view date) {
  const std::string rule(78, '+');
  listing.line();
  listing.line(rule);
  listing.line("+  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +");
  // The box's right edge stays in its column whatever characters the name holds.
  listing.line("+  " + characters_field(name, 37) + " started at " + fmt_a(time, 8) + " on " + fmt_a(date, 11) + "  +");
  listing.line(rule);
  listing.line();
}

void write_title_and_help(Session& s) {
  Disp& d = s.disp;
  d.colour_prompt = std::string(1, kEsc) + "[34;34m";
  d.colour_label = std::string(1, kEsc) + "[30;30m";
  d.colour_error = std::string(1, kEsc) + "[31;31m";
  d.colour_text = std::string(1, kEsc) + "[30;30m";
  const std::string eol = crlf(s);
  const std::string rule = " " + std::string(78, '+');
  putraw(s, eol + d.colour_error + rule + eol + d.colour_prompt +
                " +  TARVO - DATA PREPARATION & RECIPROCAL SPACE EXPLORATION - Version 2019/1  +" + eol +
                d.colour_error + rule + eol);
  write_help(s);
}

void write_help(Session& s) {
  const Disp& d = s.disp;
  const std::string eol = crlf(s);
  struct HelpLine {
    const char* text;
    bool gap;  // an empty line follows
  };
  static const HelpLine kHelp[] = {
      {" When tarvo is started without a filename on the command line, the filename", false},
      {" is prompted for and then the type of data (TAMBRO, SCALEPACK, XDS etc.)", false},
      {" requested. TARVO without a filename is also required to read HKLF3 format", false},
      {" data. To generate ideal data, a TAMBRO .ins or .res file should be input. To", false},
      {" determine the Flack parameter by the Parsons' quotient method, these data are", false},
      {" used to find the space group, then the observed intensities are read in.", true},
      {" Alternatively tarvo may be run using 'tarvo name.xyz' where xyz is hkl (TAMBRO", false},
      {" HKLF4 format), HKL (XDS_ASCII.HKL file), sca (SCALEPACK or HKL2000 format),", false},
      {" res or ins (atoms etc. in TAMBRO format), fco (for a file written by XD), or", false},
      {" fcf for a CIF file written by TAMBROP or from the IUCr or COD servers. If a", false},
      {" fco or fcf file contains both Fo^2 and Fc^2, both datasets are read in: first", false},
      {" Fo^2, then Fc^2, which stays the current dataset. After defining the space", false},
      {" group in the usual way, the Flack x may then be determined by the Parsons'", false},
      {" quotient method.", true},
      {" 'tarvo name' reads a TAMBRO HKLF4 format file name.hkl, then tries to find", false},
      {" name.spin or name.zwp to extract the cell dimensions and their esds.", true},
      {" 'tarvo name1 name2' reads name1.hkl and name2.zwp (or name2.spin).", true},
      {" -Ln on the command line allocates space for 1000000n data (default n=4).", false},
  };
  putraw(s, std::string{d.cr, d.lf, d.lf} + d.colour_text);
  for (const HelpLine& h : kHelp) {
    putraw(s, h.text + eol);
    if (h.gap) putraw(s, std::string(1, d.lf));
  }
}

bool ask_file_name(Session& s) {
  std::string answer;
  putraw(s, s.disp.colour_prompt + s.disp.lf + " Filename (" + (s.run.import_count == 0 ? "<CR> if none;" : "") +
                " .hkl assumed): ");
  const int n = getstr(s, 80, answer);
  if (n == 0) {
    if (s.run.import_count != 0) return false;
    answer = "NONE";
    s.laue.dataset_labels[1] = "NONE";
  }
  s.run.ask_file_type = true;
  answer.erase(0, answer.find_first_not_of(' '));
  s.disp.file_stem = answer;
  return true;
}

bool parse_file_name(Session& s) {
  Disp& d = s.disp;
  std::string stem(trimmed(d.file_stem));
  s.cont.data_file_type = "hkl";
  s.laue.data_type_code = letter_of(DataType::kHklf4);
  if (stem.starts_with("NONE")) return false;

  const std::string_view extension = reflection_file_extension(stem);
  if (!extension.empty()) {
    s.cont.data_file_type = extension;
    stem.resize(stem.size() - 4);
  }
  d.file_stem = stem;

  if (s.run.import_count == 0) {
    if (lens(d.file_stem) == 0) d.file_stem = "NONE";
    // The file is created when the data file opens (start_listing); until
    // then an old listing of that name stays as it is.
    if (!Listing::can_open(listing_name(s))) cannot_open_listing(s);
  }

  s.laue.data_type_code = letter_of(data_type_for_name(d.file_stem, s.cont.data_file_type.text()));
  return true;
}

void start_listing(Session& s) {
  // What a run without data wrote so far follows the banner.
  const std::string held = s.listing.take_held();
  if (!s.listing.open(listing_name(s))) cannot_open_listing(s);
  openlp(s.listing, s.disp.file_stem, s.run.start_time.view(), s.run.start_date.view());
  s.listing.write(held);
  // On the disk before the file is read: a second stop signal during a long
  // read ends the process at once, and the banner must outlive it.
  flush_listing(s);
}

namespace {

// An argument as typed, cut short where it would run past the line.
std::string shown_argument(const std::string& arg) {
  constexpr std::size_t kShown = 40;
  return arg.size() <= kShown ? arg : arg.substr(0, kShown) + "...";
}

}  // namespace

void report_store_size_problems(Session& s, const CommandLine& cl) {
  const std::string eol = crlf(s);
  std::string text;
  for (const std::string& arg : cl.not_sizes) {
    text += eol + " ** " + shown_argument(arg) + " ignored: -L is followed by a whole number n, as in -L8 **";
  }
  if (!cl.too_large.empty()) {
    text += eol + " ** " + shown_argument(cl.too_large) + " is too large: space for " +
            std::to_string(kMaxStoreMillions) + "000000 reflections is the most that can be allocated **";
  } else if (!cl.not_sizes.empty()) {
    text += eol + " ** Space for " + std::to_string(cl.n) + "000000 reflections is allocated **";
  }
  if (!text.empty()) putraw(s, s.disp.colour_error + text + s.disp.colour_text + eol);
}

void run_program(Session& s, const std::vector<std::string>& args, bool console_started) {
  const CommandLine cl = comlin(s, args);
  // The name is used whole: a path with blanks still names one file.
  s.disp.file_stem = std::string(trimmed(cl.name1));
  s.run.second_name = cl.name2;
  if (console_started) {
    write_help(s);
  } else {
    take_start_time(s);
    write_title_and_help(s);
  }
  report_store_size_problems(s, cl);

  // Memory that runs out anywhere, in the store or later (a reader's buffer,
  // an analysis's work space), gets the report of the store, the largest
  // user of memory, whose size the user can change.
  try {
    s.store.allocate(cl.n * 1000000);
    if (lens(cl.name1) == 0) ask_file_name(s);
    if (parse_file_name(s)) import_reflections(s);
    startup_cell_and_lattice(s);
    main_menu(s);
  } catch (const std::bad_alloc&) {
    badmem(s, cl.n);
  }
  final(s);
}

}  // namespace tarvo
