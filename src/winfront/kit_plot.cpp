#include "winfront/kit_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tarvo {

namespace {

using Rgb = std::array<int, 3>;

// Colours 0 to 10 of the reciprocal-space layers, then colours 2 to 8 of
// every other kind, which replace the layers' ones.
constexpr Rgb kLayerPalette[11] = {
    {0, 0, 0},       {170, 0, 0},     {255, 0, 0},     {0, 255, 255},   {0, 0, 170},    {0, 85, 255},
    {0, 170, 255},   {85, 255, 170},  {170, 255, 85},  {255, 255, 0},   {255, 255, 255},
};
constexpr Rgb kOtherPalette[7] = {
    {0, 255, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 0}, {255, 0, 0}, {170, 170, 170}, {255, 255, 255},
};
// Colour 11, the circle of the self-rotation plot, olive as on X11.
constexpr Rgb kColour11 = {170, 170, 0};

// The kit's text colours of plot labels.
constexpr int kOpenTextColour = 9;
constexpr int kLabelColour = 12;
constexpr int kNoBackground = -1;

int nint(double x) { return static_cast<int>(std::lround(x)); }

int translate_key(int key) {
  switch (key) {
    case kit_key::escape: return kKeyEnter;
    case kit_key::up: return kKeyUp;
    case kit_key::down: return kKeyDown;
    case kit_key::right: return kKeyRight;
    case kit_key::left: return kKeyLeft;
    default: return key;
  }
}

}  // namespace

std::string_view plot_title(PlotKind kind) {
  switch (kind) {
    case PlotKind::patterson: return "TARVO Patterson section";
    case PlotKind::powder: return "TARVO Powder simulation";
    case PlotKind::statistics: return "TARVO Data statistics";
    default: return "TARVO reciprocal space";
  }
}

void KitPlot::read_size() {
  const PixelSize s = kit_.window_size();
  if (s.width > 0 && s.height > 0) size_ = {s.width, s.height};
}

void KitPlot::apply_text_style(int colour, int background) {
  kit_.text_style({4, 0, nint(80000.0 / size_.width), nint(160000.0 / size_.height), 0, 0, 0, colour, background});
}

KitPlot::Event KitPlot::take(const KitMessage& m) {
  if (m.window == kConsoleWindow) {
    // A key for the console is kept for its next question.
    console_.take_message(m);
    kit_.select_window(kConsoleWindow);
    console_.wcpage();
    kit_.select_window(window_);
    return Event::console;
  }
  if (m.window != window_) return Event::none;  // a window closed before
  switch (m.type) {
    case KitMessageType::key_press:
      return Event::key;
    case KitMessageType::resized:
    case KitMessageType::exposed:
      kit_.select_window(window_);
      read_size();
      return Event::resized;
    case KitMessageType::close_request:
      return Event::closed;
    default:
      return Event::none;
  }
}

void KitPlot::take_pending_quietly() {
  KitMessage m;
  while (kit_.peek_message(m)) take(m);
}

bool KitPlot::open(PlotKind kind, PlotSize& size) {
  if (window_ != 0) close();
  const PixelSize screen = kit_.screen_size();
  WindowStyle style;
  style.flags = 7;
  style.title = std::string(plot_title(kind));
  style.width = std::min(screen.width, size_.width);
  style.height = std::min(screen.height, size_.height);
  apply_text_style(kOpenTextColour, 0);
  kit_.define_colour(0, 0, 0, 0);
  window_ = kit_.open_child(style);
  close_requested_ = false;
  kit_.select_window(window_);
  read_size();
  apply_text_style(kOpenTextColour, 0);
  for (int n = 0; n < 11; ++n) {
    const Rgb& c = kLayerPalette[n];
    kit_.define_colour(16 * n, c[0], c[1], c[2]);
  }
  if (kind != PlotKind::layers) {
    for (int n = 2; n <= 8; ++n) {
      const Rgb& c = kOtherPalette[n - 2];
      kit_.define_colour(16 * n, c[0], c[1], c[2]);
    }
  }
  kit_.define_colour(16 * 11, kColour11[0], kColour11[1], kColour11[2]);
  // A close request or Ctrl-C before anything is drawn is not the user's
  // answer to this plot.
  take_pending_quietly();
  close_requested_ = false;
  kit_.select_window(window_);
  size = size_;
  return true;
}

