// Constant data of the elements that a chemical formula or an atomic model may
// name: symbols, atomic masses and absorption cross-sections for the five
// anodes the program knows, X-ray scattering factors, and the abbreviations of
// common organic groups.
#pragma once

#include <array>
#include <string_view>

namespace tarvo {

inline constexpr int kElementCount = 98;  // H to Cf

// One element. The cross-sections are total attenuation cross-sections in
// barns per atom (1 barn = 1e-24 cm^2) for K-alpha radiation of each anode.
struct ElementRow {
  char IA[3];  // symbol, a one-letter symbol padded with a blank: "H ", "He"
  float AM;    // atomic mass
  float AU;    // Cu K-alpha
  float GA;    // Ga K-alpha
  float AO;    // Mo K-alpha
  float AG;    // Ag K-alpha
  float GI;    // In K-alpha
};

// Indexed by atomic number 1..98; slot 0 is unused. Generated, see
// element_table.cpp.
extern const std::array<ElementRow, kElementCount + 1> kElements;

// X-ray scattering of one element: the four-Gaussian form factor
// f0(s) = sum a_i exp(-b_i s^2) + c, s = sin(theta)/lambda, and the dispersion
// terms f', f'' at four wavelengths.
struct ScatteringRow {
  float gauss[9];  // a1 b1 a2 b2 a3 b3 a4 b4 c
  float dispersion[8];  // f', f'' for Cu K-alpha, Mo K-alpha, Ag K-alpha, Ga K-alpha
};

// Columns of ScatteringRow::dispersion: f' of a radiation band is at twice
// its number, f'' after it.
enum DispersionBand : int { kDispersionCu = 0, kDispersionMo = 1, kDispersionAg = 2, kDispersionGa = 3 };

// Indexed by atomic number 1..98; slot 0 is unused. Generated, see
// element_table.cpp.
extern const std::array<ScatteringRow, kElementCount + 1> kScattering;

// Group abbreviations a formula may use; in the symbol list they follow the
// elements as entries 99 to 104, in this order.
struct GroupRow {
  char IA[3];
  int carbon;
  int hydrogen;
};
inline constexpr std::array<GroupRow, 6> kGroups = {{
    {"Me", 1, 3},  // methyl CH3
    {"Et", 2, 5},  // ethyl C2H5
    {"Pp", 3, 7},  // propyl C3H7
    {"Bu", 4, 9},  // butyl C4H9
    {"Cp", 5, 5},  // cyclopentadienyl C5H5
    {"Ph", 6, 5},  // phenyl C6H5
}};

// An anode: its symbol, the weighted K-alpha wavelength (Angstrom) and the
// column of the element table that holds its cross-sections.
struct Anode {
  char symbol[3];
  float wavelength;
  float ElementRow::*cross_section;
};
inline constexpr std::array<Anode, 5> kAnodes = {{
    {"Cu", 1.54178f, &ElementRow::AU},
    {"Ga", 1.34139f, &ElementRow::GA},
    {"Mo", 0.71073f, &ElementRow::AO},
    {"Ag", 0.56086f, &ElementRow::AG},
    {"In", 0.51359f, &ElementRow::GI},
}};

// The anode of a two-character radiation symbol ("Mo"; case as written), or
// nullptr when the symbol names none of the five.
inline const Anode* find_anode(std::string_view symbol) {
  for (const Anode& a : kAnodes) {
    if (symbol == std::string_view(a.symbol, 2)) return &a;
  }
  return nullptr;
}

}  // namespace tarvo
