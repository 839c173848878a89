#include "core/file_path.hpp"

#include <string>

#include "core/utf8.hpp"

namespace tarvo {

std::filesystem::path file_path(std::string_view name) {
#if defined(_WIN32)
  const std::u16string units = to_utf16(name);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
#else
  return std::filesystem::path(std::string(name));
#endif
}

}  // namespace tarvo
