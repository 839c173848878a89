// A file name as the program keeps it (UTF-8, as typed or given on the
// command line) made a path of the C++ filesystem library. The C library's
// calls take the name as it is: on Linux, and on Windows through the UTF-8
// code page the program's manifest sets. The filesystem library on Windows
// reads a narrow name in a code page of its own instead, so every name it is
// given goes through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

std::filesystem::path file_path(std::string_view name);

// The folder a file of that name stands in: "." for a bare name.
std::string folder_of(const std::string& path);

// A path as a message shows it in at most `characters` characters: whole
// when it fits, else "..." and its last characters, which name the folder
// or file the message is about.
std::string path_end(std::string_view path, std::size_t characters);

// MAX_PATH less its terminating null: the longest path the C library's calls
// take on Windows unless long paths are enabled for the whole system.
inline constexpr std::size_t kWindowsLongestPath = 259;

// The length of the whole path of a file that cannot be opened, when that
// length is the cause: on Windows, a path longer than kWindowsLongestPath
// whose folder exists (Windows itself then tells only that the file or its
// folder does not exist). Nothing when the folder is not there, and nothing
// elsewhere.
std::optional<std::size_t> path_too_long_for_windows(std::string_view name);

}  // namespace tarvo
