// The dialogue of the anomalous and isomorphous analysis: the experiment
// menu, refusals, every way out leaving the datasets as they were, the FA
// file and the substructure instruction file, and a whole run on real data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "setup/anomalous.hpp"
#include "setup/anomalous_fa.hpp"
#include "setup/anomalous_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::Measurement;
using tarvo_test::MergeSession;

// A P1 dataset on a 6 x 6 x 6 grid of indices, each reflection measured twice
// on each side, with Friedel differences of a few per cent.
std::vector<Measurement> anomalous_grid() {
  std::vector<Measurement> v;
  for (int h = 1; h <= 6; ++h)
    for (int k = 1; k <= 6; ++k)
      for (int l = 1; l <= 6; ++l) {
        const double i = 1000.0 + 70.0 * ((h * 7 + k * 3 + l * 5) % 11);
        const double d = 0.03 * i * (((h + 2 * k + l) % 3) - 1);
        for (int n = 0; n < 2; ++n) {
          v.push_back({h, k, l, static_cast<float>(i + d + n), 10});
          v.push_back({-h, -k, -l, static_cast<float>(i - d - n), 10});
        }
      }
  return v;
}

struct Entry {
  int reflections, datasets, current;
};
Entry entry_of(const Session& s) { return {s.symm.reflection_count, s.laue.dataset_count, s.laue.dataset_current}; }
void expect_unchanged(const Session& s, const Entry& e) {
  EXPECT_EQ(s.symm.reflection_count, e.reflections);
  EXPECT_EQ(s.laue.dataset_count, e.datasets);
  EXPECT_EQ(s.laue.dataset_current, e.current);
}

MergeSession& with_grid(MergeSession& m, const char* group = "P1") {
  m.set_cell({10, 11, 12, 90, 90, 90});
  m.set_space_group(group);
  m.add_dataset(anomalous_grid(), "grid one");
  m.add_dataset(anomalous_grid(), "grid two");
  return m;
}

