// The listing file name.tvo: the record of a run's results. It stays open for
// the whole run and is closed (and so kept) when the session ends, however the
// run ends. Text written before the file exists (a run started without data)
// is held and written when it opens.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarvo {

class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() { close(); }

  // Creates (or replaces) the file; false when it cannot be created.
  bool open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }
  void close();

  // Appends text as it stands; the caller writes the line ends.
  void write(std::string_view text);
  // Appends text and a line end.
  void line(std::string_view text = {}) {
    write(text);
    write("\n");
  }

 private:
  std::FILE* file_ = nullptr;
  std::string pending_;
};

}  // namespace tarvo
