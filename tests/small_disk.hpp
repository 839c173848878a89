// A folder on a file system of its own with little or no room, so that the
// writers meet a full disk as they would in use: a write into it fails with
// ENOSPC ("no space left on device").
//
// The folder is a tmpfs of a few pages mounted inside the test's scratch
// folder, optionally filled to its last block. Other ways were weighed:
// /dev/full fails every write, but a writer writes to a temporary file beside
// its target and renames it, and no such file can be made in /dev; a
// file-size limit (RLIMIT_FSIZE) fails writes with EFBIG, not ENOSPC, and
// limits the listing file as much as the output. Mounting needs root (or
// CAP_SYS_ADMIN), which this project's machines and CI have; where the mount
// is refused, the tests that need it are skipped, saying why.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo_test {

class SmallDisk {
 public:
  // A tmpfs of `kilobytes` (whole pages) at `folder`, which is created.
  SmallDisk(const std::filesystem::path& folder, int kilobytes) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = "no tmpfs can be mounted here (" + std::string(std::strerror(errno)) + ")";
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& path() const { return folder_; }

  // Takes every free block with one file, ".filler": afterwards a new file
  // can still be created, but nothing written to it reaches the disk.
  void fill() {
    std::ofstream filler(folder_ / ".filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

  // The names in the folder, the filler left out.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != ".filler") names.push_back(name);
    }
    return names;
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace tarvo_test
