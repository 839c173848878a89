// The reserved words of CIF, for the readers, which must know one where a
// value may stand, and for the writer of CIF items, which must quote a value
// that reads as one. Written once: a word added here changes both.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo {

// What a bare word of a CIF is: an item name, a reserved word (in any case)
// or a value.
enum class CifWord : std::uint8_t { kValue, kTag, kLoop, kData, kSaveOpen, kSaveClose, kOther };

namespace cif_words_detail {

struct Reserved {
  std::string_view word;  // in lower case
  bool named;             // a name follows it in the same word (data_NAME, save_NAME)
};
// loop_, global_ and stop_ are reserved alone: a word that merely begins
// with one is a value to the readers.
inline constexpr Reserved kReserved[] = {
    {"data_", true}, {"save_", true}, {"loop_", false}, {"global_", false}, {"stop_", false}};
inline constexpr std::size_t kShortest = [] {
  std::size_t n = kReserved[0].word.size();
  for (const Reserved& r : kReserved) n = r.word.size() < n ? r.word.size() : n;
  return n;
}();

// The first letters of the reserved words, bit c - 'a' for letter c.
inline constexpr std::uint32_t kFirstLetters = [] {
  std::uint32_t m = 0;
  for (const Reserved& r : kReserved) m |= std::uint32_t{1} << (r.word[0] - 'a');
  return m;
}();

inline bool starts_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

}  // namespace cif_words_detail

// Whether a bare word may be a name or a reserved word rather than a value:
// a first look, cheap enough for every word of millions of rows (most words
// are numbers, and no reserved word begins with a digit or a sign).
inline bool maybe_reserved(std::string_view word) {
  using namespace cif_words_detail;
  const unsigned letter = static_cast<unsigned>(static_cast<unsigned char>(word[0]) | 0x20) - 'a';
  return word[0] == '_' || (word.size() >= kShortest && letter < 26 && (kFirstLetters >> letter & 1) != 0);
}

inline CifWord cif_word(std::string_view word) {
  using namespace cif_words_detail;
  if (!maybe_reserved(word)) return CifWord::kValue;
  if (word[0] == '_') return CifWord::kTag;
  for (const Reserved& r : kReserved) {
    if (!starts_ignoring_case(word, r.word)) continue;
    if (r.named) {
      if (r.word == "data_") return CifWord::kData;
      return word.size() == r.word.size() ? CifWord::kSaveClose : CifWord::kSaveOpen;
    }
    if (word.size() != r.word.size()) continue;
    return r.word == "loop_" ? CifWord::kLoop : CifWord::kOther;
  }
  return CifWord::kValue;
}

// Whether a value a writer places bare would be taken for a reserved word by
// some reader: any that begins with one (gemmi refuses "loop_x" as a value,
// though ours reads it so).
inline bool begins_like_reserved(std::string_view word) {
  using namespace cif_words_detail;
  if (word.empty() || !maybe_reserved(word) || word[0] == '_') return false;
  for (const Reserved& r : kReserved) {
    if (starts_ignoring_case(word, r.word)) return true;
  }
  return false;
}

}  // namespace tarvo
