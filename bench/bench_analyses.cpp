// Wall time of each analysis of the main road on its own, on the road data
// of bench_road (road.HKL in the given folder, 4,000,000 observations of a
// P2(1)2(1)2(1) crystal): the program reads the file and sets the space
// group as on the road, then each analysis runs a few times and its fastest
// run is printed. Complements bench_road, which times whole dialogue steps.
//
// With "digest" as the third argument it prints instead the exact results
// (E statistics, statistics sums, CC1/2, merging with and without damping) as
// hexadecimal floating point, to compare builds and thread counts.
//
// usage: bench_analyses [folder holding road.HKL] [runs] [only the analyses whose name holds this]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/absence_tests.hpp"
#include "core/dataset_store.hpp"
#include "core/merging_engine.hpp"
#include "core/store.hpp"
#include "driver/dataset_menu.hpp"
#include "driver/startup.hpp"
#include "lattice/absence_classes.hpp"
#include "lattice/e_statistics.hpp"
#include "lattice/lattice_exceptions_menu.hpp"
#include "lattice/space_group_menu.hpp"
#include "lattice/space_group_candidates_menu.hpp"
#include "lattice/space_group_setting_menu.hpp"
#include "scaling/correlation.hpp"
#include "scaling/intensity_statistics.hpp"
#include "scaling/merging.hpp"
#include "scaling/merging_menu.hpp"

namespace {

using namespace tarvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Import, cell and lattice, then the typed symbol at S, then quit.
constexpr char kAnswers[] = "\n0.01 0.01 0.01 0 0 0\n\n1.0\n\n\nS\nI\nP2(1)2(1)2(1)\n\nQ\n";

}  // namespace

