/*
 * Writes the lattice-exceptions table held in s.sabs, a heading and four rows, to the console as
 * one raw write or to the listing line by line.
 */
#include "lattice/lattice_exceptions_menu.hpp"

#include <string>

#include "console/dialogue.hpp"
#include "core/absence_tests.hpp"

namespace tarvo {

void show_lattice_exceptions(Session& s) {
  const std::string nl = crlf(s);
  // The false flag asks for the console form of the lines.
  const auto lines = lattice_exception_lines(s.sabs, false);
  std::string text = s.disp.colour_text + nl + nl + lines[0] + nl + nl;
  for (int i = 1; i < 5; ++i) text += lines[i] + nl;
  putraw(s, text);
}

void list_lattice_exceptions(Session& s) {
  const auto lines = lattice_exception_lines(s.sabs, true);
  s.listing.line();
  s.listing.line(lines[0]);
  s.listing.line();
  for (int i = 1; i < 5; ++i) s.listing.line(lines[i]);
  s.listing.line();
}

}  // namespace tarvo
