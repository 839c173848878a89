// Opening text files with default extensions.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace tarvo {

// The name unchanged when it ends in a known extension (".hkl", ".raw", ...,
// or ".mu"), else the name without trailing blanks followed by "." and ext.
std::string fnam(std::string_view name, std::string_view ext);

// Open status: 0 success, 1 blank name, 2 the open failed.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenBlankName = 1;
inline constexpr int kOpenFailed = 2;

// A file being written. The text goes to a temporary file in the same folder,
// which replaces the named file only when it is closed after a good write: a
// failed write, or an output named like a file still being read, leaves the
// old file whole.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file still open is closed, and so kept, as the program ends.
  ~OutputFile() { close(); }

  bool is_open() const { return out_.is_open(); }
  std::ofstream& stream() { return out_; }
  const std::string& path() const { return path_; }
  template <typename T>
  OutputFile& operator<<(const T& value) {
    out_ << value;
    return *this;
  }
  // Puts the new file in place; false (and the old file kept) when anything
  // failed.
  bool close();
  // Drops what was written; the old file stays.
  void abandon();
  // close() in two steps, for files that replace their old ones together:
  // finish ends the writing (false, and nothing kept, when it failed) and
  // leaves the new file waiting; place puts it in place of the old one.
  bool finish();
  bool place();

 private:
  friend int openw(OutputFile& file, std::string_view name, std::string_view ext);
  std::ofstream out_;
  std::string path_;
  std::string temp_;
  bool written_ = false;  // finished, waiting to be placed
};

// Opens an existing file for reading.
int openr(std::ifstream& file, std::string_view name, std::string_view ext);
// Opens a new file that replaces any old file of that name when closed.
int openw(OutputFile& file, std::string_view name, std::string_view ext);

}  // namespace tarvo