void KitPlot::close() {
  if (window_ == 0) return;
  kit_.close_child(window_);
  window_ = 0;
  close_requested_ = false;
  // The console is drawn again in full at its next output.
  console_.spoil();
  kit_.select_window(kConsoleWindow);
}

void KitPlot::clear(int) {
  if (window_ == 0) return;
  // A close request now is kept for the next flush or key wait: the plot
  // is being drawn and asks for it there.
  KitMessage m;
  while (kit_.peek_message(m)) {
    if (take(m) == Event::closed) close_requested_ = true;
  }
  kit_.select_window(window_);
  apply_text_style(kLabelColour, 0);
  kit_.clear_window(0);
}

void KitPlot::colour(int colour) {
  // The kit's palette has entries 0 to 255.
  if (window_ == 0 || colour < 0 || colour > 15) return;
  kit_.select_window(window_);
  kit_.graphics_colour(16 * colour);
}

void KitPlot::line(int x1, int y1, int x2, int y2) {
  if (window_ == 0) return;
  kit_.select_window(window_);
  const double w = size_.width, h = size_.height;
  kit_.move_to(x1 / w, 1.0 - y1 / h);
  kit_.line_to(x2 / w, 1.0 - y2 / h);
}

void KitPlot::text(int line, std::string_view text) {
  if (window_ == 0) return;
  kit_.select_window(window_);
  apply_text_style(kLabelColour, kNoBackground);
  const TextMetrics m = kit_.text_metrics();
  const double cw = m.char_width, ch = m.char_height;
  const double r = static_cast<double>(text.size());
  const double x = line <= 0 ? 10000.0 - cw * (r + 0.5) : 30000.0 / size_.width;
  const int t = std::abs(line);
  // Lines from 900 count up from the bottom line, 999, which sits half a
  // character above the lower edge.
  const double y = t < 900 ? t * ch : 10000.0 - ch * (999.5 - t);
  kit_.draw_text(nint(x), nint(y), text);
}

void KitPlot::text_at(int x, int y, std::string_view text) {
  if (window_ == 0) return;
  kit_.select_window(window_);
  apply_text_style(kLabelColour, kNoBackground);
  const TextMetrics m = kit_.text_metrics();
  const double r = static_cast<double>(text.size());
  kit_.draw_text(nint(10000.0 * x / size_.width - 0.5 * m.char_width * r),
                 nint(10000.0 * y / size_.height + 0.5 * m.char_height), text);
}

int KitPlot::flush(PlotSize& size) {
  if (window_ == 0 || close_requested_) return kPlotClosed;
  int status = 0;
  KitMessage m;
  while (kit_.peek_message(m)) {
    const Event e = take(m);
    if ((e == Event::key && m.key == kit_key::ctrl_c) || e == Event::closed) {
      close_requested_ = e == Event::closed;
      status = kPlotClosed;
      break;
    }
    if (e == Event::resized) {
      status = kPlotResized;
      size = size_;
    }
  }
  kit_.select_window(window_);
  return status;
}

int KitPlot::wait_key(PlotSize& size) {
  if (window_ == 0 || close_requested_) return kPlotClosed;
  int key = 0;
  bool waited = false;
  KitMessage m;
  for (;;) {
    bool got = kit_.peek_message(m);
    if (!got && key == 0 && !waited) {
      // Nothing happened: wait a little for the user before saying so.
      got = kit_.wait_message(m, kKeyWaitMilliseconds);
      waited = true;
    }
    if (!got) break;
    const Event e = take(m);
    if (e == Event::key) {
      key = translate_key(m.key);
      break;
    }
    if (e == Event::resized) {
      key = kPlotResized;
      size = size_;
    } else if (e == Event::closed) {
      close_requested_ = true;
      key = kPlotClosed;
      break;
    }
  }
  kit_.select_window(window_);
  return key;
}

}  // namespace tarvo
