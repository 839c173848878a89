// Start-up of a run: command line, title, help text, store, first file name,
// listing file.
#pragma once

#include <string>
#include <vector>

#include "core/session.hpp"

namespace tarvo {

struct CommandLine {
  std::string name1;
  std::string name2;  // the instrument file; of several further names the last
  int n = 4;          // store size in millions of reflections
  // The -L argument, as typed, that asked for more than the largest store
  // (n is then the largest); empty when none did.
  std::string too_large;
  // -L arguments, as typed, without a whole number after the letter; each
  // leaves n as it was.
  std::vector<std::string> not_sizes;
};

// -L<n>/-l<n> sets the store size, -t/-T front-end mode, other words are names.
// An -L without a whole number is no name: it is kept for the report.
CommandLine comlin(Session& s, const std::vector<std::string>& args);

// Says what became of -L arguments that could not be taken as they were:
// a size above the largest store, a word that is not a size.
void report_store_size_problems(Session& s, const CommandLine& cl);

// Writes the banner box to the listing file.
void openlp(Listing& listing, std::string_view name, std::string_view time, std::string_view date);

// The whole run; returns only by ProgramEnd. `console_started`: the front end
// has already set the colour sequences and the start time and shown its own
// title (the window console's start-up), so only the help text follows.
void run_program(Session& s, const std::vector<std::string>& args, bool console_started = false);

// The file-name prompt. Returns false when the answer is empty after data have
// been read (the caller goes back to the dataset menu).
bool ask_file_name(Session& s);

// Parses disp.file_stem into stem and extension, checks while no import has
// completed that the listing file can be created (else the run ends), and
// sets the data type letter. Returns false when the name is NONE (no file to
// read).
bool parse_file_name(Session& s);

// Creates the listing file stem.tvo, replacing an old one, with the banner
// and what was held for it; called as the first data file opens, so that a
// name that leads to no data leaves an old listing of that name whole.
void start_listing(Session& s);

// The colour sequences, title box and help text.
void write_title_and_help(Session& s);
// The help text alone.
void write_help(Session& s);

// Upper bound of -L: the store capacity is a signed 32-bit count.
inline constexpr int kMaxStoreMillions = 2147;

}  // namespace tarvo
