#include "core/file_path.hpp"

#include <string>

#include "core/utf8.hpp"

#if defined(_WIN32)
// GetFileAttributesW, for a path of any length; the window part of the
// Windows API stays in src/win32/.
#include <fileapi.h>
#endif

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

std::string path_end(std::string_view path, std::size_t characters) {
  const std::size_t count = character_count(path);
  if (count <= characters) return std::string(path);
  const std::size_t kept = characters > 3 ? characters - 3 : 0;
  return "..." + std::string(path.substr(bytes_of_characters(path, count - kept)));
}

#if defined(_WIN32)
namespace {

// The form of an absolute path that the wide-character calls take at any
// length: \\?\ before a drive path, \\?\UNC\ in place of a share's \\.
std::wstring any_length_form(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.starts_with(L"\\\\?\\")) return path;
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

}  // namespace
#endif

std::optional<std::size_t> path_too_long_for_windows(std::string_view name) {
#if defined(_WIN32)
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(file_path(name), error);
  if (error) return std::nullopt;
  const std::size_t length = whole.wstring().size();
  if (length <= kWindowsLongestPath) return std::nullopt;
  // Windows tells of a path too long only that the file or its folder does
  // not exist, and that may be so: asked in the form that takes any length,
  // a folder that is there leaves the length as the cause.
  const DWORD folder = GetFileAttributesW(any_length_form(whole.parent_path().wstring()).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  return length;
#else
  (void)name;
  return std::nullopt;
#endif
}

}  // namespace tarvo
