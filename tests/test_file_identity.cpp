// Files told apart by what they are, not by how they are named: the rule
// that no writer replaces a file the session read rests on it, on Windows
// (volume serial number and file index) as on Linux (device and inode).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "console/console.hpp"
#include "console/files.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"

namespace tarvo {
namespace {

TEST(FileIdentity, SameFileUnderAnyNameOtherFilesApart) {
  tarvo_test::ScratchDir dir;
  dir.write("a.hkl", "   1   0   0  100.00    1.00\n");
  // The same bytes in another file: its contents do not make it the same.
  dir.write("b.hkl", "   1   0   0  100.00    1.00\n");
  std::filesystem::create_directory(dir / "sub");
  const std::string a = (dir / "a.hkl").string();
  struct Case {
    std::string name;
    bool exists;
    bool same_as_a;
  };
  const Case cases[] = {
      {a, true, true},
      {(dir / "." / "a.hkl").string(), true, true},
      {(dir / "sub" / ".." / "a.hkl").string(), true, true},
      {(dir / "b.hkl").string(), true, false},
      {(dir / "missing.hkl").string(), false, false},
  };
  FileIdentity of_a;
  ASSERT_TRUE(identity_of(a, of_a));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileIdentity id;
    EXPECT_EQ(identity_of(c.name, id), c.exists);
    if (c.exists) {
      EXPECT_EQ(id == of_a, c.same_as_a);
    }
  }
}

TEST(FileIdentity, AFileReadIsKnownUnderAnotherName) {
  tarvo_test::ScratchDir dir;
  dir.write("a.hkl", "   1   0   0  100.00    1.00\n");
  dir.write("b.hkl", "   1   0   0  100.00    1.00\n");
  ScriptedConsole console;
  Session s(console);
  remember_file_read(s, (dir / "a.hkl").string());
  EXPECT_TRUE(is_session_file(s, (dir / "." / "a.hkl").string()));
  EXPECT_FALSE(is_session_file(s, (dir / "b.hkl").string()));
  EXPECT_FALSE(is_session_file(s, (dir / "c.hkl").string()));
}

// A file read, then deleted: a new file that takes its inode number (as ext4
// hands out the number just freed) is another file, and so is the file read
// once it has been written over with other contents. Only the file as it was
// read is kept from the writers.
TEST(FileIdentity, ANewFileInTheInodeOfAFileReadIsAnotherFile) {
  tarvo_test::ScratchDir dir;
  ScriptedConsole console;
  Session s(console);
  dir.write("data.hkl", "   1   0   0  100.00    1.00\n");
  remember_file_read(s, (dir / "data.hkl").string());
  std::filesystem::remove(dir / "data.hkl");
  dir.write("new.hkl", "new and unrelated\n");
  EXPECT_FALSE(is_session_file(s, (dir / "new.hkl").string()));

  dir.write("kept.hkl", "   1   0   0  100.00    1.00\n");
  remember_file_read(s, (dir / "kept.hkl").string());
  EXPECT_TRUE(is_session_file(s, (dir / "kept.hkl").string()));
  dir.write("kept.hkl", "written over with other contents\n");
  EXPECT_FALSE(is_session_file(s, (dir / "kept.hkl").string()));
}

// The device is half of what names a file: a file of another device with
// the same inode number, size and time is another file. The identities are
// taken from the system's own stat(), not from the function under test.
TEST(FileIdentity, SameInodeOnAnotherDeviceIsAnotherFile) {
  tarvo_test::ScratchDir dir;
  dir.write("a.hkl", "   1   0   0  100.00    1.00\n");
  const std::string a = (dir / "a.hkl").string();
  FileIdentity id;
  ASSERT_TRUE(identity_of(a, id));
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  const FileIdentity system = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                               static_cast<std::uint64_t>(st.st_size),
                               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  EXPECT_EQ(id.device, system.device);
  EXPECT_EQ(id.inode, system.inode);
  EXPECT_EQ(id.size, system.size);
  EXPECT_EQ(id.modified, system.modified);
  id = system;
#endif
  ScriptedConsole console;
  Session s(console);
  FileIdentity elsewhere = id;
  elsewhere.device += 1;
  s.run.files_read.push_back(elsewhere);
  EXPECT_FALSE(is_session_file(s, a));
  s.run.files_read.push_back(id);
  EXPECT_TRUE(is_session_file(s, a));
}

}  // namespace
}  // namespace tarvo
