// File names with characters beyond ASCII (ylidαé) pass through every call
// that opens, reads, writes, renames or identifies a file, as the program
// keeps them (UTF-8). Built for Windows too, where it runs under wine with
// the program's manifest: the C library's narrow calls there take UTF-8
// only through the code page the manifest sets, and the filesystem
// library's only through file_path.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/files.hpp"
#include "core/file_path.hpp"
#include "core/line_reader.hpp"
#include "core/listing.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

// A path's name as UTF-8, whatever the platform's own encoding.
std::string utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The whole of a file read through the C library, or "(none)".
std::string read_all(const std::string& name) {
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (in == nullptr) return "(none)";
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  std::fclose(in);
  return text;
}

TEST(FileNames, NamesBeyondAsciiPassThroughEveryFileCall) {
  tarvo_test::ScratchDir dir;
  const std::string folder = dir.path().string() + "/";
  const std::string record = "   1   0   0  100.00    1.00\n";
  struct Case { const char* what; std::string stem; };
  const Case cases[] = {
      {"alpha and e acute", "ylid\u03b1\u00e9"},
      {"Cyrillic", "\u0434\u0430\u043d\u043d\u044b\u0435"},
      {"beyond the basic plane", "data\U0001D49C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = folder + c.stem + ".hkl";
    std::FILE* out = std::fopen(data.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(record.c_str(), out);
    std::fclose(out);

    // Read as the importers read.
    LineReader in;
    ASSERT_EQ(in.try_open(data), LineReader::OpenStatus::kOk);
    std::string_view line;
    ASSERT_TRUE(in.next(line));
    EXPECT_EQ(std::string(line.substr(0, 28)), record.substr(0, 28));
    in.close();

    // Identified, and known to the filesystem library under that name.
    FileIdentity id;
    EXPECT_TRUE(identity_of(data, id));
    EXPECT_TRUE(std::filesystem::is_regular_file(file_path(data)));
    EXPECT_EQ(utf8(file_path(data).stem()), c.stem);

    // Written through a temporary file put in place under the name.
    OutputFile file;
    ASSERT_EQ(openw(file, folder + c.stem, "eps"), kOpenOk);
    file << "%!PS\n";
    ASSERT_TRUE(file.close());
    EXPECT_EQ(file.path(), folder + c.stem + ".eps");
    EXPECT_EQ(read_all(folder + c.stem + ".eps"), "%!PS\n");
    // And replaced the same way.
    ASSERT_EQ(openw(file, folder + c.stem, "eps"), kOpenOk);
    file << "%!PS again\n";
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_all(folder + c.stem + ".eps"), "%!PS again\n");
  }
  // The two files of each name, no temporary file left, nothing under
  // another name.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = utf8(entry.path().filename());
    EXPECT_TRUE(name.ends_with(".hkl") || name.ends_with(".eps")) << name;
    ++files;
  }
  EXPECT_EQ(files, 6);
}

// A path longer than Windows takes is named as the cause of a file that
// cannot be opened only when it is the cause: when its folder is there,
// where Windows itself says only that the file or its folder does not exist.
// A long path into a folder that does not exist is told as such, the folder
// shown by its end so that the line keeps within the window's 80 columns.
// Elsewhere a long path is an ordinary one.
TEST(FileNames, PathLongerThanWindowsTakesIsNamedOnlyWhenItIsTheCause) {
  tarvo_test::ScratchDir dir;
  const std::string folder = utf8(dir.path());
  std::string deep = folder;
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, 'd');
  const std::string name = deep + "/x.tvo";
  EXPECT_FALSE(path_too_long_for_windows(folder + "/x.tvo"));

  // The folders are not there.
  EXPECT_FALSE(path_too_long_for_windows(name));
  const std::string why = Listing::why_not(name);
  EXPECT_EQ(why, "folder ..." + deep.substr(deep.size() - 48) + " does not exist");
  // On a line of its own (startup.cpp): four blanks, the cause and " **".
  EXPECT_EQ(4 + why.size() + 3, 80u);
  OutputFile out;
  ASSERT_EQ(openw(out, deep + "/x", "hkl"), kOpenFailed);
  const std::string said = cannot_open_text(out, "Cannot open file");
  EXPECT_EQ(said, "Cannot open file - folder ..." + deep.substr(deep.size() - 36) + " does not exist");
  EXPECT_EQ(said.size(), 80u);

  // With the folders made, the length is all that Windows can fail on.
  std::filesystem::create_directories(file_path(deep));
#if defined(_WIN32)
  const std::optional<std::size_t> length = path_too_long_for_windows(name);
  ASSERT_TRUE(length);
  EXPECT_GT(*length, kWindowsLongestPath);
  EXPECT_EQ(Listing::why_not(name), "its path of " + std::to_string(*length) +
                                        " characters is longer than Windows takes (259)");
#else
  EXPECT_FALSE(path_too_long_for_windows(name));
#endif
}

}  // namespace
}  // namespace tarvo
