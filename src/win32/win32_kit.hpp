// The GUI kit of the window front end over Win32: the console window and
// the plot windows are top-level windows, a plot window owned by the
// console (it stays above it and goes with it). Win32 stays inside
// win32_kit.cpp; this header does not bring windows.h in.
//
// Text and lines are drawn with GDI straight into the windows, which keep
// no copy: a window uncovered reports an exposure, and the program draws
// again, as over Xlib. The console window has a status line of the kit's
// own below the drawing area; the sizes the kit reports are those of the
// drawing area, in pixels of a screen of 96 dots per inch: on a screen set
// to 150 % or 200 % the windows have that many more pixels, and the text
// drawn in them as many more to a character.
#pragma once

#include <array>
#include <memory>

#include "winfront/gui_kit.hpp"

namespace tarvo {

class Win32Kit final : public GuiKit {
 public:
  // The text colours as 0xRRGGBB: 9 error, 11 prompt, 12 text, 15 on 5 labels.
  static constexpr std::array<unsigned long, 16> kTextColours = {
      0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x00AAAA, 0x0000AA, 0xAA00AA, 0xAAAAAA,
      0x555555, 0xFF5555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
  };

  Win32Kit();
  ~Win32Kit() override;
  Win32Kit(const Win32Kit&) = delete;
  Win32Kit& operator=(const Win32Kit&) = delete;

  void initialise() override;
  void switch_messages(KitMessageType type, bool on) override;
  PixelSize screen_size() override;
  PixelSize window_size() override;
  int colour_count() override;
  void open_window(const WindowStyle& style) override;
  int open_child(const WindowStyle& style) override;
  void close_child(int window) override;
  void close_all() override;
  void select_window(int window) override;
  void clear_window(int colour) override;
  void status_text(int field, std::string_view text) override;
  void text_style(const TextStyle& style) override;
  TextMetrics text_metrics() override;
  void draw_text(int x, int y, std::string_view text) override;
  bool peek_message(KitMessage& message) override;
  bool wait_message(KitMessage& message, int milliseconds = kForever) override;
  void define_colour(int index, int red, int green, int blue) override;
  void graphics_colour(int index) override;
  void move_to(double x, double y) override;
  void line_to(double x, double y) override;
  // A message box of the system's, owned by the console window.
  void alert(std::string_view title, std::string_view text) override;

  // What the program does when the user logs off or Windows shuts down
  // while it runs: the session's end reaches a window procedure, from which
  // nothing can unwind to main, so `end` does there what ending the run
  // would (no allocation needed), and the process then ends with status 0.
  void on_session_end(void (*end)()) { session_end_ = end; }
  // The session's end as the window procedure takes it: `end`, then the
  // process's exit.
  [[noreturn]] void end_session();

  struct State;

 private:
  std::unique_ptr<State> s_;
  void (*session_end_)() = nullptr;
};

}  // namespace tarvo
