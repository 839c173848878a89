// Every row of the scattering-factor table against python3-gemmi (IT92
// coefficients, Cromer-Liberman f' and f'') and, beyond uranium, against
// python3-xraylib; the rows printed in International Tables by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "dialogue_harness.hpp"
#include "setup/element_table.hpp"

namespace {

using namespace tarvo;

TEST(ScatteringTable, EveryRowMatchesGemmi) {
  const char* script =
      "/usr/bin/python3 -c '\n"
      "import gemmi, xraylib\n"
      "waves = (1.540562, 0.709300, 0.559407, 1.34139)\n"
      "for z in range(1, 99):\n"
      "    c = gemmi.Element(z).it92.get_coefs()\n"
      "    d = []\n"
      "    for w in waves:\n"
      "        if z <= 92: d += gemmi.cromer_liberman(z=z, energy=gemmi.hc / w)\n"
      "        else: d += [xraylib.Fi(z, 12.398419843320026 / w), -xraylib.Fii(z, 12.398419843320026 / w)]\n"
      "    print(z, *[repr(v) for v in c], *d)\n"
      "' 2>/dev/null";
  const tarvo_test::CommandOutput python = tarvo_test::command_output(script);
  if (python.status != 0 || python.text.empty()) GTEST_SKIP() << "python3-gemmi or python3-xraylib not installed";

  // International Tables Vol. C: Table 6.1.1.4 and Table 4.2.6.8 (Cu, Mo, Ag
  // K-alpha1), Ga K-alpha; these rows are kept as printed there.
  const std::map<int, ScatteringRow> printed = {
      {1, {{0.493f, 10.5109f, 0.32291f, 26.1257f, 0.14019f, 3.14236f, 0.04081f, 57.7998f, 0.00304f}, {0, 0, 0, 0, 0, 0, 0, 0}}},
      {6, {{2.31f, 20.8439f, 1.02f, 10.2075f, 1.5886f, 0.5687f, 0.865f, 51.6512f, 0.2156f},
           {0.0181f, 0.0091f, 0.0033f, 0.0016f, 0.0015f, 0.0009f, 0.0137f, 0.0067f}}},
      {8, {{3.0485f, 13.2771f, 2.2868f, 5.70111f, 1.5463f, 0.3239f, 0.867f, 32.9089f, 0.2508f},
           {0.0492f, 0.0322f, 0.0106f, 0.006f, 0.0056f, 0.0036f, 0.0389f, 0.0241f}}},
      {26, {{11.7695f, 4.76111f, 7.35731f, 0.3072f, 3.5222f, 15.3535f, 2.3045f, 76.8806f, 1.0369f},
            {-1.1336f, 3.1974f, 0.3463f, 0.8444f, 0.2886f, 0.5448f, -0.2673f, 2.555f}}},
      {29, {{13.338f, 3.5828f, 7.16761f, 0.247f, 5.61581f, 11.3966f, 1.6735f, 64.8127f, 1.191f},
            {-1.9646f, 0.5888f, 0.3201f, 1.2651f, 0.324f, 0.8257f, -2.7974f, 3.6876f}}},
      {53, {{20.1472f, 4.347f, 18.9949f, 0.3814f, 7.51381f, 27.766f, 2.2735f, 66.8777f, 4.0712f},
            {-0.3257f, 6.8362f, -0.4742f, 1.8119f, -0.8919f, 1.1868f, 0.003f, 5.435f}}},
  };
  std::istringstream in(python.text);
  int rows = 0;
  for (int z; in >> z;) {
    SCOPED_TRACE(std::string(kElements[z].IA, 2));
    double c[9], d[8];
    for (double& v : c) in >> v;
    for (double& v : d) in >> v;
    const ScatteringRow& row = kScattering[z];
    ++rows;
    if (auto p = printed.find(z); p != printed.end()) {
      for (int i = 0; i < 9; ++i) EXPECT_EQ(row.gauss[i], p->second.gauss[i]) << "coefficient " << i;
      for (int i = 0; i < 8; ++i) EXPECT_EQ(row.dispersion[i], p->second.dispersion[i]) << "dispersion " << i;
      // The printed coefficients are gemmi's to the digits printed.
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(row.gauss[2 * i], c[i], 5e-5 * std::fabs(c[i]) + 1e-5);
        EXPECT_NEAR(row.gauss[2 * i + 1], c[4 + i], 5e-5 * std::fabs(c[4 + i]) + 1e-5);
      }
      continue;
    }
    // gemmi lists a1..a4, b1..b4, c; the table pairs them a1 b1 a2 b2 ...
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(row.gauss[2 * i], static_cast<float>(c[i])) << "a" << i + 1;
      EXPECT_EQ(row.gauss[2 * i + 1], static_cast<float>(c[4 + i])) << "b" << i + 1;
    }
    EXPECT_EQ(row.gauss[8], static_cast<float>(c[8])) << "c";
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(row.dispersion[i], d[i], std::max(0.01, 0.01 * std::fabs(d[i]))) << "dispersion " << i;
    }
  }
  EXPECT_EQ(rows, kElementCount);
  // Berkelium and californium have their own coefficients, not hydrogen's.
  EXPECT_GT(kScattering[97].gauss[8], 10.0f);
  EXPECT_GT(kScattering[98].gauss[8], 10.0f);
}

}  // namespace
