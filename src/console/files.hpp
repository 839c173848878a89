// Opening text files with default extensions, and the rules every writer
// keeps: a file the session read is never replaced, any other existing file
// only after a question that names it, and a new file takes its name only
// once it is complete.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"

namespace tarvo {

// The name unchanged when it ends in a known extension (".hkl", ".raw", ...,
// or ".mu"), else the name without trailing blanks followed by "." and ext.
std::string fnam(std::string_view name, std::string_view ext);

// Open status: 0 success, 1 blank name, 2 the open failed, 3 the file is not
// to be replaced (the session read it, or the user kept it; already said on
// the console): the caller asks for another name.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenBlankName = 1;
inline constexpr int kOpenFailed = 2;
inline constexpr int kOpenKept = 3;

// A file being written. The text goes to a temporary file in the same folder,
// which replaces the named file only when it is closed after every write, the
// flush to the disk and the close have succeeded: a failed write leaves the
// old file whole and no partial file behind. A name that is a symbolic link
// is written through: its target gets the new text (the temporary file
// stands beside the target) and the link stays a link.
class OutputFile {
 public:
  OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file still being written when the dialogue is left (the run ended at a
  // question) is dropped: it may be incomplete.
  ~OutputFile();

  bool is_open() const;
  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }
  // The file that is replaced: the path with its symbolic links followed.
  const std::string& target() const { return target_; }
  template <typename T>
  OutputFile& operator<<(const T& value) {
    out_ << value;
    return *this;
  }
  // Puts the new file in place; false (and the old file kept) when anything
  // failed.
  bool close();
  // Drops what was written; the old file stays.
  void abandon();
  // close() in two steps, for files that replace their old ones together:
  // finish ends the writing (false, and nothing kept, when it failed) and
  // leaves the new file waiting; place puts it in place of the old one.
  bool finish();
  bool place();
  // The system's error number of the first step that failed (0: none yet).
  int error() const { return error_; }

  class Buffer;

 private:
  friend int openw(OutputFile& file, std::string_view name, std::string_view ext);
  std::unique_ptr<Buffer> buffer_;
  std::ostream out_;
  std::string path_;    // as the writer named it
  std::string target_;  // the file replaced: path_ with its links followed
  std::string temp_;
  int pending_ = -1;    // where a stop signal finds temp_ (-1: nowhere)
  bool written_ = false;  // finished, waiting to be placed
  int error_ = 0;
};

// Removes every temporary file still open or waiting to be placed. Safe in a
// signal handler (no allocation, no lock), for a signal that ends the process
// at once; meant for the end of the process only.
void remove_temporary_files() noexcept;

// Opens an existing file for reading.
int openr(std::ifstream& file, std::string_view name, std::string_view ext);
// Opens a new file that replaces any old file of that name when closed. An
// existing name that is not a regular file (a folder, a device) fails, a
// folder with the error EISDIR.
int openw(OutputFile& file, std::string_view name, std::string_view ext);

// --- the session's files ---------------------------------------------------

// Notes that the session read data, a model or a cell from the file `path`
// (which exists): no writer replaces it for the rest of the run. Files are
// told apart by device and inode, so another name for the same file (a link,
// "./", a full path) is the same file; a file of another size or time under
// that inode is another file (one that took the inode of a deleted file).
void remember_file_read(Session& s, const std::string& path);

// What identifies the file a name reaches, whatever name reaches it (device
// and inode; volume serial number and file index on Windows), with its size
// and modification time; false when the name reaches nothing.
bool identity_of(const std::string& path, FileIdentity& id);
// True for a file the session read, and for its listing file.
bool is_session_file(const Session& s, const std::string& path);

// Before a writer opens the files `paths` (completed names): a file the
// session read is refused, " ** name was read in this session and is not
// replaced **"; a name that reaches no regular file is refused as such; other
// existing files, and links that lead to no file, are replaced only when the
// user says Y to one question that names each of them, a write-protected one
// as "name (write-protected)", a link to a missing file as such (" Link name
// leads to target, which does not exist - write target (Y or N)? [N]: ");
// links in a loop, and links to a file in a folder that is not there, are
// left to the open, which fails and says why. False when the writer
// is not to go on with these names.
bool may_write(Session& s, const std::vector<std::string>& paths);

// may_write for the one file, then openw; kOpenKept when may_write said no.
int openw(Session& s, OutputFile& file, std::string_view name, std::string_view ext);

// What a system error number says, in lower case ("no space left on device").
std::string error_text(int error);
// A full disk, a quota or a file-size limit: the writer ran out of room.
bool is_lack_of_room(int error);
// The message for a file that could not be created, with its cause: "Cannot
// open file - " and "name is a folder", "the links of name go round in a
// loop", "folder x does not exist", "no write permission in folder x" (the
// folder the new file is made in, whatever the old file allows), or the
// system's text (a full disk); the writer's own `usual` text only when no
// cause is known.
std::string cannot_open_text(const OutputFile& file, std::string_view usual);
// A file whose writing failed, and so was not written: " ** Cannot write file
// name - cause **" on the console, in the error colour, and in the listing.
void say_not_written(Session& s, const OutputFile& file);

}  // namespace tarvo
