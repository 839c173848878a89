// The dataset store: appending and deleting datasets, selecting reflections on
// the current cell with their unique equivalents, sorting the work list, and
// the cell volume and matrix inverse.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "console/work_sort.hpp"
#include "core/dataset_store.hpp"

namespace tarvo {
namespace {

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

struct Hkl {
  std::int64_t h, k, l;
  bool operator==(const Hkl&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hkl& v) { return os << '(' << v.h << ' ' << v.k << ' ' << v.l << ')'; }

// Rotation parts only: the translations play no part in the selection.
SymOp rotation(std::initializer_list<float> rows) {
  SymOp op{};
  std::copy(rows.begin(), rows.end(), op.begin());
  return op;
}

const SymOp kTwofoldB = rotation({-1, 0, 0, 0, 1, 0, 0, 0, -1});
// Threefold along c on hexagonal axes, x,y,z -> -y,x-y,z, and its square.
const SymOp kThreefoldC = rotation({0, -1, 0, 1, -1, 0, 0, 0, 1});
const SymOp kThreefoldCInverse = rotation({-1, 1, 0, -1, 0, 0, 0, 0, 1});

// The 24 proper rotations of the cubic holohedry, signed permutation
// matrices of determinant +1, identity first.
std::vector<SymOp> cubic_rotations() {
  std::vector<SymOp> ops{kIdentityOp};
  const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  for (int p = 0; p < 6; ++p) {
    for (int signs = 0; signs < 8; ++signs) {
      const int sx = signs & 1 ? -1 : 1, sy = signs & 2 ? -1 : 1, sz = signs & 4 ? -1 : 1;
      if ((p < 3 ? 1 : -1) * sx * sy * sz != 1) continue;
      SymOp op{};
      op[perms[p][0]] = static_cast<float>(sx);
      op[3 + perms[p][1]] = static_cast<float>(sy);
      op[6 + perms[p][2]] = static_cast<float>(sz);
      if (op != kIdentityOp) ops.push_back(op);
    }
  }
  return ops;
}

// A session with a small store, original and current cell the same,
// primitive lattice, only the identity operator.
class StoreTest : public testing::Test {
 protected:
  explicit StoreTest(std::int32_t capacity = 64) : s(console), work(capacity) {
    s.store.allocate(capacity);
    s.laue.cell_transform = kIdentity3;
    s.laue.lattice_current = 'P';
  }

  void set_operators(const std::vector<SymOp>& ops) {
    for (std::size_t n = 0; n < ops.size(); ++n) s.symm.symmetry_operators[n + 1] = ops[n];
    s.symm.symmetry_operator_count = static_cast<int>(ops.size());
  }

  void put(std::int32_t i, std::int64_t h, std::int64_t k, std::int64_t l) {
    s.store.H[i] = static_cast<std::int32_t>(h);
    s.store.K[i] = static_cast<std::int32_t>(k);
    s.store.L[i] = static_cast<std::int32_t>(l);
  }

  struct Selected {
    bool taken;
    Hkl hkl;
    int sign;
  };

  // Offers stored reflection 1 both through maxhkl and through a selector,
  // on the frame of the session as it stands; the two must agree in every
  // written field.
  Selected select(std::int64_t h, std::int64_t k, std::int64_t l, int mode) {
    put(1, h, k, l);
    const CrystalFrame frame = crystal_frame(s);
    constexpr std::int32_t kUnwritten = -777;
    work.sign[1] = work.record[1] = work.order[1] = kUnwritten;
    std::int32_t nw = 0;
    maxhkl(s.store, work, frame, 1, nw, mode);
    const Selected by_call{nw == 1, {work.h[1], work.k[1], work.l[1]}, work.sign[1]};
    if (nw == 1) {
      EXPECT_EQ(work.record[1], 1);
      EXPECT_EQ(work.order[1], 1);
      if (mode < 2) {
        EXPECT_EQ(work.sign[1], kUnwritten) << "the sign is left alone without symmetry";
      }
    }
    work.sign[1] = work.record[1] = work.order[1] = kUnwritten;
    std::int32_t nw2 = 0;
    ReflectionSelector(s.store, work, frame, mode).offer(1, nw2);
    EXPECT_EQ(nw2, nw) << "selector and maxhkl disagree on taking it";
    if (nw == 1 && nw2 == 1) {
      EXPECT_EQ((Hkl{work.h[1], work.k[1], work.l[1]}), by_call.hkl);
      EXPECT_EQ(work.sign[1], by_call.sign);
      EXPECT_EQ(work.record[1], 1);
      EXPECT_EQ(work.order[1], 1);
    }
    return by_call;
  }