TEST(AnomalousDialogue, ExperimentMenuAndRefusals) {
  struct Case {
    const char* group;
    std::string answers;
    char code;
    std::string shown;    // on the console
    std::string listed;   // in the listing ("" for nothing of the analysis)
  };
  const Case cases[] = {
      {"P1", "x\nE\n\n", 'E', "Unknown option", ""},
      {"P1", "\n\n", 'E', " [R] SIRAS (Single Isomorphous Replacement with Anomalous Scattering)", ""},
      {"P1", "toolong\n\n", 'E', "Enter <CR> to continue", ""},
      {"P-1", "a\n\n", 'A', "Inappropriate for centrosymmetric space-group", ""},
      {"P-1", "M\n\n", 'M', "Inappropriate for centrosymmetric space-group", ""},
      {"P-1", "r\n\n", 'R', "Inappropriate for centrosymmetric space-group", ""},
      // SIR runs in any group; here it is left at the retry question.
      {"P-1", "i\n0\n1\n\nE\n\n", 'I', "Enter E to exit, <CR> to try again:", "Estimation of SIR delta-F values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group + std::string(" ") + c.answers);
    {
      MergeSession menu(c.answers, 20000);
      EXPECT_EQ(experiment_menu(menu.s), c.code);
    }
    MergeSession m(c.answers, 20000);
    with_grid(m, c.group);
    const Entry e = entry_of(m.s);
    const char file_type = m.s.laue.data_type_code;
    anomalous_analysis(m.s);
    // The experiment's letter is no reflection-file type.
    EXPECT_EQ(m.s.laue.data_type_code, file_type);
    expect_unchanged(m.s, e);
    EXPECT_NE(m.out().find(c.shown), std::string::npos) << m.out();
    const std::string listing = m.listing();
    if (c.listed.empty()) {
      EXPECT_EQ(listing.find("Estimation"), std::string::npos);
    } else {
      EXPECT_NE(listing.find(c.listed), std::string::npos);
    }
  }
}

TEST(AnomalousDialogue, QuitEndsTheProgram) {
  MergeSession m("Q\n", 20000);
  with_grid(m);
  EXPECT_THROW(anomalous_analysis(m.s), ProgramEnd);
}

TEST(AnomalousDialogue, EveryWayOutLeavesTheDatasets) {
  struct Case {
    std::string name;
    std::string answers;
    int capacity;
    std::string shown;
  };
  std::string hundred = "M\n0\n1\n-8 4\n";
  for (int k = 2; k <= 100; ++k) hundred += "1\n-8 4\n";
  const Case cases[] = {
      {"SAD on a dataset without reflections", "A\n0\n\n", 20000, " ** No suitable data found **"},
      {"SIR left at the retry", "I\n0\n1\n\nE\n\n", 20000, "Enter E to exit, <CR> to try again:"},
      {"SIR derivative without data, then E", "I\n0\n1\n7\ne\n\n", 20000, " ** No suitable data found **"},
      {"MAD reference without data asked again", "M\n0\n9\n1\n-8 4\n5\nE\n\n", 20000, " ** No suitable data found **"},
      {"a hundredth block", hundred + "\n", 60000, "More than 99 different wavelengths for MAD phasing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeSession m(c.answers, c.capacity);
    with_grid(m);
    if (c.name.starts_with("SAD")) {
      m.add_dataset({{1, 1, 1, 1, 100}}, "weak");  // mean below half its sigma
    }
    const Entry e = entry_of(m.s);
    anomalous_analysis(m.s);
    expect_unchanged(m.s, e);
    EXPECT_NE(m.out().find(c.shown), std::string::npos) << m.out().substr(0, 3000);
    EXPECT_NE(m.out().rfind("Enter <CR> to continue"), std::string::npos);
  }
}

TEST(AnomalousDialogue, WorksInRoomOfItsOwnAndRefusesOnlyANewDatasetThatDoesNotFit) {
  // The two grids fill 2 x 864 store records, and every experiment here ends
  // in a dataset of 216 records, one per unique reflection. The merged
  // blocks, reference lists, matched pairs and fit results are the
  // analysis's own: with a single store record free it runs to the end and
  // says "store full" only when its new dataset is to be stored, as it does
  // with 215 free; with 216 free the dataset fits exactly. Whatever the room,
  // the listing is that of a run with room to spare, up to the storing.
  struct Case {
    std::string name;
    std::string answers;  // with <fa> for the FA file's name
    std::string analysed;  // listed by the analysis before the storing
    std::string stored;   // listed once the dataset is stored
  };
  const std::string enough(8, '\n');
  const Case cases[] = {
      {"SAD with an FA file", "A\n\n\n<fa>\nN\n" + enough, "Neighbors used on average for F+/F- local scaling",
       " Current dataset contains    216 SAD delta(F)"},
      {"SIR", "I\n\n1\n2\n" + enough, "Neighbors used on average for local scaling to native/remote dataset",
       " Current dataset contains    216 SIR delta(F)"},
      {"MAD at two wavelengths", "M\n\n1\n-8 4\n2\n-6 3\n" + enough, "after MAD fit:",
       " Current dataset contains    216 MAD Fa-values"},
  };
  const int grids = 2 * 864, made = 216;
  for (const Case& c : cases) {
    for (const int free : {1, made - 1, made}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << free << " free");
      const bool fits = free >= made;
      tarvo_test::ScratchDir dir;
      std::string answers = c.answers;
      const std::size_t at = answers.find("<fa>");
      if (at != std::string::npos) answers.replace(at, 4, (dir / "fa").string());
      MergeSession roomy(answers, 20000), tight(answers, grids + free);
      for (MergeSession* m : {&roomy, &tight}) {
        with_grid(*m);
        m->s.laue.dataset_current = 1;
      }
      anomalous_analysis(roomy.s);
      ASSERT_EQ(roomy.s.laue.dataset_count, 3) << roomy.out();
      // The FA file of the roomy run is replaced by that of the tight one.
      std::filesystem::remove(dir / "fa.hkl");
      const Entry e = entry_of(tight.s);
      anomalous_analysis(tight.s);
      const std::string listing = tight.listing();
      EXPECT_NE(listing.find(c.analysed), std::string::npos) << listing;
      EXPECT_EQ(tight.out().find("Not enough working space") != std::string::npos, !fits) << tight.out();
      if (fits) {
        EXPECT_EQ(listing, roomy.listing());
        EXPECT_EQ(tight.s.laue.dataset_count, 3);
        EXPECT_EQ(tight.s.laue.dataset_current, 3);
        EXPECT_EQ(tight.s.symm.reflection_count, grids + made);
        EXPECT_NE(listing.find(c.stored), std::string::npos);
        // The new dataset is that of the roomy run, record for record.
        for (std::int32_t i = grids + 1; i <= grids + made; ++i) {
          ASSERT_EQ(tight.s.store.H[i], roomy.s.store.H[i]) << i;
          ASSERT_EQ(tight.s.store.K[i], roomy.s.store.K[i]) << i;
          ASSERT_EQ(tight.s.store.L[i], roomy.s.store.L[i]) << i;
          ASSERT_EQ(tight.s.store.F[i], roomy.s.store.F[i]) << i;
          ASSERT_EQ(tight.s.store.S[i], roomy.s.store.S[i]) << i;
        }
      } else {
        EXPECT_TRUE(roomy.listing().starts_with(listing));
        EXPECT_EQ(listing.find(" Current dataset contains"), std::string::npos);
        expect_unchanged(tight.s, e);
      }
      // An FA file is kept only with its dataset.
      if (at != std::string::npos) {
        EXPECT_EQ(dir.exists("fa.hkl"), fits);
      }
      // The stored datasets are read, never written.
      for (std::int32_t i = 1; i <= grids; ++i) {
        ASSERT_EQ(tight.s.store.F[i], roomy.s.store.F[i]) << i;
        ASSERT_EQ(tight.s.store.NDS[i], roomy.s.store.NDS[i]) << i;
      }
    }
  }
}

// The FA file goes with the new dataset: when the store has no room for the
// 216 records of SAD on the two grids, the store-full report comes where the
// file's name would be asked for, and the name is never asked for (an answer
// that would write nothing). With room for them, the name is asked and the
// file written.
// The lines of the MAD fit table end with the label of their dataset, the
// line cut at 80 characters: a label of 25 alphas (50 bytes) after the 49
// columns of numbers and blanks makes a line of 74 characters, kept whole.
TEST(AnomalousDialogue, MadTableLineCutInCharacters) {
  std::string alphas;
  for (int i = 0; i < 25; ++i) alphas += "\xCE\xB1";
  MergeSession m("M\n\n1\n-8 4\n2\n-6 3\n" + std::string(8, '\n'), 20000);
  m.set_cell({10, 11, 12, 90, 90, 90});
  m.set_space_group("P1");
  m.add_dataset(anomalous_grid(), alphas);
  m.add_dataset(anomalous_grid(), "grid two");
  m.s.laue.dataset_current = 1;
  anomalous_analysis(m.s);
  const std::string listing = m.listing();
  const std::size_t table = listing.find("after MAD fit:");
  ASSERT_NE(table, std::string::npos) << m.out();
  EXPECT_NE(listing.find(std::string(8, ' ') + alphas + "\n", table), std::string::npos) << listing.substr(table);
  EXPECT_NE(m.out().find(std::string(8, ' ') + alphas), std::string::npos);
}

TEST(AnomalousDialogue, FullStoreIsSaidBeforeTheFaFileIsAskedFor) {
  const std::string question = " Filename to write FA and phi(T)-phi(A) (<CR> for none): ";
  const std::string full = " Not enough working space to store reflection data.  Delete or merge stored";
  const int grids = 2 * 864, made = 216;
  for (const int free : {0, 1, made - 1, made}) {
    SCOPED_TRACE(testing::Message() << free << " free");
    const bool fits = free >= made;
    tarvo_test::ScratchDir dir;
    // Sphere, datasets, B; then the file name (or Enter after the report), no
    // instruction file, and Enter for whatever follows.
    MergeSession m("A\n\n\n" + (dir / "fa").string() + "\nN\n" + std::string(8, '\n'), grids + free);
    with_grid(m);
    m.s.laue.dataset_current = 1;
    anomalous_analysis(m.s);
    const std::string out = m.out();
    EXPECT_EQ(out.find(question) != std::string::npos, fits) << out;
    EXPECT_EQ(out.find(full) != std::string::npos, !fits) << out;
    EXPECT_EQ(dir.exists("fa.hkl"), fits);
    EXPECT_EQ(m.s.laue.dataset_count, fits ? 3 : 2);
  }
}

TEST(AnomalousDialogue, SadWritesTheFaFileAndTheInstructionFile) {
  // SAD with local scaling, B = 20, the FA file, then the instruction file
  // with the default name, Se, 12 atoms; the wavelength as given.
  struct Case {
    std::string wavelength;  // the answer
    std::string cell_line;   // start of the CELL line
    float kept;              // the program's wavelength afterwards
  };
  const Case cases[] = {
      // An empty answer is this file's wavelength only.
      {"", "CELL 1.54178", 0.71073f},
      {"0.9792", "CELL 0.97920", 0.9792f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wavelength);
    tarvo_test::ScratchDir dir;
    const std::string fa = (dir / "sad").string();
    MergeSession m("A\n\n\n" + fa + "\nY\n\n\n\n" + c.wavelength + "\n\n\n", 20000);
    with_grid(m);
    m.s.laue.lattice_class = kAP;
    m.s.laue.dataset_current = 1;
    const char file_type = m.s.laue.data_type_code;
    anomalous_analysis(m.s);
    ASSERT_EQ(m.s.laue.dataset_count, 3) << m.out();
    EXPECT_EQ(m.s.laue.dataset_current, 3);
    EXPECT_EQ(m.s.laue.data_type_code, file_type);
    EXPECT_EQ(m.s.symm.reflection_count, 2 * 864 + 216);
    // The name is too long to join the label.
    EXPECT_EQ(m.s.laue.dataset_labels[3].str(), "SAD delta(F)");
    EXPECT_FLOAT_EQ(m.s.disp.wavelength, c.kept);
    EXPECT_EQ(m.s.laue.option_letter, 'P');
    const std::vector<std::string> records = tarvo_test::lines_of(dir.read("sad.hkl"));
    ASSERT_EQ(records.size(), 217u);
    EXPECT_EQ(records.back(), "   0   0   0    0.00    0.00   0");
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      const std::string phase = records[i].substr(28);
      EXPECT_TRUE(phase == "  90" || phase == " 270") << records[i];
    }
    const std::vector<std::string> ins = tarvo_test::lines_of(dir.read("sad.ins"));
    ASSERT_GE(ins.size(), 10u);
    EXPECT_EQ(ins[0], "TITL " + (dir / "sad").string() + " in P1");
    EXPECT_TRUE(ins[1].starts_with(c.cell_line)) << ins[1];
    EXPECT_EQ(ins[3], "LATT -1");
    EXPECT_EQ(ins[4], "SFAC SE");
    EXPECT_EQ(ins[5], "UNIT    24");  // Z = 2 x 1 x 1 for P1, 12 atoms
    const std::string listing = m.listing();
    EXPECT_NE(listing.find("Estimation of SAD delta-F values"), std::string::npos);
    EXPECT_NE(listing.find(" Current dataset contains    216 SAD delta(F)"), std::string::npos);
    EXPECT_NE(listing.find(" Written to file: " + fa + ".hkl"), std::string::npos);
    EXPECT_NE(listing.find("Neighbors used on average for F+/F- local scaling"), std::string::npos);
  }
}

