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

// Opens an existing file for reading.
int openr(std::ifstream& file, std::string_view name, std::string_view ext);
// Creates the file, replacing any old file of that name.
int openw(std::ofstream& file, std::string_view name, std::string_view ext);

}  // namespace tarvo