  ScriptedConsole console;
  Session s;
  WorkList work;
};

// ---------------------------------------------------------------------------
// Selection: the transform to the current cell

TEST_F(StoreTest, TransformedIndicesMustBeWholeWithinOneHundredth) {
  struct Case {
    Matrix3 m;
    Hkl stored;
    bool taken;
    Hkl current;
  };
  const float e7 = 1.0f + 1.0f / 128, e8 = 1.0f + 1.0f / 256;  // exact in binary
  const Case cases[] = {
      // (1.995, 2, 3): deviation 0.005, rounds to 2.
      {{0.9975f, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 2, 3}, true, {2, 2, 3}},
      {{0.9975f, 0, 0, 0, 1, 0, 0, 0, 1}, {-2, 2, 3}, true, {-2, 2, 3}},
      // (1.994, 2.004, 3.003): each within 0.01, the sum 0.013 is not.
      {{0.997f, 0, 0, 0, 1.002f, 0, 0, 0, 1.001f}, {2, 2, 3}, false, {}},
      // Deviations 1/128 and 1/128 + 1/256: the first passes, the sum not.
      {{e7, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, true, {1, 1, 1}},
      {{e7, 0, 0, 0, e8, 0, 0, 0, 1}, {1, 1, 1}, false, {}},
      // (0.5, 0.5, 0) is no reflection of the current cell.
      {{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1}, {1, 1, 0}, false, {}},
      // C-centred to primitive: h' = (h + k)/2, k' = (-h + k)/2.
      {{0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, {1, 1, 4}, true, {1, 0, 4}},
      {{0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, {3, -1, 2}, true, {1, -2, 2}},
      {{0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, {1, 0, 0}, false, {}},
      // Axes permuted: rows pick k, l, h.
      {{0, 1, 0, 0, 0, 1, 1, 0, 0}, {4, -5, 6}, true, {-5, 6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored << " matrix row 1 " << c.m[0] << ' ' << c.m[1]);
    s.laue.cell_transform = c.m;
    const Selected got = select(c.stored.h, c.stored.k, c.stored.l, 0);
    EXPECT_EQ(got.taken, c.taken);
    if (got.taken && c.taken) {
      EXPECT_EQ(got.hkl, c.current);
    }
  }
}

TEST_F(StoreTest, IndicesBeyondThirtyTwoBitsAreNotTaken) {
  struct Case {
    Matrix3 m;
    Hkl stored;
    int mode;
    bool taken;
  };
  const Matrix3 doubling = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  const Case cases[] = {
      {kIdentity3, {kMax32, kMin32, 0}, 0, true},
      {doubling, {(1 << 30) - 1, 0, 0}, 0, true},  // 2^31 - 2 still fits
      {doubling, {1 << 30, 0, 0}, 0, false},       // 2^31 does not
      {doubling, {-(1 << 30), 0, 0}, 0, true},     // -2^31 does
      {doubling, {kMax32, 0, 0}, 0, false},
      // Mode 3 folds (-2^31, 0, 0) to +2^31, which no index can hold.
      {kIdentity3, {kMin32, 0, 0}, 3, false},
      {kIdentity3, {kMin32 + 1, 0, 0}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " mode " << c.mode << " m11 " << c.m[0]);
    s.laue.cell_transform = c.m;
    EXPECT_EQ(select(c.stored.h, c.stored.k, c.stored.l, c.mode).taken, c.taken);
  }
}

TEST_F(StoreTest, EquivalentsBeyondThirtyTwoBitsAreNotTaken) {
  // Under the threefold the image of (h, k, 0) has -h-k as its k.
  set_operators({kIdentityOp, kThreefoldC, kThreefoldCInverse});
  const std::int64_t big = (std::int64_t{1} << 30) + 1;
  EXPECT_FALSE(select(big, big, 0, 2).taken);
  const std::int64_t fits = std::int64_t{1} << 30;  // -h-k = -2^31 still fits
  const Selected got = select(fits, fits, 0, 2);
  ASSERT_TRUE(got.taken);
  // Images (2^30, 2^30, 0), (2^30, -2^31, 0), (-2^31, 2^30, 0): largest k, then h.
  EXPECT_EQ(got.hkl, (Hkl{fits, fits, 0}));
}

// ---------------------------------------------------------------------------
// Selection: lattice centring

TEST_F(StoreTest, CentringAbsencesOnTheCurrentCell) {
  struct Case {
    char lattice;
    Hkl hkl;
    bool taken;
  };
  const Case cases[] = {
      // O: -h + k + l a multiple of 3, so (1, 1, 0) is allowed as well.
      {'F', {1, 1, 1}, true},   {'F', {2, 0, 0}, true},   {'F', {1, 1, 0}, false},  {'F', {-1, 1, 2}, false},
      {'O', {1, 0, 1}, true},   {'O', {1, 1, 0}, true},   {'O', {1, 0, 0}, false},  {'O', {-1, -1, 0}, true}, {'O', {0, 0, -1}, false},
      {'O', {2, 0, -1}, true},  {'R', {1, 1, 0}, true},   {'R', {1, 0, 1}, false},  {'R', {-1, 0, 1}, true},
      {'A', {1, 1, 1}, true},   {'A', {0, 1, 0}, false},  {'B', {1, 5, 1}, true},   {'B', {0, 0, -1}, false},
      {'C', {-1, 3, 0}, true},  {'C', {1, 0, 0}, false},  {'I', {1, 1, 0}, true},   {'I', {-1, 0, 0}, false},
      {'I', {-1, -1, -1}, false}, {'P', {1, 0, 0}, true}, {'?', {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lattice << ' ' << c.hkl);
    s.laue.lattice_current = c.lattice;
    EXPECT_EQ(select(c.hkl.h, c.hkl.k, c.hkl.l, 0).taken, c.taken);
  }
}

TEST_F(StoreTest, CentringIsTestedAfterTheTransform) {
  // Stored (1, 0, 0) becomes (1, 1, 0) on the current cell: absent for F.
  s.laue.cell_transform = {1, 0, 0, 1, 0, 0, 0, 0, 1};
  s.laue.lattice_current = 'F';
  EXPECT_FALSE(select(1, 0, 0, 0).taken);
  s.laue.lattice_current = 'C';
  EXPECT_TRUE(select(1, 0, 0, 0).taken);
}

// ---------------------------------------------------------------------------
// Selection: unique equivalent and Friedel sign

TEST_F(StoreTest, UniqueEquivalentByHand) {
  struct Case {
    const char* group;
    std::vector<SymOp> ops;
    int mode;
    Hkl in;
    Hkl unique;
    int sign;
  };
  const std::vector<SymOp> p1 = {kIdentityOp};
  const std::vector<SymOp> p2 = {kIdentityOp, kTwofoldB};
  const std::vector<SymOp> p3 = {kIdentityOp, kThreefoldC, kThreefoldCInverse};
  const Case cases[] = {
      // Friedel opposites only: the upper half, sign -1 where negated.
      {"1", p1, 3, {1, 2, -3}, {-1, -2, 3}, -1},
      {"1", p1, 3, {1, -2, 0}, {-1, 2, 0}, -1},
      {"1", p1, 3, {0, 0, -4}, {0, 0, 4}, -1},
      {"1", p1, 3, {0, 0, 0}, {0, 0, 0}, +1},
      {"1", p1, 3, {-1, 0, 0}, {1, 0, 0}, -1},
      {"1", p1, 3, {-1, 2, 3}, {-1, 2, 3}, +1},
      // Mode 0 keeps the indices as they are.
      {"1", p1, 0, {1, 2, -3}, {1, 2, -3}, 0},
      // Point group 2, b unique: (h, k, l) and (-h, k, -l).
      {"2", p2, 2, {1, 2, -3}, {-1, 2, 3}, +1},
      {"2", p2, 2, {-1, 2, 3}, {-1, 2, 3}, +1},
      {"2", p2, 2, {1, -2, -3}, {-1, -2, 3}, +1},
      // With Friedel opposites: (1, -2, -3) is the opposite of (-1, 2, 3).
      {"2", p2, 3, {1, -2, -3}, {-1, 2, 3}, -1},
      {"2", p2, 3, {1, 2, -3}, {-1, 2, 3}, +1},
      // (1, 0, 2) is centric in 2: its opposite is its twofold image, so +1.
      {"2", p2, 3, {1, 0, 2}, {1, 0, 2}, +1},
      {"2", p2, 3, {-1, 0, -2}, {1, 0, 2}, +1},
      // Point group 3: (1, 0, 0), (0, -1, 0), (-1, 1, 0); largest k wins.
      {"3", p3, 2, {1, 0, 0}, {-1, 1, 0}, +1},
      {"3", p3, 2, {0, -1, 0}, {-1, 1, 0}, +1},
      // With the fold: images of (1, -1, 0) are (1, -1, 0), (-1, 0, 0) and
      // (0, 1, 0), folded (-1, 1, 0) -1, (1, 0, 0) -1, (0, 1, 0) +1; of the
      // two with k = 1 the larger h wins.
      {"3", p3, 3, {1, -1, 0}, {0, 1, 0}, +1},
      // Large indices take the general comparison and agree with small ones.
      {"2", p2, 3, {std::int64_t{1} << 21, 5, -3}, {-(std::int64_t{1} << 21), 5, 3}, +1},
      {"2", p2, 3, {2, 5, -3}, {-2, 5, 3}, +1},
      {"1", p1, 3, {0, -(std::int64_t{1} << 25), 0}, {0, std::int64_t{1} << 25, 0}, -1},
      {"2", p2, 3, {-(std::int64_t{1} << 21), 0, -(std::int64_t{1} << 21)}, {std::int64_t{1} << 21, 0, std::int64_t{1} << 21}, +1},
      // Indices below 2^20 whose threefold images are not: -h-k = 1200000.
      {"3", p3, 2, {-600000, -600000, 0}, {-600000, 1200000, 0}, +1},
      {"3", p3, 3, {600000, 600000, 0}, {-600000, 1200000, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "point group " << c.group << " mode " << c.mode << ' ' << c.in);
    set_operators(c.ops);
    const Selected got = select(c.in.h, c.in.k, c.in.l, c.mode);
    ASSERT_TRUE(got.taken);
    EXPECT_EQ(got.hkl, c.unique);
    if (c.mode >= 2) {
      EXPECT_EQ(got.sign, c.sign);
    }
  }
}

TEST_F(StoreTest, CubicPointGroupByHand) {
  set_operators(cubic_rotations());
  ASSERT_EQ(s.symm.symmetry_operator_count, 24);
  // (-3, -1, -2) reaches (1, 2, 3) only through an improper operation (a
  // cyclic permutation with all signs reversed), hence as a Friedel opposite.
  Selected got = select(-3, -1, -2, 3);
  EXPECT_EQ(got.hkl, (Hkl{1, 2, 3}));
  EXPECT_EQ(got.sign, -1);
  got = select(2, 3, 1, 3);  // a cyclic permutation of (1, 2, 3): proper
  EXPECT_EQ(got.hkl, (Hkl{1, 2, 3}));
  EXPECT_EQ(got.sign, +1);
  got = select(-2, 1, 3, 3);  // (1, 2, 3) with h, k swapped and h reversed: proper
  EXPECT_EQ(got.hkl, (Hkl{1, 2, 3}));
  EXPECT_EQ(got.sign, +1);
  got = select(0, -4, 0, 2);  // mode 2: the fourfolds alone bring it to (0, 0, 4)
  EXPECT_EQ(got.hkl, (Hkl{0, 0, 4}));
  EXPECT_EQ(got.sign, +1);
}

TEST_F(StoreTest, CubicEquivalentsAllReduceAlike) {
  // Every rotation image and every Friedel opposite of a reflection reduces
  // to the same unique indices; the sign follows the opposite, except for a
  // centric reflection (its opposite is also a rotation image), which is +1.
  const std::vector<SymOp> ops = cubic_rotations();
  set_operators(ops);
  auto image = [](const SymOp& r, const Hkl& v) {
    auto e = [&](int i) { return static_cast<std::int64_t>(r[i]); };
    return Hkl{e(0) * v.h + e(3) * v.k + e(6) * v.l, e(1) * v.h + e(4) * v.k + e(7) * v.l,
               e(2) * v.h + e(5) * v.k + e(8) * v.l};
  };
  for (int h = -3; h <= 3; ++h) {
    for (int k = -3; k <= 3; ++k) {
      for (int l = -3; l <= 3; ++l) {
        const Hkl v{h, k, l};
        std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> orbit;
        for (const SymOp& r : ops) {
          const Hkl w = image(r, v);
          orbit.insert({w.h, w.k, w.l});
        }
        const bool centric = orbit.count({-h, -k, -l}) > 0;
        const Selected ref = select(h, k, l, 3);
        SCOPED_TRACE(testing::Message() << v << " unique " << ref.hkl);
        EXPECT_TRUE(orbit.count({ref.hkl.h, ref.hkl.k, ref.hkl.l}) > 0 ||
                    orbit.count({-ref.hkl.h, -ref.hkl.k, -ref.hkl.l}) > 0);
        if (centric) {
          EXPECT_EQ(ref.sign, +1);
        }
        for (const SymOp& r : ops) {
          const Hkl w = image(r, v);
          for (int friedel : {+1, -1}) {
            const Selected got = select(friedel * w.h, friedel * w.k, friedel * w.l, 3);
            ASSERT_EQ(got.hkl, ref.hkl) << "image " << w << " times " << friedel;
            ASSERT_EQ(got.sign, centric ? +1 : ref.sign * friedel) << "image " << w << " times " << friedel;
          }
        }
      }
    }
  }
}

// Groups that hold the inversion, whose operators come in pairs R, -R (the
// Laue groups of R(sym) and every centrosymmetric space group): the unique
// equivalent is the greatest of the orbit in the order l, k, h, reached by a
// proper image, so its sign is +1. Checked with the operators in two orders.
TEST_F(StoreTest, GroupsWithTheInversionByBruteForce) {
  auto negated = [](SymOp r) {
    for (int e = 0; e < 9; ++e) r[e] = -r[e];
    return r;
  };
  std::vector<SymOp> holohedry;
  for (const SymOp& r : cubic_rotations()) {
    holohedry.push_back(r);
    holohedry.push_back(negated(r));
  }
  const std::vector<SymOp> reversed(holohedry.rbegin(), holohedry.rend());
  const SymOp twofold_b = rotation({-1, 0, 0, 0, 1, 0, 0, 0, -1});
  const std::vector<SymOp> monoclinic{kIdentityOp, twofold_b, negated(kIdentityOp), negated(twofold_b)};
  auto image = [](const SymOp& r, const Hkl& v) {
    auto e = [&](int i) { return static_cast<std::int64_t>(r[i]); };
    return Hkl{e(0) * v.h + e(3) * v.k + e(6) * v.l, e(1) * v.h + e(4) * v.k + e(7) * v.l,
               e(2) * v.h + e(5) * v.k + e(8) * v.l};
  };
  auto greater = [](const Hkl& a, const Hkl& b) {
    return std::tuple(a.l, a.k, a.h) > std::tuple(b.l, b.k, b.h);
  };
  for (const std::vector<SymOp>* ops : {&std::as_const(holohedry), &reversed, &monoclinic}) {
    set_operators(*ops);
    for (int mode : {2, 3}) {
      for (int h = -3; h <= 3; ++h) {
        for (int k = -3; k <= 3; ++k) {
          for (int l = -3; l <= 3; ++l) {
            const Hkl v{h, k, l};
            Hkl expected = v;
            for (const SymOp& r : *ops) {
              const Hkl w = image(r, v);
              if (greater(w, expected)) expected = w;
            }
            SCOPED_TRACE(testing::Message() << v << " mode " << mode << " operators " << ops->size());
            const Selected got = select(h, k, l, mode);
            ASSERT_TRUE(got.taken);
            ASSERT_EQ(got.hkl, expected);
            ASSERT_EQ(got.sign, +1);
          }
        }
      }
    }
  }
}

TEST_F(StoreTest, NoOperatorsKeepsTheIndices) {
  s.symm.symmetry_operator_count = 0;
  const Selected got = select(1, 2, -3, 3);
  EXPECT_EQ(got.hkl, (Hkl{1, 2, -3}));
  EXPECT_EQ(got.sign, +1);
}

TEST_F(StoreTest, RejectedReflectionsLeaveTheWorkListAlone) {
  s.laue.lattice_current = 'I';
  put(1, 1, 0, 0);  // absent
  put(2, 1, 1, 0);
  put(3, 0, 0, 1);  // absent
  put(4, 2, 0, 0);
  const CrystalFrame frame = crystal_frame(s);
  std::int32_t nw = 0;
  for (std::int32_t i = 1; i <= 4; ++i) maxhkl(s.store, work, frame, i, nw, 0);
  ASSERT_EQ(nw, 2);
  EXPECT_EQ(work.record[1], 2);
  EXPECT_EQ(work.record[2], 4);
  EXPECT_EQ(work.order[2], 2);
  EXPECT_EQ((Hkl{work.h[2], work.k[2], work.l[2]}), (Hkl{2, 0, 0}));
}

// ---------------------------------------------------------------------------
// Sorting

TEST_F(StoreTest, InsortIsStableAndTakesAnyKeyRange) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> keys;    // key of work entry 1, 2, ...
    std::vector<std::int32_t> source;  // work entries in source order
    std::vector<std::int32_t> sorted;
  };
  const Case cases[] = {
      {"equal keys keep source order", {5, 3, 5, 3, 4}, {1, 2, 3, 4, 5}, {2, 4, 5, 1, 3}},
      {"source order, not entry order", {5, 3, 5, 3, 4}, {3, 4, 1, 5, 2}, {4, 2, 5, 3, 1}},
      {"negative keys", {-2, 7, -9, 0}, {1, 2, 3, 4}, {3, 1, 4, 2}},
      {"one entry", {42}, {1}, {1}},
      {"keys beyond the first pass's window", {3000, -2500, 0, 3000}, {4, 3, 2, 1}, {2, 3, 4, 1}},
      {"keys beyond 99999", {200000, 150000, 200001}, {1, 2, 3}, {2, 1, 3}},
      {"sparse keys far apart", {100000000, -100000000, 0, 100000000}, {1, 2, 3, 4}, {2, 3, 1, 4}},
      {"the whole int32 range", {kMax32, kMin32, 0, kMin32, kMax32}, {1, 2, 3, 4, 5}, {2, 4, 3, 1, 5}},
  };
  StoreArray<std::int32_t> key, source, sorted;
  for (auto* a : {&key, &source, &sorted}) a->allocate(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::int32_t>(c.source.size());
    for (std::size_t j = 0; j < c.keys.size(); ++j) key[static_cast<std::int64_t>(j) + 1] = c.keys[j];
    for (std::int32_t j = 1; j <= n; ++j) source[j] = c.source[static_cast<std::size_t>(j - 1)];
    insort(s, n, source, sorted, key);
    std::vector<std::int32_t> got(sorted.data() + 1, sorted.data() + n + 1);
    EXPECT_EQ(got, c.sorted);
  }
}

TEST_F(StoreTest, InsortOfNothingWritesNothing) {
  StoreArray<std::int32_t> key, source, sorted;
  for (auto* a : {&key, &source, &sorted}) a->allocate(2);
  sorted[1] = 99;
  sorted[0] = 98;
  insort(s, 0, source, sorted, key);
  EXPECT_EQ(sorted[1], 99);
  EXPECT_EQ(sorted[0], 98);
}

TEST_F(StoreTest, WorkListSortedByLThenKThenHWithEquivalentsInStoreOrder) {
  // Mode 3 with point group 2: stored reflections 1 and 5 reduce to
  // (-1, 2, 3), 2 and 4 to (0, 0, 1), 3 to (0, 1, 1), 6 to (2, 0, 0).
  set_operators({kIdentityOp, kTwofoldB});
  put(1, 1, 2, -3);
  put(2, 0, 0, -1);
  put(3, 0, 1, 1);
  put(4, 0, 0, 1);
  put(5, 1, -2, -3);
  put(6, 2, 0, 0);
  const CrystalFrame frame = crystal_frame(s);
  std::int32_t nw = 0;
  for (std::int32_t i = 1; i <= 6; ++i) maxhkl(s.store, work, frame, i, nw, 3);
  ASSERT_EQ(nw, 6);
  work.count = nw;
  sort_work_list(s, work);
  // By l: (2, 0, 0) first; then (0, 0, 1) [2, 4] and (0, 1, 1) [3]; then (-1, 2, 3) [1, 5].
  const std::vector<std::int32_t> expected = {6, 2, 4, 3, 1, 5};
  std::vector<std::int32_t> got(work.order.data() + 1, work.order.data() + nw + 1);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(work.sign[1], +1);  // (1, 2, -3) is the twofold image of (-1, 2, 3)
  EXPECT_EQ(work.sign[5], -1);  // (1, -2, -3) is its opposite
}

// The order every caller asks for, as a plain stable sort by (l, k, h) of
// the entries in the order the work list holds them.
std::vector<std::int32_t> reference_order(const WorkList& w) {
  std::vector<std::int32_t> order(w.order.data() + 1, w.order.data() + w.count + 1);
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return std::tie(w.l[a], w.k[a], w.h[a]) < std::tie(w.l[b], w.k[b], w.h[b]);
  });
  return order;
}

TEST(WorkListSort, AgreesWithAStableSortForSmallAndHugeIndexBoxes) {
  struct Case {
    const char* what;
    std::int64_t spread;  // indices drawn from [-spread, spread]
    std::int32_t n = 3000;
  };
  // With many entries the list is counted in stretches on several threads.
  const Case cases[] = {{"realistic box", 12},
                        {"one value", 0},
                        {"wide box", 5000},
                        {"whole range", kMax32},
                        {"many entries", 20, 200000},
                        {"many entries, one value", 0, 100000},
                        {"many entries, few values", 1, 300000},
                        {"many entries in a box nearly as large as the table allows", 26, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s(console);
    const std::int32_t n = c.n;
    WorkList w(n);
    w.count = n;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> index(-c.spread, c.spread);
    for (std::int32_t j = 1; j <= n; ++j) {
      w.h[j] = static_cast<std::int32_t>(index(random));
      w.k[j] = static_cast<std::int32_t>(index(random));
      w.l[j] = static_cast<std::int32_t>(index(random));
    }
    // A source order other than the entries' own, as after an earlier sort.
    for (std::int32_t j = 1; j <= n; ++j) w.order[j] = n + 1 - j;
    const std::vector<std::int32_t> expected = reference_order(w);
    sort_work_list(s, w);
    std::vector<std::int32_t> got(w.order.data() + 1, w.order.data() + n + 1);
    EXPECT_EQ(got, expected);

    // Sorted again with the runs marked: the same order, and a mark exactly
    // where an entry's indices differ from those of the entry before it.
    for (std::int32_t j = 1; j <= n; ++j) w.order[j] = n + 1 - j;
    std::vector<std::uint8_t> starts;
    ASSERT_TRUE(try_sort_work_list(w, starts));
    got.assign(w.order.data() + 1, w.order.data() + n + 1);
    EXPECT_EQ(got, expected);
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(n) + 1);
    int wrong = 0, runs = 0;
    for (std::int32_t j = 1; j <= n; ++j) {
      const std::int32_t e = expected[static_cast<std::size_t>(j - 1)];
      const std::int32_t p = j > 1 ? expected[static_cast<std::size_t>(j - 2)] : 0;
      const bool start = j == 1 || std::tie(w.h[e], w.k[e], w.l[e]) != std::tie(w.h[p], w.k[p], w.l[p]);
      runs += start ? 1 : 0;
      wrong += (starts[static_cast<std::size_t>(j)] != 0) != start ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0) << "of " << runs << " runs";
  }
}

// A room kept beside one list serves sort after sort, whatever the earlier
// sorts left in it: each time the order is the plain stable sort's. With its
// keys in the list's sign array the result is the same. Fills of different
// lengths and boxes take every path: buckets, counting table, three passes.
TEST(WorkListSort, AKeptRoomServesEverySortOfItsList) {
  struct Fill {
    std::int32_t n;
    std::int64_t spread;
  };
  const Fill fills[] = {{200000, 20}, {3000, 12}, {120000, 9}, {5000, 5000}, {200000, 30}, {0, 0}, {70000, 2}};
  for (const bool keys_in_sign : {false, true}) {
    SCOPED_TRACE(keys_in_sign ? "keys in the sign array" : "keys of its own");
    WorkList w(200000);
    SortRoom room;
    room.keys_in_sign = keys_in_sign;
    std::mt19937 random(11);
    std::vector<std::uint8_t> starts;
    const std::int32_t* first_spare = nullptr;
    for (const Fill& f : fills) {
      SCOPED_TRACE(testing::Message() << f.n << " entries within " << f.spread);
      std::uniform_int_distribution<std::int64_t> index(-f.spread, f.spread);
      w.count = f.n;
      for (std::int32_t j = 1; j <= f.n; ++j) {
        w.h[j] = static_cast<std::int32_t>(index(random));
        w.k[j] = static_cast<std::int32_t>(index(random));
        w.l[j] = static_cast<std::int32_t>(index(random));
        w.order[j] = j;
      }
      const std::vector<std::int32_t> expected = reference_order(w);
      ASSERT_TRUE(try_sort_work_list(w, starts, room));
      EXPECT_EQ(std::vector<std::int32_t>(w.order.data() + 1, w.order.data() + f.n + 1), expected);
      ASSERT_EQ(starts.size(), static_cast<std::size_t>(f.n) + 1);
      int wrong = 0;
      for (std::int32_t j = 1; j <= f.n; ++j) {
        const std::int32_t e = expected[static_cast<std::size_t>(j - 1)];
        const std::int32_t p = j > 1 ? expected[static_cast<std::size_t>(j - 2)] : 0;
        const bool start = j == 1 || std::tie(w.h[e], w.k[e], w.l[e]) != std::tie(w.h[p], w.k[p], w.l[p]);
        wrong += (starts[static_cast<std::size_t>(j)] != 0) != start ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0);
      // The room was taken at the first sort, for the list's capacity, and
      // kept.
      EXPECT_EQ(room.capacity, 200000);
      EXPECT_EQ(room.keys.data() == nullptr, keys_in_sign);
      if (first_spare == nullptr) first_spare = room.spare.data();
      EXPECT_EQ(room.spare.data(), first_spare);
    }
  }
}

// Windows has no limit on a process's address space to make the sort fail.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
TEST(WorkListSortDeathTest, NoMemoryForTheCountingTableEndsTheRun) {
  // The sort's copy of the order and its keys (4 MB each) or a counting
  // table of 16 MB, in a process that may not grow by more than 1 MB: the
  // out-of-working-space report, then the end of the program.
  auto run = [] {
    ScriptedConsole console;
    Session s(console);
    constexpr std::int32_t n = 1 << 20;
    WorkList w(n);
    w.count = n;
    for (std::int32_t j = 1; j <= n; ++j) {
      w.h[j] = j % 1024;
      w.k[j] = j % 4096;
      w.l[j] = 0;
      w.order[j] = j;
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
    setrlimit(RLIMIT_AS, &limit);
    try {
      sort_work_list(s, w);
    } catch (const ProgramEnd&) {
      std::fputs(console.output().c_str(), stderr);
      std::_Exit(3);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(3), "Not enough working space to store reflection data");
}
#endif

// ---------------------------------------------------------------------------
// Appending datasets

class AppendTest : public StoreTest {
 protected:
  AppendTest() : StoreTest(5) {
    // Dataset 1 holds records 1 to 3.
    for (std::int32_t i = 1; i <= 3; ++i) {
      put(i, i, 0, 0);
      s.store.NDS[i] = 1;
    }
    s.symm.reflection_count = 3;
    s.laue.dataset_count = 1;
    s.laue.dataset_current = 1;
    s.laue.dataset_labels[1] = "first.hkl";
  }
};

TEST_F(AppendTest, NewDatasetFollowsTheLastRecordAndBecomesCurrent) {
  DatasetAppender app(s);
  ASSERT_TRUE(app.add(1, 2, 3, 10.5f, 1.5f));
  ASSERT_TRUE(app.add(-1, -2, -3, 20.0f, 2.0f));
  EXPECT_EQ(app.count(), 2);
  EXPECT_EQ(app.record(2), 5);
  EXPECT_EQ(s.symm.reflection_count, 3) << "nothing counts before commit";
  // A maker that rescales its new dataset reaches exactly the added records.
  ASSERT_EQ(app.added_intensities().size(), 2u);
  ASSERT_EQ(app.added_sigmas().size(), 2u);
  EXPECT_FLOAT_EQ(app.added_intensities()[0], 10.5f);
  EXPECT_FLOAT_EQ(app.added_sigmas()[1], 2.0f);
  app.added_sigmas()[0] = 3.0f;
  EXPECT_FLOAT_EQ(s.store.S[4], 3.0f);
  app.added_sigmas()[0] = 1.5f;
  app.commit("merged data");
  EXPECT_EQ(s.symm.reflection_count, 5);
  EXPECT_EQ(s.laue.dataset_count, 2);
  EXPECT_EQ(s.laue.dataset_current, 2);
  EXPECT_EQ(s.laue.dataset_labels[2].str(), "merged data");
  EXPECT_EQ(s.laue.dataset_labels[1].str(), "first.hkl");
  EXPECT_EQ(s.store.NDS[4], 2);
  EXPECT_EQ(s.store.NDS[5], 2);
  EXPECT_EQ(s.store.H[5], -1);
  EXPECT_EQ(s.store.L[5], -3);
  EXPECT_FLOAT_EQ(s.store.F[4], 10.5f);
  EXPECT_FLOAT_EQ(s.store.S[5], 2.0f);
}

TEST_F(AppendTest, FullStoreRefusesAndLeavesTheCountsAlone) {
  DatasetAppender app(s);
  EXPECT_TRUE(app.add(1, 0, 0, 1, 1));
  EXPECT_TRUE(app.add(2, 0, 0, 1, 1));  // record 5 = capacity
  EXPECT_FALSE(app.add(3, 0, 0, 1, 1));
  EXPECT_FALSE(app.add(4, 0, 0, 1, 1));
  EXPECT_EQ(app.count(), 2);
  // The caller abandons the dataset: the store is as it was.
  EXPECT_EQ(s.symm.reflection_count, 3);
  EXPECT_EQ(s.laue.dataset_count, 1);
  EXPECT_EQ(s.laue.dataset_current, 1);
}

TEST_F(AppendTest, EmptyDatasetIsCountedWithItsLabel) {
  DatasetAppender(s).commit("empty.hkl");
  EXPECT_EQ(s.laue.dataset_count, 2);
  EXPECT_EQ(s.laue.dataset_current, 2);
  EXPECT_EQ(s.symm.reflection_count, 3);
  EXPECT_EQ(s.laue.dataset_labels[2].str(), "empty.hkl");
}

TEST_F(AppendTest, LabelIsCutToFiftyCharacters) {
  DatasetAppender(s).commit(std::string(60, 'x'));
  EXPECT_EQ(s.laue.dataset_labels[2].str(), std::string(50, 'x'));
}

TEST_F(AppendTest, HundredDatasetsLeaveNoRoom) {
  s.laue.dataset_count = 99;
  EXPECT_TRUE(store_has_room_for_dataset(s));
  DatasetAppender(s).commit("hundredth");
  EXPECT_EQ(s.laue.dataset_count, 100);
  EXPECT_FALSE(store_has_room_for_dataset(s));
  EXPECT_THROW(DatasetAppender(s).commit("one too many"), std::logic_error);
  EXPECT_EQ(s.laue.dataset_count, 100);
}

// ---------------------------------------------------------------------------
// Deleting datasets

TEST(DeleteDataset, CompactsRenumbersAndKeepsTheCurrentDataset) {
  struct Case {
    const char* what;
    std::vector<int> nds;  // dataset of each stored record
    int count, current, d;
    std::vector<int> kept_nds;
    std::vector<int> kept_h;  // H of the kept records (H = original record number)
    int new_count, new_current;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"only dataset", {1, 1, 1}, 1, 1, 1, {}, {}, 0, 0, {}},
      {"middle one, later current", {1, 2, 3, 2, 1, 3}, 3, 3, 2, {1, 2, 1, 2}, {1, 3, 5, 6}, 2, 2, {"d1", "d3"}},
      {"middle one, itself current", {1, 2, 3}, 3, 2, 2, {1, 2}, {1, 3}, 2, 1, {"d1", "d3"}},
      {"last one, earlier current", {1, 2, 3}, 3, 1, 3, {1, 2}, {1, 2}, 2, 1, {"d1", "d2"}},
      {"first one, itself current", {2, 1, 3, 1}, 3, 1, 1, {1, 2}, {1, 3}, 2, 1, {"d2", "d3"}},
      {"first one, later current", {1, 2, 2}, 2, 2, 1, {1, 1}, {2, 3}, 1, 1, {"d2"}},
      {"dataset without records", {1, 3}, 3, 3, 2, {1, 2}, {1, 2}, 2, 2, {"d1", "d3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s(console);
    s.store.allocate(10);
    for (std::size_t i = 0; i < c.nds.size(); ++i) {
      const auto r = static_cast<std::int32_t>(i + 1);
      s.store.H[r] = r;
      s.store.K[r] = 10 * r;
      s.store.L[r] = -r;
      s.store.F[r] = 100.0f * r;
      s.store.S[r] = static_cast<float>(r);
      s.store.NDS[r] = c.nds[i];
    }
    s.symm.reflection_count = static_cast<int>(c.nds.size());
    s.laue.dataset_count = c.count;
    s.laue.dataset_current = c.current;
    for (int d = 1; d <= c.count; ++d) s.laue.dataset_labels[d] = "d" + std::to_string(d);

    delete_dataset(s.datasets(), c.d);

    ASSERT_EQ(s.symm.reflection_count, static_cast<int>(c.kept_nds.size()));
    for (std::size_t i = 0; i < c.kept_nds.size(); ++i) {
      const auto r = static_cast<std::int32_t>(i + 1);
      const std::int32_t from = c.kept_h[i];
      EXPECT_EQ(s.store.NDS[r], c.kept_nds[i]) << "record " << r;
      EXPECT_EQ(s.store.H[r], from);
      EXPECT_EQ(s.store.K[r], 10 * from);
      EXPECT_EQ(s.store.L[r], -from);
      EXPECT_FLOAT_EQ(s.store.F[r], 100.0f * from);
      EXPECT_FLOAT_EQ(s.store.S[r], static_cast<float>(from));
    }
    EXPECT_EQ(s.laue.dataset_count, c.new_count);
    EXPECT_EQ(s.laue.dataset_current, c.new_current);
    for (std::size_t d = 0; d < c.labels.size(); ++d) EXPECT_EQ(s.laue.dataset_labels[d + 1].str(), c.labels[d]);
    EXPECT_TRUE(s.laue.dataset_labels[c.count].blank()) << "the freed label slot";
  }
}

TEST(DeleteDataset, NumberOutsideTheStoredDatasetsChangesNothing) {
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(4);
  s.store.NDS[1] = 1;
  s.symm.reflection_count = 1;
  s.laue.dataset_count = 1;
  s.laue.dataset_current = 1;
  for (int d : {0, 2, -1}) {
    delete_dataset(s.datasets(), d);
    EXPECT_EQ(s.laue.dataset_count, 1);
    EXPECT_EQ(s.symm.reflection_count, 1);
    EXPECT_EQ(s.laue.dataset_current, 1);
  }
}

// ---------------------------------------------------------------------------
// Cell volume and matrix inverse

TEST(Volume, KnownCells) {
  struct Case {
    const char* what;
    Cell cell;
    double volume;
  };
  const Case cases[] = {
      {"cubic", {10, 10, 10, 90, 90, 90}, 1000.0},
      // a b c sin(beta) = 210 sin(100 deg)
      {"monoclinic", {5, 6, 7, 90, 100, 90}, 206.8096281},
      // a^2 c sin(120 deg)
      {"hexagonal", {3, 3, 5, 90, 90, 120}, 38.9711432},
      // gemmi.UnitCell(7.5, 8.25, 10.1, 81.3, 77.9, 65.4).volume
      {"triclinic", {7.5f, 8.25f, 10.1f, 81.3f, 77.9f, 65.4f}, 554.1503095},
      // Impossible angles: |1 - 3 (3/4) + 2 (-0.8660254)^3| = 2.5490381 under the root.
      {"impossible", {1, 1, 1, 150, 150, 150}, 1.5965707},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(volume(c.cell), c.volume, 2e-6 * c.volume + 1e-4);
  }
}

TEST(Matinv, InverseByHand) {
  struct Case {
    const char* what;
    Matrix3 m, inverse;
  };
  const Case cases[] = {
      {"identity", kIdentity3, kIdentity3},
      {"shear", {1, 1, 0, 0, 1, 1, 0, 0, 1}, {1, -1, 1, 0, 1, -1, 0, 0, 1}},
      {"C to P", {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, 0, 0, 1}, {1, -1, 0, 1, 1, 0, 0, 0, 1}},
      {"face diagonals", {0, 1, 1, 1, 0, 1, 1, 1, 0}, {-0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f, -0.5f}},
      {"determinant -1", {0, 1, 0, 1, 0, 0, 0, 0, -1}, {0, 1, 0, 1, 0, 0, 0, 0, -1}},
      // Adjugate [[11, -4, 1], [-4, 8, -2], [1, -2, 5]] over the determinant 18.
      {"general",
       {2, 1, 0, 1, 3, 1, 0, 1, 4},
       {11 / 18.f, -4 / 18.f, 1 / 18.f, -4 / 18.f, 8 / 18.f, -2 / 18.f, 1 / 18.f, -2 / 18.f, 5 / 18.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Matrix3 got = matinv(c.m);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(got[e], c.inverse[e], 1e-6) << "element " << e;
  }
}

}  // namespace
}  // namespace tarvo