// A measurement of the indices 0 0 0 in both datasets (as a reader that kept
// it left it) is no reflection: SIR would give it an isomorphous difference
// and write it first, where a reader of the FA file stops. The FA file and
// the new dataset are those of the data without it.
TEST(AnomalousDialogue, ZeroIndicesTakeNoPart) {
  const auto fa_file = [](bool zero, int& stored) {
    tarvo_test::ScratchDir dir;
    const std::string fa = (dir / "sir").string();
    MergeSession m("I\n\n1\n2\n\n" + fa + "\nN\n\n", 20000);
    m.set_cell({10, 11, 12, 90, 90, 90});
    m.set_space_group("P1");
    std::vector<Measurement> one = anomalous_grid(), two = anomalous_grid();
    if (zero) {
      one.insert(one.begin(), {0, 0, 0, 90000, 10});
      two.insert(two.begin(), {0, 0, 0, 40000, 10});
    }
    // The derivative differs from the native by up to 15 per cent.
    for (Measurement& x : two) {
      x.f *= 1.0f + 0.05f * static_cast<float>((std::abs(x.h) + 2 * std::abs(x.k) + 3 * std::abs(x.l)) % 4);
    }
    m.add_dataset(one, "native");
    m.add_dataset(two, "derivative");
    anomalous_analysis(m.s);
    EXPECT_EQ(m.s.laue.dataset_count, 3) << m.out();
    stored = m.s.symm.reflection_count - static_cast<int>(one.size() + two.size());
    return dir.read("sir.hkl");
  };
  int stored_with = 0, stored_without = 0;
  const std::string with_zero = fa_file(true, stored_with), without = fa_file(false, stored_without);
  ASSERT_FALSE(without.empty());
  EXPECT_GT(std::stod(without.substr(12, 8)), 1.0) << without.substr(0, 200);  // differences there
  EXPECT_EQ(with_zero, without);
  EXPECT_EQ(stored_with, stored_without);
  EXPECT_EQ(stored_without, 216);
}

