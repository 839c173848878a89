// The listing file name.tvo: the record of a run's results. It stays open for
// the whole run and is closed (and so kept) when the session ends, however the
// run ends. Text written before the file exists (a run started without data)
// is held; the opener takes it with `take_held` and writes it after the
// banner, so that the banner heads the file. A write that fails (a full
// disk, a file-size limit) is remembered, for the dialogue to report once.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo {

class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { close(); }

  // Creates (or replaces) the file; false when it cannot be created.
  bool open(const std::string& path);
  // Whether open(path) would succeed, without touching an old file.
  static bool can_open(const std::string& path);
  // Why a listing of that name cannot be made, for the message: "folder x
  // does not exist", or else "check write permission".
  static std::string why_not(const std::string& path);
  // The text written while no file was open; it is no longer held.
  std::string take_held() { return std::exchange(pending_, {}); }
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  void close();
  // Hands what was written to the system, so that it survives the process.
  void flush();
  // True, once, when a write to the file has failed since it was opened.
  bool failure_to_report();

  // Appends text as it stands; the caller writes the line ends.
  void write(std::string_view text);
  // Appends text and a line end.
  void line(std::string_view text = {}) {
    write(text);
    write("\n");
  }
  // The rule that closes a block of results: an empty line, 79 minus signs
  // and an empty line.
  void rule() { write("\n" + std::string(79, '-') + "\n\n"); }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
  bool reported_ = false;
  std::string pending_;
};

}  // namespace tarvo