int main(int argc, char** argv) {
  tarvo::reuse_freed_memory();  // as the program does
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("road-data");
  // std::atoi gives 0 for text that is not a number, so std::max keeps at least one run; "0" or
  // "x" both give 1.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // An empty filter matches every analysis because find of an empty string returns 0. "digest" is
  // in no timed name, so it times nothing and leaves only the digest below.
  const std::string only = argc > 3 ? argv[3] : "";
  if (!fs::exists(folder / "road.HKL")) {
    std::fprintf(stderr, "%s/road.HKL is missing: run bench_road first to write it\n", folder.c_str());
    return 1;
  }
  // The program is then started with the bare name "road.HKL", so it has to run inside the folder.
  fs::current_path(folder);
  ScriptedConsole console(kAnswers);
  auto session = std::make_unique<Session>(console);
  Session& s = *session;
  try {
    // The scripted answers end with Q. The ProgramEnd that closes the run is caught, so the loaded
    // session stays for the analyses.
    run_program(s, {"-t", "-L8", "road.HKL"});
  } catch (const ProgramEnd&) {
  }
  // A zero count or a zero space group entry means the answers did not carry the run through
  // import and the space group choice.
  if (s.symm.reflection_count == 0 || s.spag.space_group_entry == 0) {
    std::fprintf(stderr, "the road did not run through\n");
    return 1;
  }
  std::printf("%d reflections, worker threads %d\n", s.symm.reflection_count, worker_threads());
  metric_step(s);
  // Dataset 1 becomes current, so each analysis below reads the imported data.
  s.laue.dataset_current = 1;

  // The fastest of `runs` runs of work; before() and after() run untimed
  // around each.
  auto time = [&](const char* name, const std::function<void()>& work, const std::function<void()>& before = {},
                  const std::function<void()>& after = {}) {
    // Analyses whose name lacks the filter are skipped, with no line printed.
    if (std::string(name).find(only) == std::string::npos) return;
    // best starts far above any real time, so the first run always replaces it.
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
      if (before) before();
      const Clock::time_point t = Clock::now();
      work();
      // duration<double> counts seconds. Only work() is inside the clock; before() and after() are
      // not.
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
      if (after) after();
    }
    std::printf("%-30s %7.4f s\n", name, best);
  };
  // A dialogue answered by `answers`, its text thrown away.
  auto dialogue = [&](const char* answers, void (*menu)(Session&)) {
    // answers and menu are copied into the returned lambda because it is called after this call
    // has returned; s and console are taken by reference.
    return [&s, &console, answers, menu] {
      console.add_answers(answers);
      try {
        menu(s);
      } catch (const ProgramEnd&) {
        // ProgramEnd here means the menu asked for more answers than it was given. The text so far
        // shows where it stopped.
        std::fprintf(stderr, "the dialogue ran out of answers:\n%s\n", console.output().c_str());
        std::exit(1);
      }
      // Clearing after each run keeps one run's text from adding to the next.
      console.clear_output();
    };
  };
  // Snapshot of the set-up state. restore puts it back after each run of the S dialogue, so every
  // run starts from the same space group and operators.
  const auto laue = s.laue;
  const auto spag = s.spag;
  const auto symm_operators = s.symm;
  auto restore = [&] {
    s.laue = laue;
    s.spag = spag;
    s.symm = symm_operators;
    metric_step(s);
  };
  // Each merge stores a new dataset. The last one, number laue.dataset_count, is deleted and
  // dataset 1 made current again, so the next run merges the same records.
  auto drop_merged = [&] {
    delete_dataset(s.datasets(), s.laue.dataset_count);
    s.laue.dataset_current = 1;
  };
  // Results are added into sink and printed at the end, so each timed call's output is used.
  long long sink = 0;
  time("dataset_sizes", [&] { sink += dataset_sizes(s)[1]; });
  time("lattice_exceptions", [&] {
    lattice_exceptions(s.store, s.symm.reflection_count, s.laue.dataset_current, s.laue.cell_transform)
        .store(s.sabs, kExceptionColumns);
  });
  time("e_statistics", [&] {
    sink += e_statistics(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s),
                         s.disp.volume_current)
                .reflections;
  });
  time("accumulate_absence_classes", [&] { store_absence_classes(s); });
  time("laue_agreement", [&] { sink += laue_agreement(s).reflections; });
  // restore is passed as after(), so putting the state back is never timed.
  time("S full (dialogue)", dialogue("S\nO\nP\nL\n", fispag), {}, restore);
  time("select_dataset (A)", [&] {
    sink += select_dataset(s.store, s.symm.reflection_count, 1, crystal_frame(s), kMergeAll, s.console).count;
  });
  time("for_each_group (A), no visit", [&] {
    const Selection sel = select_dataset(s.store, s.symm.reflection_count, 1, crystal_frame(s), kMergeAll, s.console);
    for_each_group(sel, kMergeAll, false, true, s.console, [&](const MergeGroup& g) { sink += g.n; });
  });
  time("theoretical count (A)", [&] {
    std::vector<StatisticsSums> bins(kFineBins + 1, StatisticsSums{});
    count_theoretical_reflections(crystal_frame(s), kMergeAll, 1.6, bins);
  });
  auto statistics = [&](MergeMode mode) {
    return intensity_statistics(s.store, s.symm.reflection_count, valid_current_dataset(s), crystal_frame(s), mode,
                                s.disp.wavelength, s.run.resolution_dividers, s.console);
  };
  time("intensity_statistics (A)", [&] { sink += statistics(kMergeAll).groups; });
  time("intensity_statistics (P)", [&] { sink += statistics(kMergeAnomalous).groups; });
  time("correlate_datasets (CC1/2)", [&] {
    sink += correlate_datasets(s.store, s.symm.reflection_count, crystal_frame(s), valid_current_dataset(s),
                               {false, kMergeAll, 0, s.run.merge_outlier_t}, s.console)
                .pairs;
  });
  auto merge = [&] { sink += store_merged_dataset(s, kMergeAll, "Merged [A]").groups; };
  // This merge and the CC1/2 above run with the session's merge_outlier_t; the value is then
  // raised to 3 to time the outlier variant.
  time("merge_dataset (A)", merge, {}, drop_merged);
  s.run.merge_outlier_t = 3.0f;
  time("correlate_datasets t=3", [&] {
    sink += correlate_datasets(s.store, s.symm.reflection_count, crystal_frame(s), valid_current_dataset(s),
                               {false, kMergeAll, 0, s.run.merge_outlier_t}, s.console)
                .pairs;
  });
  time("merge_dataset (A) t=3", merge, {}, drop_merged);
  // Put back to 0 so the digest starts from the same setting as the timings.
  s.run.merge_outlier_t = 0.0f;
  // The digest runs with no filter or with exactly "digest". Any other filter times only and
  // prints no digest.
  if (only.empty() || only == "digest") {
    // Exact results, as hexadecimal floating point, to compare builds.
    auto print_sabs = [&](const char* what, int columns) {
      // %a prints the exact binary value of each mean, so any rounding difference between builds
      // or thread counts shows in the text.
      std::printf("%s", what);
      for (int c = 1; c <= columns; ++c)
        std::printf(" %d %d %a %a", s.sabs.absence_class_count[c], s.sabs.absence_class_strong_count[c],
                    static_cast<double>(s.sabs.absence_class_mean_intensity[c]),
                    static_cast<double>(s.sabs.absence_class_mean_i_over_sigma[c]));
      std::printf("\n");
    };
    // Exceptions and absence classes are recomputed here because a filter may have skipped their
    // timed runs.
    lattice_exceptions(s.store, s.symm.reflection_count, s.laue.dataset_current, s.laue.cell_transform)
        .store(s.sabs, kExceptionColumns);
    print_sabs("exceptions", 9);
    store_absence_classes(s);
    print_sabs("absences", 12);
    const EStatistics e =
        e_statistics(s.store, s.symm.reflection_count, s.laue.dataset_current, crystal_frame(s), s.disp.volume_current);
    std::printf("E %a %d\n", static_cast<double>(e.mean_e2_minus_1), e.reflections);
    // Both merge modes, each shell's 13 sums printed in order and followed by the mode number.
    for (const MergeMode mode : {kMergeAll, kMergeAnomalous}) {
      const StatisticsResult r = statistics(mode);
      for (const StatisticsRow& row : r.table.shells)
        for (int i = 1; i <= 13; ++i) std::printf("%a ", row.sums[i]);
      std::printf("\nstats %d\n", static_cast<int>(mode));
    }
    // CC1/2 and merging without and with outlier damping. Each merged dataset is checked, then
    // deleted before the next t.
    for (const float t : {0.0f, 3.0f}) {
      s.run.merge_outlier_t = t;
      const CorrelationResult c = correlate_datasets(s.store, s.symm.reflection_count, crystal_frame(s),
                                                     valid_current_dataset(s), {false, kMergeAll, 0, t}, s.console);
      for (const CorrelationShell& sh : c.shells) std::printf("%a ", sh.cc);
      std::printf("\nCC %lld\n", static_cast<long long>(c.pairs));
      const MergeResult m = store_merged_dataset(s, kMergeAll, "Merged [A]");
      std::printf("merge %a %a %a %a\n", m.deviation_sum, m.positive_sum, m.sigma_sum, m.mean_sum);
      double f = 0;
      // The merged records are the last m.groups in the store. For example, 5,000,000 records with
      // 1,000,000 groups gives indices 4,000,001 to 5,000,000.
      for (std::int32_t i = s.symm.reflection_count - m.groups + 1; i <= s.symm.reflection_count; ++i)
        f = f * 1.000001 + s.store.F[i] + 3 * s.store.S[i] + s.store.H[i] + 7 * s.store.K[i] + 11 * s.store.L[i];
      std::printf("merged records %a\n", f);
      // Deleting the merged dataset restores the record count, so the next t merges the same data.
      delete_dataset(s.datasets(), s.laue.dataset_count);
      s.laue.dataset_current = 1;
    }
    s.run.merge_outlier_t = 0.0f;
  }
  // The checksum is printed whatever the filter, since it comes from the timed work.
  std::printf("(checksum %lld)\n", sink);
  return 0;
}
