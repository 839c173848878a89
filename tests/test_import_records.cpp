// Fixed-column reflection records and the treatment of newly read records:
// field rules, record ends, the scale check, amplitudes to intensities, the
// mean I/sigma and reindexing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "core/dataset_store.hpp"
#include "core/reflection_records.hpp"
#include "driver/import.hpp"

namespace tarvo {
namespace {

TEST(FixedColumnFields, Reals) {
  // Expected values by the rules of fixed-column input: blanks ignored, two
  // implied decimals when no point is written, E or D exponents.
  struct Case {
    const char* field;
    bool good;
    double value;
  };
  const Case cases[] = {
      {"    1234", true, 12.34},   {"    12.5", true, 12.5},     {"        ", true, 0.0},
      {"  -12.50", true, -12.5},   {"1 2 3 4 ", true, 12.34},    {"  1.5E2 ", true, 150.0},
      {"  1.5D-1", true, 0.15},    {"   15E1 ", true, 1.5},      {"   +7.  ", true, 7.0},
      {"     .5 ", true, 0.5},     {"-119.407", true, -119.407}, {"999999. ", true, 999999.0},
      {"  1e-99 ", true, 0.0},     {"   12a  ", false, 0},       {"  1.2.3 ", false, 0},
      {"   -    ", false, 0},      {"   1E   ", false, 0},       {"   E5   ", false, 0},
      {"  1-2   ", false, 0},      {"  --1   ", false, 0},       {"  1E+99 ", false, 0},
      {" 1.0E39 ", false, 0},     {"  1E39  ", true, 1e37},      {"  nan   ", false, 0},       {"  inf   ", false, 0},
      {"  1E2.5 ", false, 0},      {"1,5     ", false, 0},
      // Two implied decimals: 167772.17, whose nearest float is
      // 167772.171875; worked in single precision (16777217 becomes
      // 16777216 first) it would be 167772.15625.
      {"16777217", true, 167772.17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    float v = -1.0f;
    ASSERT_EQ(read_real_field(c.field, 2, v), c.good);
    if (c.good) {
      EXPECT_EQ(v, static_cast<float>(c.value));
    }
  }
}

TEST(FixedColumnFields, Integers) {
  struct Case {
    const char* field;
    bool good;
    int value;
  };
  const Case cases[] = {{"   1", true, 1},  {"  -3", true, -3},  {"    ", true, 0},  {" + 5", true, 5},
                        {"1 2 ", true, 12}, {"9999", true, 9999}, {"-999", true, -999}, {"  1-", false, 0},
                        {"   -", false, 0}, {"  x1", false, 0},  {"1.0 ", false, 0}, {" 1E2", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::int32_t v = -1;
    ASSERT_EQ(read_integer_field(c.field, v), c.good);
    if (c.good) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(FixedColumnRecords, WholeRecords) {
  struct Case {
    std::string line;
    RecordStatus status;
    int h, k, l;
    double f, sigma;
  };
  const Case cases[] = {
      {"   1   2   3    1234    10.5", RecordStatus::kReflection, 1, 2, 3, 12.34, 10.5},
      // Eight digits and two implied decimals, as the full-width record's
      // own path reads them: 167772.17, nearest float 167772.171875, not
      // the 167772.15625 of a conversion in single precision.
      {"   1   2   316777217    1.00", RecordStatus::kReflection, 1, 2, 3, 167772.17, 1.0},
      // A value field that is blank or missing holds no value: the record is
      // bad, whether it ends after column 12 or 20 (a file cut inside its
      // last record) or leaves the intensity out. A sigma written as 0, and
      // one whose digits end before column 28, are read.
      {"   1   2   3", RecordStatus::kBad, 0, 0, 0, 0, 0},
      {"   0   2   0  456.78", RecordStatus::kBad, 0, 0, 0, 0, 0},
      {"   0   2   0  456.78        ", RecordStatus::kBad, 0, 0, 0, 0, 0},
      {"   1   2   3            1.00", RecordStatus::kBad, 0, 0, 0, 0, 0},
      {"   1   2   3  456.78    0.00", RecordStatus::kReflection, 1, 2, 3, 456.78, 0},
      {"   1   2   3  456.78       0", RecordStatus::kReflection, 1, 2, 3, 456.78, 0},
      {"   1   2   3    0.00    1.00", RecordStatus::kReflection, 1, 2, 3, 0, 1},
      {"   1   2   3  456.78  5.6", RecordStatus::kReflection, 1, 2, 3, 456.78, 5.6},
      {"   1   2   3  456.78  56", RecordStatus::kReflection, 1, 2, 3, 456.78, 0.56},
      // An index written one column too wide runs into the next field: the
      // rest of k = -1000 stands at the left of the l field.
      {"   1-1000   012345.6712345.67", RecordStatus::kBad, 0, 0, 0, 0, 0},
      // The intensity runs into the l field: columns decide.
      {"   0   0  21-119.407 318.291  78", RecordStatus::kReflection, 0, 0, 21, -119.407, 318.291},
      // Batch column and direction cosines are not read.
      {"  -7  -5   0    0.38    1.13   1-0.56594-0.05313 0.24694-0.48340 0.74666-0.54790",
       RecordStatus::kReflection, -7, -5, 0, 0.38, 1.13},
      {"   1   2   3   abcde    1.00", RecordStatus::kBad, 0, 0, 0, 0, 0},
      {"   1   2 3.0    1.00    1.00", RecordStatus::kBad, 0, 0, 0, 0, 0},
      {"   1   2   3 1.0E+60    1.00", RecordStatus::kBad, 0, 0, 0, 0, 0},
      // h = k = l = 0 ends the data whatever the intensity; a blank line too.
      {"   0   0   0    5.00    1.00", RecordStatus::kEnd, 0, 0, 0, 0, 0},
      {"", RecordStatus::kEnd, 0, 0, 0, 0, 0},
      {"; end of embedded data", RecordStatus::kEnd, 0, 0, 0, 0, 0},
      // A bad terminator is a bad record, not the end.
      {"   0   0   0   abcde", RecordStatus::kBad, 0, 0, 0, 0, 0},
      // Beyond column 80 nothing is looked at.
      {std::string("   1   1   1    1.00    1.00") + std::string(52, ' ') + "garbage", RecordStatus::kReflection, 1, 1,
       1, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReflectionRecord r;
    ASSERT_EQ(parse_hklf_record(c.line, r), c.status);
    if (c.status != RecordStatus::kReflection) continue;
    EXPECT_EQ(r.h, c.h);
    EXPECT_EQ(r.k, c.k);
    EXPECT_EQ(r.l, c.l);
    EXPECT_EQ(r.f, static_cast<float>(c.f));
    EXPECT_EQ(r.sigma, static_cast<float>(c.sigma));
  }
}

TEST(FixedColumnRecords, AmplitudesWhoseSquareOverflowsAreBad) {
  ReflectionRecord r;
  // F = 2e19: F^2 = 4e38 is beyond single precision.
  EXPECT_EQ(parse_hklf_record("   1   1   1 2.0E+19    1.00", r, true), RecordStatus::kBad);
  // F = 1e19 and sigma(F) = 1e19: 2 F sigma(F) = 2e38 still fits, F^2 = 1e38 too.
  EXPECT_EQ(parse_hklf_record("   1   1   1 1.0E+19 1.0E+19", r, true), RecordStatus::kReflection);
  // As intensities the same record is fine.
  EXPECT_EQ(parse_hklf_record("   1   1   1 2.0E+19    1.00", r, false), RecordStatus::kReflection);
}

TEST(ScaleCheck, PowersOfTen) {
  struct Case {
    float imax;
    float factor;
  };
  const Case cases[] = {
      {12345.6f, 0.1f}, {500.0f, 10.0f}, {1500.0f, 1.0f},  {9999.99f, 0.1f}, {999.0f, 10.0f},
      {999.5f, 1.0f},   {9999.0f, 1.0f}, {99998.01f, 0.1f}, {999999.0f, 0.001f},
      // Nothing positive: no factor, and no endless search.
      {0.0f, 1.0f},     {-5.0f, 1.0f},
      // So small that no factor within single precision reaches 999.
      {1e-45f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imax);
    EXPECT_NEAR(scale_factor(c.imax), c.factor, 1e-6f * c.factor);
  }
  // Over the whole range the factor is a power of ten bringing Imax into
  // (999, 9999.99).
  for (float imax : {1e-30f, 0.001f, 3.0f, 1e7f, 1e20f, FLT_MAX}) {
    SCOPED_TRACE(imax);
    const float f = scale_factor(imax);
    const double exponent = std::log10(static_cast<double>(f));
    EXPECT_NEAR(exponent, std::round(exponent), 1e-5);
    EXPECT_GT(imax * f, 999.0f);
    EXPECT_LT(imax * f, 9999.99f);
  }
}

// A session holding the given records as stored dataset 1.
struct StoredRecords {
  ScriptedConsole console;
  Session s{console};
  explicit StoredRecords(std::initializer_list<ReflectionRecord> records) {
    s.store.allocate(100);
    s.disp.cr = '\r';
    DatasetAppender out(s);
    for (const ReflectionRecord& r : records) out.add(r.h, r.k, r.l, r.f, r.sigma);
    out.commit("test");
  }
  float F(int i) { return s.store.F[i]; }
  float S(int i) { return s.store.S[i]; }
};

TEST(NewRecords, AmplitudesBecomeIntensities) {
  // F = 12, sigma(F) = 0.5 gives I = 144, sigma(I) = 2 x 12 x 0.5 = 12; F = -3
  // gives I = 0 with sigma 2 x 3 x 0.5 = 3; sigma(F) = 0 is first raised to
  // 0.0001, and 2 F sigma then to 0.01. The record F = 40 makes Imax 1600,
  // so no scaling follows.
  StoredRecords d({{1, 0, 0, 12.0f, 0.5f}, {2, 0, 0, -3.0f, 0.5f}, {3, 0, 0, 0.0f, 0.0f}, {4, 0, 0, 40.0f, 1.0f}});
  const Treatment t = treat_new_records(d.s, 1, 4, true);
  EXPECT_EQ(t.factor, 1.0f);
  EXPECT_FLOAT_EQ(d.F(1), 144.0f);
  EXPECT_FLOAT_EQ(d.S(1), 12.0f);
  EXPECT_FLOAT_EQ(d.F(2), 0.0f);
  EXPECT_FLOAT_EQ(d.S(2), 3.0f);
  EXPECT_FLOAT_EQ(d.F(3), 0.0f);
  EXPECT_FLOAT_EQ(d.S(3), 0.01f);
  EXPECT_FLOAT_EQ(d.F(4), 1600.0f);
  EXPECT_FLOAT_EQ(d.S(4), 80.0f);
  // Mean of 144/12, 0/3, 0/0.01 and 1600/80.
  EXPECT_FLOAT_EQ(t.mean_i_over_sigma, (12.0f + 0 + 0 + 20.0f) / 4);
  EXPECT_EQ(d.console.output().find("multiplied"), std::string::npos);
}

TEST(NewRecords, ScaledWithMessage) {
  StoredRecords d({{1, 0, 0, 500.0f, 5.0f}, {1, 1, 0, -20.0f, 2.0f}});
  const Treatment t = treat_new_records(d.s, 1, 2, false);
  EXPECT_FLOAT_EQ(t.factor, 10.0f);
  EXPECT_FLOAT_EQ(d.F(1), 5000.0f);
  EXPECT_FLOAT_EQ(d.S(1), 50.0f);
  EXPECT_FLOAT_EQ(d.F(2), -200.0f);
  EXPECT_FLOAT_EQ(d.S(2), 20.0f);
  EXPECT_FLOAT_EQ(t.mean_i_over_sigma, (100.0f - 10.0f) / 2);
  EXPECT_NE(d.console.output().find(" ** Data multiplied by  10.0000  to bring onto reasonable scale **"),
            std::string::npos);
}

TEST(NewRecords, ZeroSigmaIsFlooredBeforeTheMean) {
  StoredRecords d({{1, 0, 0, 1500.0f, 0.0f}});
  const Treatment t = treat_new_records(d.s, 1, 1, false);
  EXPECT_FLOAT_EQ(d.S(1), 0.0001f);
  EXPECT_NEAR(t.mean_i_over_sigma, 1500.0 / 0.0001, 1e-6 * 1500.0 / 0.0001);
}

TEST(NewRecords, NoPositiveIntensityLeavesDataUnscaled) {
  StoredRecords d({{1, 0, 0, -5.0f, 1.0f}, {2, 0, 0, 0.0f, 1.0f}});
  const Treatment t = treat_new_records(d.s, 1, 2, false);
  EXPECT_EQ(t.factor, 1.0f);
  EXPECT_EQ(d.F(1), -5.0f);
  EXPECT_FLOAT_EQ(t.mean_i_over_sigma, -2.5f);
}

TEST(NewRecords, ScalingNeverMakesInfinities) {
  // Imax 500 asks for a factor 10, which would take -3e38 beyond single
  // precision; the value stays at the largest finite one instead.
  StoredRecords d({{1, 0, 0, 500.0f, 1.0f}, {2, 0, 0, -3e38f, 3e38f}});
  treat_new_records(d.s, 1, 2, false);
  EXPECT_TRUE(std::isfinite(d.F(2)));
  EXPECT_TRUE(std::isfinite(d.S(2)));
  EXPECT_EQ(d.F(2), -FLT_MAX);
}

TEST(NewRecords, IntensitiesFarBeyondTheRestAreSetAside) {
  // A factor is refused when it writes the largest of the intensities
  // below the largest (or the magnitude of the lowest) as 0.00 in an F8.2
  // field, that is below 0.005: 1E+38 calls for 1E-35, 1E+9 for 1E-6
  // (1000 x 1E-6 = 0.001), 1E+8 for 1E-5 (1000 x 1E-5 = 0.01, kept).
  struct Case {
    const char* what;
    std::vector<float> intensities;
    std::vector<float> kept;  // as stored after the treatment, in order
    std::int32_t far;
    float largest;  // of those set aside
    float factor;
  };
  const Case cases[] = {
      {"one far beyond", {1000, 1e38f, 2000}, {1000, 2000}, 1, 1e38f, 1.0f},
      {"two far beyond, one far beyond the other", {1e38f, 500, 1e20f, 800}, {5000, 8000}, 2, 1e38f, 10.0f},
      {"1E+9 over 1000", {1e9f, 1000}, {1000}, 1, 1e9f, 1.0f},
      {"1E+8 over 1000 is kept", {1e8f, 1000}, {1000, 0.01f}, 0, 0, 1e-5f},
      {"a negative the factor would empty", {1e38f, -1000}, {-1000}, 1, 1e38f, 1.0f},
      {"nothing else above zero", {1e38f, 0}, {1000, 0}, 0, 0, 1e-35f},
      {"equal largest ones", {1e38f, 1e38f, 5}, {5000}, 2, 1e38f, 1000.0f},
      {"a weak rest written as it is", {2000, 0.5f}, {2000, 0.5f}, 0, 0, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedConsole console;
    Session s{console};
    s.store.allocate(100);
    DatasetAppender out(s);
    for (std::size_t i = 0; i < c.intensities.size(); ++i) {
      out.add(static_cast<std::int32_t>(i + 1), 0, 0, c.intensities[i], 1.0f);
    }
    out.commit("test");
    const auto n = static_cast<std::int32_t>(c.intensities.size());
    const Treatment t = treat_new_records(s, 1, n, false);
    EXPECT_EQ(t.far_beyond.count, c.far);
    EXPECT_EQ(t.far_beyond.intensity, c.largest);
    EXPECT_NEAR(t.factor, c.factor, 1e-5f * c.factor);
    ASSERT_EQ(t.last, static_cast<std::int32_t>(c.kept.size()));
    EXPECT_EQ(s.symm.reflection_count, t.last);
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_NEAR(s.store.F[i + 1], c.kept[i], 1e-6f * std::fabs(c.kept[i])) << i;
      EXPECT_EQ(s.store.NDS[i + 1], 1);
    }
  }
}

TEST(NewRecords, ReindexedByTheIndexMatrix) {
  StoredRecords d({{1, 2, 3, 1.0f, 1.0f}, {1, 0, 0, 1.0f, 1.0f}, {-1, 0, 0, 1.0f, 1.0f}});
  // h' = k, k' = h + 0.5 h (halves away from zero), l' = -l.
  d.s.sabs.index_matrix = {{{0, 1, 0}, {1.5f, 0, 0}, {0, 0, -1}}};
  reindex_new_records(d.s, 1, 3);
  const int expected[3][3] = {{2, 2, -3}, {0, 2, 0}, {0, -2, 0}};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.s.store.H[i], expected[i - 1][0]);
    EXPECT_EQ(d.s.store.K[i], expected[i - 1][1]);
    EXPECT_EQ(d.s.store.L[i], expected[i - 1][2]);
  }
}

}  // namespace
}  // namespace tarvo
