// The Windows C library declares its random source, rand_s, only when this is
// defined before its first header.
#if defined(_WIN32)
#define _CRT_RAND_S
#endif

#include "console/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
// The file-identity query of the Windows file API; its window part stays in
// src/win32/.
#include <fileapi.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <utility>
#include <vector>

#include "console/dialogue.hpp"
#include "core/file_path.hpp"
#include "core/fixed_text.hpp"

namespace tarvo {

namespace {

// --- what differs between the platforms ---------------------------------------

// A new, private file for the text that will replace another: `temp` is that
// file's name and ".tmpXXXXXX", whose six X become the name made. -1 with
// errno set when none can be made.
int create_temporary(std::string& temp) {
#if defined(_WIN32)
  // mingw's mkstemp draws its letters from rand(), which nobody seeds: every
  // run would try the same names in the same order, and two programs writing
  // in one folder would race for them. The letters come from the system's
  // random source instead; the open stays exclusive, and binary, so that what
  // is written is what lands on disk.
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::size_t first = temp.size() - 6;
  for (int tries = 0; tries < 100; ++tries) {
    for (std::size_t i = first; i < temp.size(); ++i) {
      unsigned int random = 0;
      if (::rand_s(&random) != 0) {
        errno = EIO;
        return -1;
      }
      temp[i] = letters[random % letters.size()];
    }
    const int fd = ::_open(temp.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
#else
  return ::mkostemp(temp.data(), O_CLOEXEC);
#endif
}

// The file a name stands for, into `target`: a symbolic link is followed to
// the end of its chain (relative links from the folder they stand in), so that
// a writer replaces the file it leads to and the link stays. The name itself
// when it is no link. False (errno ELOOP) for a chain that does not end.
bool follow_links(const std::string& path, std::string& target) {
  target = path;
#if !defined(_WIN32)
  // As many links as the system follows in one name.
  for (int links = 0; links < 40; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(target, ec);
    if (ec) return true;  // gone meanwhile: the name is used as it stands
    target = to.is_absolute() ? to.string() : (std::filesystem::path(target).parent_path() / to).string();
  }
  errno = ELOOP;
  return false;
#else
  return true;
#endif
}

// A link whose chain leads to no file: a name in use all the same.
bool is_dangling_link(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

// A file nobody may write, or the user may not: replacing it is worth saying.
bool is_write_protected(const std::string& path, const struct stat& st) {
#if defined(_WIN32)
  return (st.st_mode & _S_IWRITE) == 0 || ::_access(path.c_str(), 2) != 0;
#else
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
#endif
}

// Whether what was written has reached the disk.
bool flush_to_disk(int fd) {
#if defined(_WIN32)
  return ::_commit(fd) == 0;
#else
  return ::fsync(fd) == 0 || errno == EINVAL;
#endif
}

int close_descriptor(int fd) {
#if defined(_WIN32)
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

// The owner and permissions the finished file gets: those of the file it
// replaces, or the usual ones of a new file (a temporary file is made
// private).
void copy_owner_and_permissions(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  // Files on Windows take the folder's access rules; the temporary file
  // already has them. The read-only attribute is carried over by the move.
  (void)from;
  (void)to;
#else
  struct stat old {};
  mode_t mode;
  if (::stat(from.c_str(), &old) == 0) {
    // The owner stays where the program may set it (root may set any; others
    // a group of their own), else the file is the user's as any file made.
    if (::chown(to.c_str(), old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::chown(to.c_str(), static_cast<uid_t>(-1), old.st_gid);
    }
    // Set-user-ID and set-group-ID are not handed on: the new contents are
    // not what the owner gave that right to.
    mode = old.st_mode & 01777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::chmod(to.c_str(), mode);
#endif
}

// Moves the finished file into its place, over an old file of that name.
bool move_into_place(const std::string& temp, const std::string& path) {
#if defined(_WIN32)
  // The C library's rename does not replace a file on Windows; the library's
  // filesystem rename does, in one step. A read-only file (the user was told
  // and said yes) refuses to be replaced: the attribute comes off for the
  // move and goes onto the new file, or back onto the old one.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) ::SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  std::error_code ec;
  std::filesystem::rename(file_path(temp), file_path(path), ec);
  if (read_only) {
    const DWORD now = ec ? attributes : ::GetFileAttributesA(path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesA(path.c_str(), now | FILE_ATTRIBUTE_READONLY);
  }
  if (ec) errno = ec.default_error_condition().value();
  return !ec;
#else
  return std::rename(temp.c_str(), path.c_str()) == 0;
#endif
}

}  // namespace

bool identity_of(const std::string& path, FileIdentity& id) {
#if defined(_WIN32)
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &info) != 0;
  ::_close(fd);
  if (!ok) return false;
  id = {info.dwVolumeSerialNumber, static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
        static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
        static_cast<std::int64_t>(static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                  info.ftLastWriteTime.dwLowDateTime)};
  return true;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
#endif
}

namespace {
constexpr std::array<std::string_view, 14> kKnownExtensions = {
    "hkl", "raw", "HKL", "sca", "ins", "res", "cif", "fcf", "fco", "muf", "mui", "pdb", "ent", "_rf"};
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
  // The name is used whole: cut to a field, a long name would give several
  // files one name.
  const std::string path = fnam(name, ext);
  if (lens(name) == 0) return kOpenBlankName;
  if (file.is_open()) file.close();
  file.clear();
  file.open(path, std::ios::in | std::ios::binary);
  return file.is_open() ? kOpenOk : kOpenFailed;
}

// --- temporary files a signal may have to remove ------------------------------

namespace {

// The temporary files being written, where a signal handler can reach them.
// The handler may neither allocate nor lock, so each name sits in a fixed
// buffer of its own, claimed and given back through its state; a slot the
// handler took is not given back, the process ending. Process-wide, as
// signals are. Beside the name, the descriptor the file is still being
// written through (-1 once it is closed): Windows removes no file that is
// still open, so the end of a session closes it first.
enum SlotState : int { kSlotFree, kSlotFilling, kSlotHeld, kSlotRemoved };
struct PendingTemporary {
  std::atomic<int> state{kSlotFree};
  std::atomic<int> descriptor{-1};
  char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs lock-free atomics");
PendingTemporary pending_temporaries[16];

// Notes the temporary file `temp`; the slot, or -1 when none is free (the
// file is then removed on every end but a signal's).
int hold_temporary(const std::string& temp, int fd) {
  if (temp.size() >= sizeof(PendingTemporary::path)) return -1;
  for (std::size_t i = 0; i < std::size(pending_temporaries); ++i) {
    PendingTemporary& slot = pending_temporaries[i];
    int expected = kSlotFree;
    if (slot.state.compare_exchange_strong(expected, kSlotFilling)) {
      std::memcpy(slot.path, temp.c_str(), temp.size() + 1);
      slot.descriptor.store(fd);
      slot.state.store(kSlotHeld);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The descriptor of the slot's file is about to be closed by its writer; -1
// when the end of the process has closed it already.
int take_back_descriptor(int slot, int fd) {
  if (slot < 0) return fd;
  return pending_temporaries[slot].descriptor.exchange(-1);
}

// The temporary file of the slot is gone (removed or moved into place).
void let_go_temporary(int& slot) {
  if (slot < 0) return;
  int expected = kSlotHeld;
  pending_temporaries[slot].state.compare_exchange_strong(expected, kSlotFree);
  slot = -1;
}

}  // namespace

void remove_temporary_files() noexcept {
  for (PendingTemporary& slot : pending_temporaries) {
    int expected = kSlotHeld;
    if (!slot.state.compare_exchange_strong(expected, kSlotRemoved)) continue;
    const int fd = slot.descriptor.exchange(-1);
    if (fd >= 0) close_descriptor(fd);
    ::unlink(slot.path);
  }
}

// --- OutputFile --------------------------------------------------------------

// The stream's buffer over the temporary file's descriptor. Every write to
// the system is checked, and the first failure is kept with its error
// number; after it nothing more is written, so a writer that goes on
// writing to a full disk costs nothing.
class OutputFile::Buffer : public std::streambuf {
 public:
  Buffer() : data_(kSize) { reset(); }
  void attach(int fd) {
    fd_ = fd;
    error_ = 0;
    reset();
  }
  // The descriptor, no longer the buffer's.
  int detach() {
    reset();
    return std::exchange(fd_, -1);
  }
  bool attached() const { return fd_ >= 0; }
  int error() const { return error_; }
  // Writes out what the buffer holds; false once anything failed.
  bool drain() {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    for (const char* p = pbase(); error_ == 0 && p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n > 0) {
        p += n;
      } else if (n == 0 || errno != EINTR) {
        error_ = n == 0 ? EIO : errno;
      }
    }
    reset();
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      if (pptr() == epptr() && !drain()) break;
      const std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), n - done);
      std::memcpy(pptr(), s + done, static_cast<std::size_t>(room));
      pbump(static_cast<int>(room));
      done += room;
    }
    return done;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  static constexpr std::size_t kSize = 1 << 16;
  void reset() { setp(data_.data(), data_.data() + data_.size()); }
  std::vector<char> data_;
  int fd_ = -1;
  int error_ = 0;
};

OutputFile::OutputFile() : buffer_(std::make_unique<Buffer>()), out_(buffer_.get()) {}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::is_open() const { return buffer_->attached(); }

int openw(OutputFile& file, std::string_view name, std::string_view ext) {
  const std::string path = fnam(name, ext);
  if (lens(name) == 0) return kOpenBlankName;
  file.abandon();
  file.error_ = 0;
  file.path_ = path;
  std::string target;
  if (!follow_links(path, target)) {
    file.error_ = errno;
    file.target_ = path;
    return kOpenFailed;
  }
  // Named in the message should the open fail: the folder it is made in.
  file.target_ = target;
  // A folder or a device of that name would be replaced by a plain file (or
  // not at all): no temporary file is made for it.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    file.error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return kOpenFailed;
  }
  std::string temp = target + ".tmpXXXXXX";
  const int fd = create_temporary(temp);
  if (fd < 0) {
    file.error_ = errno;
    return kOpenFailed;
  }
  file.pending_ = hold_temporary(temp, fd);
  file.buffer_->attach(fd);
  file.out_.clear();
  file.target_ = target;
  file.temp_ = temp;
  return kOpenOk;
}

bool OutputFile::finish() {
  if (!is_open()) return written_;
  buffer_->drain();
  int error = buffer_->error();
  if (error == 0 && out_.fail()) error = EIO;
  const int fd = take_back_descriptor(pending_, buffer_->detach());
  if (fd < 0) error = EBADF;
  // What the disk has not taken yet can still fail (delayed allocation, a
  // quota, a network file system): only the flush tells.
  if (error == 0 && !flush_to_disk(fd)) error = errno;
  if (close_descriptor(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    error_ = error;
    ::unlink(temp_.c_str());
    let_go_temporary(pending_);
    return false;
  }
  written_ = true;
  return true;
}

bool OutputFile::place() {
  if (!written_) return false;
  written_ = false;
  copy_owner_and_permissions(target_, temp_);
  const bool moved = move_into_place(temp_, target_);
  if (!moved) {
    error_ = errno;
    ::unlink(temp_.c_str());
  }
  let_go_temporary(pending_);
  return moved;
}

bool OutputFile::close() {
  if (!is_open() && !written_) return false;
  return finish() && place();
}

void OutputFile::abandon() {
  if (!is_open() && !written_) return;
  if (is_open()) {
    const int fd = take_back_descriptor(pending_, buffer_->detach());
    if (fd >= 0) close_descriptor(fd);
  }
  written_ = false;
  ::unlink(temp_.c_str());
  let_go_temporary(pending_);
}

// --- the session's files -----------------------------------------------------

namespace {

// One file, whatever state it is in (the listing grows).
bool same_file(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.inode == b.inode; }

bool is_listing_file(const Session& s, const FileIdentity& id) {
  FileIdentity listing;
  return s.listing.is_open() && identity_of(s.listing.path(), listing) && same_file(listing, id);
}

bool was_read(const Session& s, const FileIdentity& id) {
  const std::vector<FileIdentity>& read = s.run.files_read;
  return std::find(read.begin(), read.end(), id) != read.end();
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

void remember_file_read(Session& s, const std::string& path) {
  FileIdentity id;
  if (identity_of(path, id) && !was_read(s, id)) s.run.files_read.push_back(id);
}

bool is_session_file(const Session& s, const std::string& path) {
  FileIdentity id;
  return identity_of(path, id) && (was_read(s, id) || is_listing_file(s, id));
}

bool may_write(Session& s, const std::vector<std::string>& paths) {
  std::vector<std::string> existing;
  std::string dangling_alone;  // the question for one link to a missing file
  std::size_t dangling = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    // A name that reaches nothing is a new file (or one the open will fail
    // to create, which the writer reports); a link that leads nowhere is a
    // name in use, which the user may have meant to keep.
    if (::stat(path.c_str(), &st) != 0) {
      // Links that go round in a loop lead nowhere to replace: the open
      // fails and says so. A link to a file that is not there is asked
      // about as what it is, and a Y creates the file it leads to.
      std::string target;
      if (errno != ELOOP && is_dangling_link(path) && follow_links(path, target)) {
        // A target in a folder that is not there cannot be made whatever the
        // answer: the open fails and names the folder.
        struct stat folder {};
        if (::stat(folder_of(target).c_str(), &folder) != 0) continue;
        existing.push_back(path + " (a link to " + target + ", which does not exist)");
        dangling_alone = " Link " + path + " leads to " + target + ", which does not exist - write " + target +
                         " (Y or N)? [N]: ";
        ++dangling;
      }
      continue;
    }
    FileIdentity id;
    if (!identity_of(path, id)) id = {~std::uint64_t{0}, ~std::uint64_t{0}};
    if (is_listing_file(s, id)) {
      report_problem(s, " ** " + path + " is the listing file of this run and is not replaced **");
      return false;
    }
    if (was_read(s, id)) {
      report_problem(s, " ** " + path + " was read in this session and is not replaced **");
      return false;
    }
    // A folder is left to the open, which fails as for any name it cannot
    // create; a device or a pipe would take the place of a plain file.
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      say_not_regular_file(s, path);
      return false;
    }
    existing.push_back(is_write_protected(path, st) ? path + " (write-protected)" : path);
  }
  if (existing.empty()) return true;
  std::string question = existing.size() == 1
                             ? " File " + existing[0] + " exists - replace it (Y or N)? [N]: "
                             : " Files " + listed(existing) + " exist - replace them (Y or N)? [N]: ";
  if (dangling > 0) {
    question = existing.size() == 1 ? dangling_alone
                                    : " Names " + listed(existing) + " are in use - write them (Y or N)? [N]: ";
  }
  std::string answer;
  const int n = ask(s, question, answer, 80);
  const std::size_t first = answer.find_first_not_of(' ');
  return n > 0 && first != std::string::npos && (answer[first] == 'Y' || answer[first] == 'y');
}

int openw(Session& s, OutputFile& file, std::string_view name, std::string_view ext) {
  if (lens(name) == 0) return kOpenBlankName;
  if (!may_write(s, {fnam(name, ext)})) return kOpenKept;
  return openw(file, name, ext);
}

std::string error_text(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

#if defined(EDQUOT)
bool is_lack_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }
#else
bool is_lack_of_room(int error) { return error == ENOSPC || error == EFBIG; }
#endif

std::string cannot_open_text(const OutputFile& file, std::string_view usual) {
  const int error = file.error();
  if (error == EISDIR) return "Cannot open file - " + file.path() + " is a folder";
  if (is_lack_of_room(error)) return "Cannot open file - " + error_text(error);
  if (error == ELOOP) return "Cannot open file - the links of " + file.path() + " go round in a loop";
  // Said without the path itself, which would not fit the line.
  if ((error == ENOENT || error == ENAMETOOLONG) && path_too_long_for_windows(file.target())) {
    return "Cannot open file - its path is longer than Windows takes (" + std::to_string(kWindowsLongestPath) + ")";
  }
  // The new file is made beside the file it replaces, so the folder's
  // permission counts, not the old file's.
  const std::string folder = folder_of(file.target());
  // A folder too long for the line (one beyond the length Windows takes, say)
  // is shown by its end, so that the line still says what is wrong.
  if (error == ENOENT) return "Cannot open file - folder " + path_end(folder, 39) + " does not exist";
  if (error == EACCES || error == EPERM) return "Cannot open file - no write permission in folder " + folder;
  if (error != 0) return "Cannot open file - " + error_text(error);
  return std::string(usual);
}

void say_not_written(Session& s, const OutputFile& file) {
  const std::string line =
      " ** Cannot write file " + file.path() + " - " + error_text(file.error() != 0 ? file.error() : EIO) + " **";
  report_problem(s, line);
  s.listing.line(line);
}

}  // namespace tarvo
