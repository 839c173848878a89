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

std::string folder_of(const std::string& path) {
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> path_length_cause(std::string_view name) {
#if defined(_WIN32)
  // MAX_PATH counts the terminating null.
  constexpr std::size_t kLongestPath = 259;
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(file_path(name), error);
  const std::size_t length = error ? name.size() : whole.wstring().size();
  if (length > kLongestPath) {
    return "its path of " + std::to_string(length) + " characters is longer than Windows takes (" +
           std::to_string(kLongestPath) + ")";
  }
#else
  (void)name;
#endif
  return std::nullopt;
}

}  // namespace tarvo
