// What a front end supplies to the dialogue: writing text, reading one answer
// line. Everything else of the dialogue (prompts, warnings, the option prompt,
// clearing the screen, ending the run) is built on these two in dialogue.hpp,
// so the terminal, the tests and the Windows console differ only here. Long
// work the dialogue starts is given the console as its KeepAlive: a console
// in a window of its own takes its messages there.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/keep_alive.hpp"

namespace tarvo {

class Console : public KeepAlive {
 public:
  ~Console() override = default;
  // Writes the bytes as they are, without adding a line end.
  virtual void write(std::string_view bytes) = 0;
  // Reads one line without its line end; false at end of input or on error.
  // The whole line, however long: the dialogue judges its length.
  virtual bool read_line(std::string& line) = 0;
  // True for a console that draws its own window: it interprets the escape
  // sequences in front-end mode too, and needs neither the " ?" line before
  // an answer nor the terminal reset at the end.
  virtual bool own_window() const { return false; }
  // True when end of input is not final (a terminal, where the user may go on
  // typing); false when input comes from a file or a pipe.
  virtual bool interactive() const = 0;
  // A note for the person or program running tarvo, outside the dialogue.
  virtual void note(std::string_view) {}
  // Why the dialogue cannot go on (a stop signal, an output nobody reads),
  // or none: the run then ends at its next question, as at the end of input.
  virtual const char* stop_reason() const { return nullptr; }
};

// The process's standard input and output.
class StdioConsole final : public Console {
 public:
  void write(std::string_view bytes) override;
  bool read_line(std::string& line) override;
  bool interactive() const override;
  void note(std::string_view text) override;
  // A stop signal caught by catch_stop_signals (stop_signals.hpp) stops the
  // run at its next question; a read waiting for input is woken at once.
  const char* stop_reason() const override;

 private:
  bool fill();

  std::array<char, 4096> in_{};
  std::size_t in_begin_ = 0, in_end_ = 0;
  bool output_closed_ = false;
  bool input_failed_ = false;
};

// Reads answers from a string and collects what is written: for tests.
class ScriptedConsole final : public Console {
 public:
  explicit ScriptedConsole(std::string answers = {}) : input_(std::move(answers)) {}
  void write(std::string_view bytes) override { output_.append(bytes); }
  bool read_line(std::string& line) override;
  bool interactive() const override { return false; }

  const std::string& output() const { return output_; }
  void clear_output() { output_.clear(); }
  void add_answers(std::string_view more) { input_.append(more); }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::string output_;
};

}  // namespace tarvo
