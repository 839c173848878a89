// Encapsulated PostScript copies of the plots: the file-name dialogue and the
// header (`outpst`), and the records a plot body writes with the header's
// procedures.
//
// A copy is one page in PostScript points, y upwards, inside the bounding box
// 10 10 590 780. The header ends with "/XSave save def"; the plot then writes
// its body and closes the page with end_eps.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "console/files.hpp"
#include "core/session.hpp"

namespace tarvo {

// The kind of plot a copy holds: it names the title and chooses the colour set
// (layers have their own, with the filled circle F; Patterson sections add
// the arrow A).
enum class EpsKind {
  layer = 1,          // reciprocal-space layer
  patterson = 2,      // Patterson section
  powder = 3,         // powder diagram simulation
  self_rotation = 4,  // self-rotation function
  statistics = 5,     // statistics against resolution
};

// Writes the header comments, the prolog and the set-up, up to and including
// the page's "/XSave save def".
void write_eps_header(std::ostream& out, EpsKind kind);

// Asks for the file name, opens it with the default extension "eps" and
// writes the header. False when the user gave no name: then no file exists
// and the plot writes no copy. A name that cannot be created, or one that
// would replace a data file, is refused and asked again. For statistics the
// caller has opened `file` itself and nothing is asked.
bool outpst(Session& s, OutputFile& file, EpsKind kind);

// The extension (after the last point) when it is one the program reads or
// writes data, models, CIF items or listings with, compared without regard to
// case; empty otherwise. A plot may not be written under such a name: the
// name completion keeps most of them, and the plot would replace the data.
std::string_view data_file_extension(std::string_view name);

// The records of a body, each without its line end. Coordinates are written
// F7.2, widths and sizes in their shortest form.
//
// Line width: "0.5 W".
std::string eps_width(double width);
// Colour of what follows, from the kind's set: "C6".
std::string eps_colour(int colour);
// A line between two points: (4F7.2, " L").
std::string eps_line(double x1, double y1, double x2, double y2);
// Times-Roman text of size 18 with its baseline starting at a point:
// "(text) x y T".
std::string eps_text(std::string_view text, double x, double y);
// Text centred on a point at a size, in the Latin-1 font or in bold:
// "(text) size x y P" and "... B".
std::string eps_centred(std::string_view text, double size, double x, double y);
std::string eps_centred_bold(std::string_view text, double size, double x, double y);
// A filled circle in a colour (layer plots): ("C", I1, 3F7.2, " F").
std::string eps_disc(int colour, double x, double y, double radius);
// An arrow from (x1, y1) to (x2, y2) with its head at the fraction `head_at`
// of the way and `head_size` points long (Patterson sections): "1 10 ... A".
std::string eps_arrow(double head_at, double head_size, double x1, double y1, double x2, double y2);
// Free text (a title the user typed, a dataset label) made safe inside a
// PostScript string: backslashes and brackets are escaped. Texts that carry
// deliberate octal escapes such as "\305" are passed as they are instead.
std::string eps_literal(std::string_view text);

// Ends the page and the file: "showpage XSave restore", "%%Trailer", "%%EOF".
void end_eps(std::ostream& out);

}  // namespace tarvo
