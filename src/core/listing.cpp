#include "core/listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/file_path.hpp"

namespace tarvo {

bool Listing::open(const std::string& path) {
  close();
  ::unlink(path.c_str());  // replace any old file, as every writer does
  // Bytes as written: the listing reads the same on every platform, with the
  // line ends of the reflection files the writers make.
  file_ = std::fopen(path.c_str(), "wb");
  path_ = path;
  failed_ = reported_ = false;
  return file_ != nullptr;
}

bool Listing::can_open(const std::string& path) {
  // open() replaces the file, which takes a folder it may write in, or else
  // writes over it, which takes a file it may write.
#if defined(_WIN32)
  // A folder is entered by anyone who may read it: only writing is asked.
  constexpr int kFolderAccess = W_OK;
#else
  constexpr int kFolderAccess = W_OK | X_OK;
#endif
  const std::string folder = folder_of(path);
  return ::access(folder.c_str(), kFolderAccess) == 0 || ::access(path.c_str(), W_OK) == 0;
}

std::string Listing::why_not(const std::string& path) {
  if (const auto length = path_too_long_for_windows(path)) {
    return "its path of " + std::to_string(*length) + " characters is longer than Windows takes (" +
           std::to_string(kWindowsLongestPath) + ")";
  }
  const std::string folder = folder_of(path);
  struct stat st {};
  // On a line of its own after four blanks, with " **" after it, the cause
  // still fits the 80 columns of the window console (startup.cpp).
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) return "folder " + path_end(folder, 51) + " does not exist";
  return "check write permission";
}

void Listing::close() {
  if (file_ != nullptr) {
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
}

void Listing::flush() {
  if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
}

bool Listing::failure_to_report() {
  if (!failed_ || reported_) return false;
  reported_ = true;
  return true;
}

void Listing::write(std::string_view text) {
  if (text.empty()) return;
  if (file_ != nullptr) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
  } else if (pending_.size() < (1u << 24)) {
    pending_.append(text);
  }
}

}  // namespace tarvo
