// The pen a plot is drawn with. Each plot has one drawing routine that says
// what is drawn and in which stages; a pen for the plot window and a pen for
// the PostScript page say how (window pixels or page records). A plot's own
// pen interface derives from PlotPen and adds its drawing steps.
#pragma once

namespace tarvo {

// What a stage of the drawing ends with: the window may ask for the whole
// plot again (resized or uncovered) or have been closed meanwhile.
enum class Drawn { complete, again, closed };

class PlotPen {
 public:
  virtual ~PlotPen() = default;
  // Ends a stage of a plot drawn in stages: the window shows what was drawn
  // and reports what happened meanwhile; a page is always complete.
  virtual Drawn flush() { return Drawn::complete; }
};

}  // namespace tarvo
