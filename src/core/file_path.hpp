// A file name as the program keeps it (UTF-8, as typed or given on the
// command line) made a path of the C++ filesystem library. The C library's
// calls take the name as it is: on Linux, and on Windows through the UTF-8
// code page the program's manifest sets. The filesystem library on Windows
// reads a narrow name in a code page of its own instead, so every name it is
// given goes through here.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo {

std::filesystem::path file_path(std::string_view name);

}  // namespace tarvo
