#include "console/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <array>

#include "core/fixed_text.hpp"

namespace tarvo {

namespace {
constexpr std::array<std::string_view, 14> kKnownExtensions = {
    "hkl", "raw", "HKL", "sca", "ins", "res", "cif", "fcf", "fco", "muf", "mui", "pdb", "ent", "_rf"};
}  // namespace

std::string fnam(std::string_view name, std::string_view ext) {
  const std::size_t h = static_cast<std::size_t>(lens(name));
  std::string_view text = name.substr(0, h);
  if (h >= 5 && text[h - 4] == '.') {
    for (std::string_view known : kKnownExtensions) {
      if (text.substr(h - 3) == known) return std::string(text);
    }
  }
  if (h >= 4 && text.substr(h - 3) == ".mu") return std::string(text);
  return std::string(text) + "." + std::string(trimmed(ext));
}

int openr(std::ifstream& file, std::string_view name, std::string_view ext) {
  // The name is used whole: cut to a field, a long name would give several
  // files one name.
  const std::string path = fnam(name, ext);
  if (lens(name) == 0) return kOpenBlankName;
  if (file.is_open()) file.close();
  file.clear();
  file.open(path, std::ios::in | std::ios::binary);
  return file.is_open() ? kOpenOk : kOpenFailed;
}

int openw(OutputFile& file, std::string_view name, std::string_view ext) {
  const std::string path = fnam(name, ext);
  if (lens(name) == 0) return kOpenBlankName;
  file.close();
  std::string temp = path + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return kOpenFailed;
  ::close(fd);
  file.out_.clear();
  file.out_.open(temp, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.out_.is_open()) {
    ::unlink(temp.c_str());
    return kOpenFailed;
  }
  file.path_ = path;
  file.temp_ = temp;
  return kOpenOk;
}

bool OutputFile::finish() {
  if (!out_.is_open()) return written_;
  out_.flush();
  const bool good = out_.good();
  out_.close();
  if (!good || out_.fail()) {
    ::unlink(temp_.c_str());
    return false;
  }
  written_ = true;
  return true;
}

bool OutputFile::place() {
  if (!written_) return false;
  written_ = false;
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp_.c_str(), 0666 & ~mask);
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    return false;
  }
  return true;
}

bool OutputFile::close() {
  if (!out_.is_open() && !written_) return false;
  return finish() && place();
}

void OutputFile::abandon() {
  if (!out_.is_open() && !written_) return;
  out_.close();
  written_ = false;
  ::unlink(temp_.c_str());
}

}  // namespace tarvo
