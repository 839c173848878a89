// The table of reflection formats: the file-type menu it prints, the types
// that names give, and the rows themselves.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/reflection_formats.hpp"

namespace tarvo {
namespace {

TEST(ReflectionFormats, MenuLinesInMenuOrder) {
  // The file-type menu as documented, without its closing E and Q lines.
  const std::vector<std::string> documented = {
      " [4] TAMBRO HKLF 4 format or QUELM ._rf file",
      " [3] TAMBRO HKLF 3 format",
      " [C] TAMBRO condensed data (HKLF -1)",
      " [N] DORMEK/DOMK .mu/.mui file (F-squared)",
      " [M] DORMEK RALIST .mu file (F)",
      " [D] DENZO/SCALEPACK or HKL2000 .sca file",
      " [F] XD .fco, TAMBROP .fcf (LIST 4 or 8) or .hkl from COD",
      " [B] Extract HKLF 4 data embedded in TAMBROP .cif",
      " [X] XDS_ASCII.HKL format from XDS",
      " [G] Generate ideal data from .res or .ins file",
  };
  std::vector<std::string> lines;
  for (const ReflectionFormat& f : reflection_formats()) {
    if (f.menu_line == nullptr) continue;
    lines.emplace_back(f.menu_line);
    // Each line shows the letter that chooses its row.
    EXPECT_EQ(lines.back().substr(0, 4), std::string(" [") + f.letter() + "]") << f.menu_line;
  }
  EXPECT_EQ(lines, documented);
}

TEST(ReflectionFormats, TypeFromTheName) {
  struct Case {
    const char* name;
    const char* extension;  // taken off the name, "" when the name stays whole
    char type;
  };
  const Case cases[] = {
      {"name.hkl", "hkl", '4'},      {"name", "", '4'},           {"m.raw", "raw", '4'},
      {"a.b.sca", "sca", 'D'},       {"m.cif", "cif", 'B'},       {"m.mui", "mui", 'N'},
      {"m.muf", "muf", 'M'},         {"m.fco", "fco", 'F'},       {"m.fcf", "fcf", 'F'},
      {"m.res", "res", 'G'},         {"m.ins", "ins", 'G'},       {"XDS_ASCII.HKL", "HKL", 'X'},
      // A stem beginning "XDS" is XDS data, upper case only, unless a model.
      {"XDS1.hkl", "hkl", 'X'},      {"xds.hkl", "hkl", '4'},     {"XDSmodel.ins", "ins", 'G'},
      // Extensions are case-sensitive, need a point and three letters, and
      // only the table's count: these names are kept whole and read as HKLF 4.
      {"name.Sca", "", '4'},         {"name.spin", "", '4'},      {"x._rf", "", '4'},
      {"a.mu", "", '4'},             {".sca", "", '4'},           {"a_sca", "", '4'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view name = c.name;
    const std::string_view extension = reflection_file_extension(name);
    EXPECT_EQ(extension, c.extension);
    const std::string_view stem = extension.empty() ? name : name.substr(0, name.size() - 4);
    EXPECT_EQ(letter_of(data_type_for_name(stem, extension.empty() ? "hkl" : extension)), c.type);
  }
  // A .mui file missing is looked for as .mu: that type is still DORMEK data.
  EXPECT_EQ(data_type_for_name("m", "mu"), DataType::kDormek);
}

TEST(ReflectionFormats, Rows) {
  // What the import documents of each type: whether the file carries a cell,
  // whether it holds amplitudes, (in this version) whether it is read, what
  // the refusal of its cell calls the file, whether the accepted cell line is
  // shown (a Scalepack file's was shown as read), and the extension of files
  // written from its data (condensed data are written as .hkl).
  struct Case {
    char letter;
    bool carries_cell, amplitudes, readable;
    std::string_view cell_file = "reflection file";
    bool cell_shown_when_taken = true;
    std::string_view written = "";
  };
  const Case cases[] = {{'4', false, false, true},
                        {'3', false, true, true},
                        {'C', false, false, true, "reflection file", true, "hkl"},
                        {'N', false, false, true},
                        {'M', false, true, true},
                        {'D', true, false, true, "reflection file", false},
                        {'Y', false, false, true},
                        {'X', true, false, true},
                        {'F', true, false, true, "CIF"},
                        {'B', true, false, true, "CIF"},
                        {'G', false, false, false}};
  ASSERT_EQ(reflection_formats().size(), std::size(cases));
  std::set<std::string_view> extensions;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    const ReflectionFormat* f = find_reflection_format(c.letter);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(data_type_of(c.letter), f->type);
    EXPECT_EQ(&reflection_format(f->type), f);
    EXPECT_EQ(f->carries_cell(), c.carries_cell);
    EXPECT_EQ(f->amplitudes, c.amplitudes);
    EXPECT_EQ(f->read != nullptr, c.readable);
    EXPECT_EQ(f->cell_file, c.cell_file);
    EXPECT_EQ(f->cell_shown_when_taken, c.cell_shown_when_taken);
    EXPECT_EQ(f->written_extension, c.written);
    for (std::string_view e : f->extensions) {
      if (!e.empty()) {
        EXPECT_TRUE(extensions.insert(e).second) << e << " names two types";
      }
    }
  }
  // Unmerged Scalepack data are set by their reader, never chosen.
  EXPECT_EQ(reflection_format(DataType::kScalepackUnmerged).menu_line, nullptr);
  EXPECT_EQ(find_reflection_format('E'), nullptr);
  EXPECT_THROW(data_type_of('Z'), std::invalid_argument);
}

TEST(ReflectionFormats, TypeOfWhatWasRead) {
  // Only the unmerged flag of a Scalepack read changes the type: such a file
  // has no cell, and type Y has its cell asked for.
  struct Case {
    char format;
    bool unmerged;
    char type;
  };
  const Case cases[] = {{'D', false, 'D'}, {'D', true, 'Y'}, {'Y', false, 'Y'}, {'Y', true, 'Y'},
                        {'X', false, 'X'}, {'4', false, '4'}, {'F', false, 'F'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << (c.unmerged ? " unmerged" : ""));
    FileRead read;
    read.unmerged = c.unmerged;
    EXPECT_EQ(letter_of(data_type_read(reflection_format(data_type_of(c.format)), read)), c.type);
  }
  EXPECT_EQ(reflection_format(DataType::kScalepackUnmerged).cell, CellSource::kPrompt);
}

}  // namespace
}  // namespace tarvo