TEST(AnomalousDialogue, UncreatableInstructionFileCanBeGivenUp) {
  tarvo_test::ScratchDir dir;
  const std::string fa = (dir / "sad.hkl").string();
  // The suggested name in a folder that does not exist, then Enter: the
  // analysis goes on without the file instead of asking for ever.
  MergeSession m("A\n0\n\n" + fa + "\nY\n" + (dir / "none/x.ins").string() + "\n\n\n", 20000);
  with_grid(m);
  m.s.laue.dataset_current = 1;
  anomalous_analysis(m.s);
  // The cause is named (the error line holds its first 80 characters).
  const std::string said = "Cannot open file - folder " + (dir / "none").string() + " does not exist";
  EXPECT_NE(m.out().find(said.substr(0, 60)), std::string::npos) << m.out();
  EXPECT_EQ(m.out().find("check write permission"), std::string::npos);
  EXPECT_EQ(m.s.laue.dataset_count, 3);
  EXPECT_TRUE(dir.exists("sad.hkl"));
  EXPECT_FALSE(dir.exists("sad.ins"));
}

TEST(AnomalousDialogue, MadWithOneWavelengthAndSirasComplete) {
  struct Case {
    std::string answers;
    std::string label;
    std::string listed;
  };
  const Case cases[] = {
      // One wavelength: no dispersive component; the anomalous one of every pair.
      {"M\n0\n1\n-8 4\n\n\n\n\n\n\n", "MAD Fa-values", " Current dataset contains    216 MAD Fa-values"},
      // Two wavelengths, refinement of set 2 reinstated.
      {"M\n\n1\n-8 4\n2\n-6 3\n\n2\nR\n\n\n\n\n\n", "MAD Fa-values", "Anomalous correlation coefficients"},
      {"R\n\n1\n2\n0.5\n0\n\n\n", "SIRAS Fa-values", " Dispersive contributions multiplied by  0.5000"},
      {"I\n\n1\n2\n\n\n\n", "SIR delta(F)", "Neighbors used on average for local scaling to native/remote dataset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    MergeSession m(c.answers, 20000);
    with_grid(m);
    anomalous_analysis(m.s);
    ASSERT_EQ(m.s.laue.dataset_count, 3) << m.out();
    EXPECT_EQ(m.s.laue.dataset_current, 3);
    EXPECT_EQ(m.s.laue.dataset_labels[3].str(), c.label);
    EXPECT_NE(m.listing().find(c.listed), std::string::npos);
  }
}

TEST(AnomalousFit, FewWavelengths) {
  // One wavelength: no dispersive component. Two: no reflection is seen at
  // three wavelengths, so Rf' stays 0.
  MergeSession m({}, 20000);
  with_grid(m);
  AnomalousWork v;
  std::vector<Block> blocks;
  std::int32_t next = 1;
  for (int d = 1; d <= 2; ++d) {
    MergedBlock b = merge_block(m.s.store, m.s.symm.reflection_count, d, crystal_frame(m.s), v, next);
    ASSERT_EQ(b.end, MergedBlock::End::kMerged);
    b.block.fp = d == 1 ? -3.0 : -8.0;
    b.block.fdp = d == 1 ? 4.0 : 2.0;
    blocks.push_back(b.block);
    next = b.block.last + 1;
  }
  const MadPass one = mad_fit_pass(v, {blocks[0]}, 1.0, -1);
  ASSERT_EQ(one.results.last - one.results.first + 1, 216);
  for (std::int32_t i = one.results.first; i <= one.results.last; ++i) {
    EXPECT_TRUE(is_absent(v.dispersive[i]));
    EXPECT_FALSE(is_absent(v.anomalous[i]));
  }
  const MadPass two = mad_fit_pass(v, blocks, 1.0, -1);
  EXPECT_EQ(two.rf1[0], 0.0);
  EXPECT_EQ(two.rf1[1], 0.0);
  for (std::int32_t i = two.results.first; i <= two.results.last; ++i) EXPECT_FALSE(is_absent(v.dispersive[i]));
}

TEST(AnomalousRoad, YlidSadToTheFaAndInstructionFiles) {
  tarvo_test::ScratchDir dir;
  dir.copy_in(std::string(TARVO_TEST_DATA) + "/real/ylid/ylid.hkl", "ylid.hkl");
  const std::string answers =
      "5.9541 9.0263 18.3688 90 90 90\n"  // the cell, as ylid.ins gives it
      "P\n"                               // lattice type
      "H\nA\n"                            // higher metric symmetry, first option
      "S\nS\nO\nP\nA\n"                   // space-group determination, the proposed answers
      "D\nA\n"                            // dataset menu, the anomalous analysis
      "A\n\n\nfa\n"                       // SAD, target 100, B 20, FA file fa.hkl
      "Y\n\nS\n4\n0.71073\n\n"            // instruction file fa.ins: S, 4 atoms, Mo
      "\nE\nQ\n";
  const tarvo_test::RunResult run = tarvo_test::run_tarvo(dir.path(), {"ylid"}, answers);
  ASSERT_FALSE(run.timed_out);
  ASSERT_TRUE(dir.exists("fa.hkl")) << tarvo_test::visible(run.out).substr(0, 6000);
  ASSERT_TRUE(dir.exists("fa.ins"));
  const std::vector<std::string> fa = tarvo_test::lines_of(dir.read("fa.hkl"));
  // Every Friedel pair of the 559 unique reflections, and the end record.
  ASSERT_GT(fa.size(), 500u);
  EXPECT_EQ(fa.back(), "   0   0   0    0.00    0.00   0");
  const std::vector<std::string> ins = tarvo_test::lines_of(dir.read("fa.ins"));
  EXPECT_EQ(ins.front(), "TITL fa in P2(1)2(1)2(1)");
  EXPECT_EQ(ins[1].substr(0, 12), "CELL 0.71073");
  EXPECT_NE(std::find(ins.begin(), ins.end(), "SFAC S"), ins.end());
  EXPECT_NE(std::find(ins.begin(), ins.end(), "UNIT    32"), ins.end());
  EXPECT_NE(std::find(ins.begin(), ins.end(), "FIND   4"), ins.end());
  const std::string listing = dir.read("ylid.tvo");
  EXPECT_NE(listing.find("Current dataset contains"), std::string::npos);
  EXPECT_NE(listing.find("SAD delta(F) -> fa.hkl"), std::string::npos);
}

}  // namespace
