// Times the selection of every stored reflection of a dataset on the current
// cell (reduced to the unique equivalent, Friedel opposites merged) and the
// three-pass sort that brings equivalents together, for a monoclinic and a
// cubic point group.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "console/console.hpp"
#include "console/work_sort.hpp"
#include "core/dataset_store.hpp"

namespace {

using namespace tarvo;
using namespace tarvo_bench;

constexpr std::int32_t kReflections = 4000000;
constexpr int kMaxIndex = 40;
constexpr int kRounds = 8;

// Rotation parts only; the translations do not enter the selection.
std::vector<SymOp> monoclinic_b() {
  SymOp twofold_b = {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0.5f, 0.5f};
  return {kIdentityOp, twofold_b};
}

// The 24 proper rotations of the cubic holohedry: signed permutation matrices
// of determinant +1, identity first.
std::vector<SymOp> cubic_432() {
  std::vector<SymOp> ops{kIdentityOp};
  const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  for (int p = 0; p < 6; ++p) {
    const int parity = p < 3 ? 1 : -1;
    for (int signs = 0; signs < 8; ++signs) {
      const int sx = signs & 1 ? -1 : 1, sy = signs & 2 ? -1 : 1, sz = signs & 4 ? -1 : 1;
      if (parity * sx * sy * sz != 1) continue;
      SymOp op{};
      op[0 * 3 + perms[p][0]] = static_cast<float>(sx);
      op[1 * 3 + perms[p][1]] = static_cast<float>(sy);
      op[2 * 3 + perms[p][2]] = static_cast<float>(sz);
      if (op != kIdentityOp) ops.push_back(op);
    }
  }
  return ops;
}

void run(const char* name, const std::vector<SymOp>& ops) {
  ScriptedConsole console;
  Session s(console);
  s.store.allocate(kReflections);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> index(-kMaxIndex, kMaxIndex);
  for (std::int32_t i = 1; i <= kReflections; ++i) {
    s.store.H[i] = index(random);
    s.store.K[i] = index(random);
    s.store.L[i] = index(random);
    s.store.NDS[i] = 1;
    s.store.F[i] = 100.0f;
    s.store.S[i] = 10.0f;
  }
  s.symm.reflection_count = kReflections;
  s.laue.dataset_count = 1;
  s.laue.dataset_current = 1;
  s.laue.cell_transform = kIdentity3;
  s.laue.lattice_current = 'P';
  for (std::size_t n = 0; n < ops.size(); ++n) s.symm.symmetry_operators[n + 1] = ops[n];
  s.symm.symmetry_operator_count = static_cast<int>(ops.size());
  const CrystalFrame frame = crystal_frame(s);
  WorkList w(kReflections);

  // The first round also pays for the first touch of the work list; the
  // later rounds show the steady state.
  for (int round = 1; round <= kRounds; ++round) {
    // Odd rounds call maxhkl for every record, even rounds use one selector.
    const bool per_call = round % 2 == 1;
    const double t0 = cpu_seconds();
    std::int32_t nw = 0;
    if (per_call) {
      for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
        if (s.store.NDS[i] == s.laue.dataset_current) maxhkl(s.store, w, frame, i, nw, 3);
      }
    } else {
      ReflectionSelector selector(s.store, w, frame, 3);
      for (std::int32_t i = 1; i <= s.symm.reflection_count; ++i) {
        if (s.store.NDS[i] == s.laue.dataset_current) selector.offer(i, nw);
      }
    }
    const double select = cpu_seconds() - t0;
    w.count = nw;

    const double t1 = cpu_seconds();
    sort_work_list(s, w);
    const double sort = cpu_seconds() - t1;

    // Check the order, which also keeps the work from being optimised away.
    long long disorder = 0;
    for (std::int32_t j = 2; j <= nw; ++j) {
      const std::int32_t a = w.order[j - 1], b = w.order[j];
      if (w.l[a] > w.l[b] || (w.l[a] == w.l[b] && w.k[a] > w.k[b])) {
        ++disorder;
      }
    }
    std::printf("%-8s %2zu operators  round %d %-8s %8d reflections  select %.3f s  sort %.3f s  total %.3f s%s\n",
                name, ops.size(), round, per_call ? "maxhkl" : "selector", nw, select, sort, select + sort,
                disorder ? "  ORDER WRONG" : "");
  }
}

}  // namespace

int main() {
  run("P2(1)/c", monoclinic_b());
  run("m-3m", cubic_432());
  return 0;
}
