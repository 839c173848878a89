// What the window front end needs of a GUI kit: a console window the program
// draws its own text in, plot windows beside it, and the messages (keys,
// resizes, exposures, close requests) of both. The console emulation, the
// plot windows and the start-up are written against this interface only, so
// that they run over the Xlib kit here, over an in-memory kit in the tests,
// and over any other kit through an adapter of one call per operation.
//
// Units:
// - window units: 0 to 10000 across and 0 to 10000 down a window, whatever
//   its size in pixels; text is placed at the bottom-left corner of its
//   character cell;
// - graphics units: 0 to 1 across, 0 at the bottom and 1 at the top;
// - pixels for the screen and window sizes.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The console window's number; the plot windows get theirs from open_child.
inline constexpr int kConsoleWindow = 0;

// Message types, as the kit numbers them.
enum class KitMessageType {
  none = 0,
  key_press = 1,
  resized = 7,        // the window has a new size
  exposed = 8,        // (part of) the window must be drawn again
  close_request = 9,  // the user asked to close the window
};

// Key codes the kit gives besides the characters (32 to 126) and control
// characters (1 to 31, 127) of the keys. A character beyond ASCII comes as
// `unicode` plus its code point (é, U+00E9, as unicode + 0xE9), clear of
// every other code.
namespace kit_key {
inline constexpr int unicode = 0x1000000;
inline constexpr int ctrl_b = 2;
inline constexpr int ctrl_c = 3;
inline constexpr int backspace = 8;
inline constexpr int enter = 13;
inline constexpr int escape = 27;
inline constexpr int del = 127;
inline constexpr int up = 258;
inline constexpr int down = 259;
inline constexpr int right = 260;
inline constexpr int left = 261;
inline constexpr int page_up = 262;
inline constexpr int page_down = 263;
}  // namespace kit_key

struct KitMessage {
  KitMessageType type = KitMessageType::none;
  int window = kConsoleWindow;  // the window the message belongs to
  int key = 0;                  // the key code of a key press
};

// What a window opens with: style flags and the extra value are the kit's
// own; position and size in pixels.
struct WindowStyle {
  int flags = 0;
  int x = 0, y = 0;
  int width = 0, height = 0;
  std::string title;
  int extra = 0;
};

// The text attributes: the kit's font number and its further values, the
// character size in window units, and the kit's text colours (a background
// of -1 draws the text alone, over what is there).
struct TextStyle {
  int font = 0;
  int value1 = 0;
  int char_width = 0, char_height = 0;
  int value2 = 0, value3 = 0, value4 = 0;
  int colour = 0;
  int background = 0;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The character cell of the current text attributes, in window units.
struct TextMetrics {
  int char_width = 0;
  int char_height = 0;
};

class GuiKit {
 public:
  // Waits with no time limit.
  static constexpr int kForever = -1;

  virtual ~GuiKit() = default;

  // Set-up, before any window opens.
  virtual void initialise() = 0;
  // Whether messages of a type are reported at all.
  virtual void switch_messages(KitMessageType type, bool on) = 0;

  virtual PixelSize screen_size() = 0;
  // The size of the selected window.
  virtual PixelSize window_size() = 0;
  virtual int colour_count() = 0;

  // The console window; it becomes the selected window.
  virtual void open_window(const WindowStyle& style) = 0;
  // A plot window beside the console; gives its number.
  virtual int open_child(const WindowStyle& style) = 0;
  virtual void close_child(int window) = 0;
  virtual void close_all() = 0;
  virtual void select_window(int window) = 0;

  // Clears the selected window to one of the kit's text colours.
  virtual void clear_window(int colour) = 0;
  virtual void status_text(int field, std::string_view text) = 0;

  virtual void text_style(const TextStyle& style) = 0;
  virtual TextMetrics text_metrics() = 0;
  // Text with the bottom-left corner of its first cell at (x, y), window units.
  virtual void draw_text(int x, int y, std::string_view text) = 0;

  // The next message without waiting; false when none is pending.
  virtual bool peek_message(KitMessage& message) = 0;
  // The next message, waiting for it at most `milliseconds` (kForever: no
  // limit); false when none came in that time.
  virtual bool wait_message(KitMessage& message, int milliseconds = kForever) = 0;

  // Graphics palette entries 0 to 255, red, green and blue from 0 to 255.
  virtual void define_colour(int index, int red, int green, int blue) = 0;
  // The palette entry lines are drawn in.
  virtual void graphics_colour(int index) = 0;
  virtual void move_to(double x, double y) = 0;
  virtual void line_to(double x, double y) = 0;

  // A message the user must see even when the windows are about to close
  // (an error that ends the run), in a box of the kit's own above the
  // console; returns once the user has taken note of it. Text in UTF-8;
  // "\n" breaks a line.
  virtual void alert(std::string_view title, std::string_view text) = 0;
};

}  // namespace tarvo
