// The dataset menu's copy of a .raw file with its indices and direction
// cosines on the current cell. It works from file to file: the store is not
// touched and neither file becomes a dataset.
#include "driver/raw_transform.hpp"

#include <cstdio>
#include <streambuf>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/format.hpp"
#include "core/line_reader.hpp"
#include "core/raw_file_transform.hpp"

namespace tarvo {

namespace {

// A name ending in .raw or .hkl loses the ending: the file is then looked
// for as .raw.
std::string without_reflection_extension(const std::string& name) {
  if (name.size() >= 5) {
    const std::string_view end = std::string_view(name).substr(name.size() - 4);
    if (end == ".raw" || end == ".hkl") return name.substr(0, name.size() - 4);
  }
  return name;
}

void wait_after(Session& s, const std::string& problem) {
  putraw(s, std::string(1, s.disp.lf) + s.disp.colour_error + problem + s.disp.colour_prompt + crlf(s) + s.disp.lf +
                " Enter <CR> to continue");
  std::string answer;
  getstr(s, 80, answer);
}

// The input file read through its own buffer; a read error ends it as the
// end of the file does.
class InputBuffer : public std::streambuf {
 public:
  explicit InputBuffer(std::FILE* file) : file_(file), data_(1 << 16) {}
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() override { std::fclose(file_); }

 protected:
  int_type underflow() override {
    const std::size_t n = std::fread(data_.data(), 1, data_.size(), file_);
    if (n == 0) return traits_type::eof();
    setg(data_.data(), data_.data(), data_.data() + n);
    return traits_type::to_int_type(data_[0]);
  }

 private:
  std::FILE* file_;
  std::vector<char> data_;
};

}  // namespace

void transform_raw_file(Session& s) {
  putraw(s, s.disp.colour_prompt + s.disp.lf +
                " Converting indices (and direction cosines) from original to current cell" + crlf(s) +
                " Input filename (.raw if no extension, <CR> to abort): ");
  std::string answer;
  if (getstr(s, 80, answer) <= 0) return;
  const std::string input = without_reflection_extension(answer);
  const std::string input_path = fnam(input, "raw");
  // Read as the importers read: a device or a pipe could give text without
  // end, or none at all.
  FileOpenStatus opened;
  std::FILE* const file = open_regular_file(input_path, opened);
  if (file == nullptr) {
    if (opened == FileOpenStatus::kNotRegularFile) say_not_regular_file(s, input_path);
    say_refused_text(s, opened, input_path);
    wait_after(s, " ** Cannot open file **");
    return;
  }
  InputBuffer in(file);
  remember_file_read(s, input_path);

  // The input stays open while a name too short to take, or one that is not
  // to be replaced, is asked again.
  OutputFile out;
  std::string output;
  for (;;) {
    putraw(s, s.disp.colour_prompt + crlf(s) + " Output filename (.raw if no extension, <CR> to abort): ");
    const int n = getstr(s, 80, answer);
    if (n <= 0) return;
    if (n < 5) {
      warn(s, "Output filename too short - give at least 5 characters");
      continue;
    }
    output = without_reflection_extension(answer);
    const int status = openw(s, out, output, "raw");
    if (status == kOpenOk) break;
    if (status != kOpenKept) {
      wait_after(s, " ** " + cannot_open_text(out, "Cannot open file") + " **");
      return;
    }
  }

  s.listing.write("Transforming file " + std::string(trimmed(input_path)) + " to file " +
                  std::string(trimmed(fnam(output, "raw"))) + "\n from original to current cell\n");
  const CellChange change = cell_change(s.laue.cell_transform, s.laue.cell_current, s.disp.volume_current);
  // A stop signal ends the run while a long file is read, as it would at the
  // next question; a console with windows of its own takes their messages
  // meanwhile, and a close ends the run there, the new file dropped.
  const RawCopy copy = copy_raw_records(in, out.stream(), change, [&s] {
    s.console.tick();
    return s.console.stop_reason() != nullptr;
  });
  if (copy.stopped) {
    out.abandon();
    s.console.note(std::string("tarvo: ") + s.console.stop_reason() + " - run ended");
    final(s);
  }
  if (!out.close()) {
    say_not_written(s, out);
    s.listing.write("\n" + std::string(79, '-') + "\n\n");
    putraw(s, s.disp.colour_prompt + crlf(s) + s.disp.lf + " Enter <CR> to continue");
    getstr(s, 80, answer);
    return;
  }

  // Listed, and on the disk, before it is shown: a run ended at the question
  // keeps the record.
  s.listing.write(fmt_i(copy.written, 8) + " Reflections processed\n\n" + std::string(79, '-') + "\n\n");
  flush_listing(s);
  putraw(s, std::string(1, s.disp.lf) + s.disp.colour_text + fmt_i(copy.written, 8) + " Reflections processed" +
                crlf(s) + s.disp.lf + s.disp.colour_prompt + " Enter <CR> to continue");
  getstr(s, 80, answer);
}

}  // namespace tarvo
