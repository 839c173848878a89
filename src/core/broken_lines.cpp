/*
 * Breaks a message into console lines, one line per pass of the loop, taken from the front of the
 * text view. Each pass first tries a line end that fits, then the whole rest, then the last blank
 * before the width, and cuts inside a word only when no blank is left. The alone flag is set after
 * a cut when the remaining text begins with an underscore. The next pass then sets that word on a
 * line of its own if it fits there.
 */
#include "core/broken_lines.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace tarvo {

std::vector<std::string> broken_lines(std::string_view text, std::size_t width, std::string_view indent) {
  std::vector<std::string> lines;
  std::string_view lead;
  bool alone = false;  // the line begins with a name that stands alone
  auto end_line = [&](std::size_t bytes, std::size_t skip) {
    lines.push_back(std::string(lead) + std::string(text.substr(0, bytes)));
    text.remove_prefix(bytes + skip);
    lead = indent;
  };
  for (;;) {
    const std::size_t room = width - character_count(lead);
    if (alone) {
      alone = false;
      const std::size_t word = std::min(text.find_first_of(" \n"), text.size());
      if (character_count(text.substr(0, word)) <= room) {
        std::size_t skip = 0;
        while (word + skip < text.size() && text[word + skip] == ' ') ++skip;
        if (word + skip < text.size() && text[word + skip] == '\n') ++skip;
        if (word + skip == text.size()) {
          lines.push_back(std::string(lead) + std::string(text.substr(0, word)));
          return lines;
        }
        end_line(word, skip);
        continue;
      }
    }
    if (const std::size_t end = text.find('\n');
        end != std::string_view::npos && character_count(text.substr(0, end)) <= room) {
      end_line(end, 1);
      continue;
    }
    if (character_count(text) <= room) {
      lines.push_back(std::string(lead) + std::string(text));
      return lines;
    }
    const std::size_t fits = bytes_of_characters(text, room);
    std::size_t cut = text.rfind(' ', fits);
    // With no blank before the limit, or only leading blanks, the cut falls at the limit and
    // splits the word: width 10 and "abcdefghijklmn" give "abcdefghij", then "klmn" after the
    // indent.
    if (cut == std::string_view::npos || text.find_first_not_of(' ') >= cut) cut = fits;
    // A line ends with its last word, not with the blanks before the break.
    while (cut > 0 && text[cut - 1] == ' ' && text.find_first_not_of(' ') < cut - 1) --cut;
    std::size_t skip = 0;
    while (cut + skip < text.size() && text[cut + skip] == ' ') ++skip;
    end_line(cut, skip);
    alone = text.starts_with('_');
  }
}

}  // namespace tarvo
