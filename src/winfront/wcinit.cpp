/*
 * Starts the window console at the beginning of a run. It stores the four colour sequences in the
 * session's display settings, initialises the kit and turns on only key, resize, expose and close
 * messages, then opens, clears and paints the console window. After that it takes the start date
 * and time from the given clock and writes the title box and a size report through the session's
 * output. The window must be open before its size and character height are read for the report.
 */
#include "winfront/wcinit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/dialogue.hpp"
#include "core/fixed_text.hpp"
#include "core/format.hpp"

namespace tarvo {

namespace {

// The console colours and what the window console makes of them: prompt
// (digit 2), label (7), error (1), text (6).
const std::string kPrompt = std::string(1, kEsc) + "[32;40m";
const std::string kLabel = std::string(1, kEsc) + "[37;44m";
const std::string kError = std::string(1, kEsc) + "[31;40m";
const std::string kText = std::string(1, kEsc) + "[36;40m";

int nint(double x) { return static_cast<int>(std::lround(x)); }

void put(Session& s, const std::string& text) { putstr(s, text); }

// A line of the size report: at most 79 characters, up to the last non-blank.
std::string report_line(const std::string& text) { return std::string(trimmed(fmt_a(text, 79))); }

// I7, or the whole number where seven places cannot hold it (a true-colour
// display has millions of colours).
std::string colour_count_field(int n) {
  // A field too narrow for the number comes back holding '*'; then the plain number follows one
  // blank, e.g. 16777216 colours gives " 16777216".
  const std::string field = fmt_i(n, 7);
  return field.find('*') == std::string::npos ? field : " " + std::to_string(n);
}

}  // namespace

std::tm system_local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

std::string start_date_text(const std::tm& t) {
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Clamping keeps a bad month from reading past the 36-character name table; tm_mon 4 starts at
  // offset 12, "May".
  const int month = std::clamp(t.tm_mon, 0, 11);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%.3s-%04d", t.tm_mday, kMonths + 3 * month, t.tm_year + 1900);
  return fmt_a(text, 11);
}

std::string start_time_text(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return fmt_a(text, 11);
}

WindowStyle console_window_style(PixelSize screen) {
  WindowStyle style;
  style.flags = 103;
  // The window sits against the right edge: on a 1024-pixel screen, x = 1024 - 646 = 378 and width
  // 640; 101 pixels of height are left free below.
  style.x = std::max(0, screen.width - 646);
  style.y = 0;
  style.width = std::min(screen.width, 640);
  style.height = screen.height - 101;
  style.title = "TARVO Version 2019/1 for Windows";
  style.extra = 64;
  return style;
}

void wcinit(Session& s, WindowConsole& console, const LocalClock& clock) {
  GuiKit& kit = console.kit();
  s.disp.colour_prompt = kPrompt;
  s.disp.colour_label = kLabel;
  s.disp.colour_error = kError;
  s.disp.colour_text = kText;

  kit.initialise();
  for (const KitMessageType type : {KitMessageType::key_press, KitMessageType::resized, KitMessageType::exposed,
                                    KitMessageType::close_request}) {
    kit.switch_messages(type, true);
  }
  // Each other type number listed is switched off, so only the four types above reach the console.
  for (const int other : {2, 3, 4, 5, 6, 10, 12}) kit.switch_messages(static_cast<KitMessageType>(other), false);
  const PixelSize screen = kit.screen_size();
  kit.open_window(console_window_style(screen));
  kit.clear_window(0);
  kit.status_text(1, "PgUp/PgDn scrolls text;   only graphics window may be resized");
  // A close request or Ctrl-B/Ctrl-C already pending ends the run here; other console keys are
  // kept as typed ahead.
  console.take_messages();
  console.spoil();
  console.wcpage();
  put(s, std::string(1, kEsc) + "[1m" + kPrompt);

  const std::tm now = clock();
  s.run.start_date = start_date_text(now);
  s.run.start_time = start_time_text(now);

  const std::string cr(1, s.disp.cr), lf(1, s.disp.lf);
  const std::string rule = " " + std::string(72, '+');
  put(s, lf + rule + cr + lf);
  put(s, " +  TARVO - Reciprocal space exploration  - Version 2019/1 for Windows  +" + cr);
  put(s, lf + rule + cr);
  put(s, kText + cr);

  const PixelSize window = kit.window_size();
  const int char_height = console.char_height();
  put(s, lf + lf + report_line(" Screen size:" + fmt_i(screen.width, 5) + " x" + fmt_i(screen.height, 5)) + cr + lf);
  put(s, report_line(" Window size:" + fmt_i(window.width, 5) + " x" + fmt_i(window.height, 5)) + cr + lf);
  // Pixels from window units: a 640-pixel-wide window gives 640 * 125 / 10000 = 8 pixels across.
  put(s, report_line(" Font size:  " + fmt_i(nint(window.width * 125 / 10000.0), 5) + " x" +
                     fmt_i(nint(window.height * char_height / 10000.0), 5) + "  (" + fmt_i(125, 5) + " x" +
                     fmt_i(char_height, 5) + " )") +
             cr + lf);
  put(s, report_line(" Number of colors:" + colour_count_field(kit.colour_count())) + cr);
}

}  // namespace tarvo
