#include "console/files.hpp"

#include <unistd.h>

#include <array>

#include "core/fixed_text.hpp"

namespace tarvo {

namespace {
constexpr std::array<std::string_view, 14> kKnownExtensions = {
    "hkl", "raw", "HKL", "sca", "ins", "res", "cif", "fcf", "fco", "muf", "mui", "pdb", "ent", "_rf"};

// File names are handled in a 100-character field.
std::string work_name(std::string_view name, std::string_view ext) {
  std::string full = fnam(name.substr(0, 100), ext);
  if (full.size() > 100) full.resize(100);
  full.resize(static_cast<std::size_t>(lens(full)));
  return full;
}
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
  const std::string path = work_name(name, ext);
  if (lens(name) == 0 || path.empty()) return kOpenBlankName;
  if (file.is_open()) file.close();
  file.clear();
  file.open(path, std::ios::in | std::ios::binary);
  return file.is_open() ? kOpenOk : kOpenFailed;
}

int openw(std::ofstream& file, std::string_view name, std::string_view ext) {
  const std::string path = work_name(name, ext);
  if (lens(name) == 0 || path.empty()) return kOpenBlankName;
  if (file.is_open()) file.close();
  file.clear();
  ::unlink(path.c_str());
  file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  return file.is_open() ? kOpenOk : kOpenFailed;
}

}  // namespace tarvo
