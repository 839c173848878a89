// The dataset menu's scaling options L, U and Z reach their dialogues with
// the current space group's settings.
#include <gtest/gtest.h>

#include <string>

#include "core/dataset_store.hpp"
#include "core/merging_engine.hpp"
#include "driver/dataset_menu.hpp"
#include "test_merging_support.hpp"

namespace {

using namespace tarvo;
using tarvo_test::MergeSession;
using tarvo_test::Measurement;

TEST(ScalingMenu, ExpandScaleAndMergeFromTheDatasetMenu) {
  // Z; current 1; U with H; L of 1 and 3 with Friedel opposites apart.
  MergeSession m("Z\nC\n1\nU\nH\n\nL\nI\n1\n3\n\nM\nN\n\nE\n", 5000);
  m.set_cell({10, 11, 12, 90, 90, 90});
  m.s.disp.volume_current = 1320.0f;
  m.set_space_group("P2(1)2(1)2(1)");
  std::vector<Measurement> data;
  for (int h = 1; h <= 4; ++h)
    for (int k = 1; k <= 4; ++k)
      for (int l = 1; l <= 4; ++l) data.push_back({h, k, l, 1000.0f / (h + k + l), 3.0f});
  m.add_dataset(data, "data");
  dataset_menu(m.s);
  ASSERT_EQ(m.s.laue.dataset_count, 4);
  EXPECT_EQ(dataset_label(m.s, 2), "Expanded to triclinic");
  EXPECT_EQ(dataset_label(m.s, 3), "Anis [H]");
  EXPECT_EQ(dataset_label(m.s, 4), "Scaled [I]");
  const std::vector<int> sizes = dataset_sizes(m.s);
  // 64 general reflections of 222, each with its 4 images and their mates.
  EXPECT_EQ(sizes[2], 64 * 8);
  EXPECT_EQ(sizes[3], 64);
  // Friedel opposites apart: each reflection its own group (no symmetry
  // equivalents among the positive octant's indices).
  EXPECT_EQ(sizes[4], 64);
  const std::string listing = m.listing();
  EXPECT_NE(listing.find("Friedel opposites not merged"), std::string::npos);
  EXPECT_NE(listing.find("Intensities multiplied by anisotropic scaling term:"), std::string::npos);
}

}  // namespace
