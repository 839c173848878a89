// A file name as the program keeps it (UTF-8, as typed or given on the
// command line) made a path of the C++ filesystem library. The C library's
// calls take the name as it is: on Linux, and on Windows through the UTF-8
// code page the program's manifest sets. The filesystem library on Windows
// reads a narrow name in a code page of its own instead, so every name it is
// given goes through here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

std::filesystem::path file_path(std::string_view name);

// The folder a file of that name stands in: "." for a bare name.
std::string folder_of(const std::string& path);

// Why a file of this name cannot be opened when the cause is the length of
// its whole path: Windows, unless long paths are enabled for the whole
// system, takes no path of 260 characters or more in the C library's calls,
// and then tells only that the file or its folder does not exist. Nothing
// elsewhere.
std::optional<std::string> path_length_cause(std::string_view name);

}  // namespace tarvo
