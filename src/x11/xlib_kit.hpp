// The GUI kit of the window front end over Xlib: the console window and the
// plot windows are top-level windows of one display connection, a plot
// window marked as belonging to the console. Xlib stays inside xlib_kit.cpp.
//
// The kit's text colours 0 to 15 are fixed (kTextColours); the graphics
// palette, entries 0 to 255, is what define_colour sets. Windows are not
// backed: an exposure is reported, and the program draws again.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winfront/gui_kit.hpp"

namespace tarvo {

class XlibKit final : public GuiKit {
 public:
  // The text colours as 0xRRGGBB: 9 error, 11 prompt, 12 text, 15 on 5 labels.
  static constexpr std::array<unsigned long, 16> kTextColours = {
      0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x00AAAA, 0x0000AA, 0xAA00AA, 0xAAAAAA,
      0x555555, 0xFF5555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
  };

  // Connects to the display named by DISPLAY; `fonts` are tried in order,
  // then the server's default font.
  explicit XlibKit(std::vector<std::string> fonts = {"8x16", "9x15", "fixed"});
  ~XlibKit() override;
  XlibKit(const XlibKit&) = delete;
  XlibKit& operator=(const XlibKit&) = delete;

  // False when no display could be opened: nothing else may be called.
  bool connected() const;
  // Sends everything drawn and waits until the server has done it.
  void sync();
  // The X window of a kit window, 0 when there is none (for tests).
  unsigned long x_window(int window) const;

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
  // A stop signal caught by catch_stop_signals (stop_signals.hpp) is the
  // console's close request, which ends the run: the file being written is
  // dropped, every window closed, the listing kept, exit status 0. A wait is
  // woken by it at once.
  bool peek_message(KitMessage& message) override;
  bool wait_message(KitMessage& message, int milliseconds = kForever) override;
  void define_colour(int index, int red, int green, int blue) override;
  void graphics_colour(int index) override;
  void move_to(double x, double y) override;
  void line_to(double x, double y) override;
  // A window of its own above the console, the text in the error colour,
  // until a key or a click in it, or its close.
  void alert(std::string_view title, std::string_view text) override;
  // The line at the foot of an alert.
  static constexpr const char* kAlertFoot = "A key or a click closes this message.";

 private:
  struct Connection;
  std::unique_ptr<Connection> c_;
};

}  // namespace tarvo
