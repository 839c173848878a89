/*
 * Reports mean |E^2 - 1| on the console, framed by line ends, and in the listing between empty
 * lines; only the listing also gets the chiral flag line.
 */
#include "lattice/e_statistics_menu.hpp"

#include <string>

#include "console/dialogue.hpp"
#include "core/format.hpp"

namespace tarvo {

void report_e_statistics(Session& s, float value) {
  const std::string text =
      "Mean |E*E-1| =" + fmt_f(value, 6, 3) + " [expected .968 centrosym and .736 non-centrosym]";
  const std::string nl = crlf(s);
  putraw(s, nl + " " + text + nl);
  s.listing.line();
  s.listing.line(text);
  s.listing.line();
  s.listing.line(s.laue.chiral_flag == 'Y' ? "Chiral flag set" : "Chiral flag NOT set");
}

}  // namespace tarvo
