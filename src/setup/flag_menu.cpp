/*
 * Shared prompts for the export and the R(free) transfer: each asks through ask(), takes an empty
 * answer as its default, and otherwise asks again until the answer is acceptable.
 */
#include "setup/flag_menu.hpp"

#include <limits>
#include <string>

#include "console/dialogue.hpp"
#include "console/files.hpp"
#include "core/free_format.hpp"

namespace tarvo {

float ask_number(Session& s, std::string_view question, float empty, float least, float most) {
  for (;;) {
    std::string answer;
    const int n = ask(s, question, answer, 80);
    // An empty answer gives `empty`; a negative count, unreadable text or a value outside
    // least..most loops back to the question.
    if (n == 0) return empty;
    double v;
    if (n > 0 && read_real(answer, v) && v >= least && v <= most) return static_cast<float>(v);
  }
}

FlagMode ask_flag_mode(Session& s) {
  for (;;) {
    std::string answer;
    const int n = ask(s, " R(free) reflections random (R) or in thin shells (S) [R]: ", answer, 1);
    // Only a one-character answer is accepted, in either case.
    if (n == 0 || (n == 1 && (answer[0] == 'R' || answer[0] == 'r'))) return FlagMode::kRandom;
    if (n == 1 && (answer[0] == 'S' || answer[0] == 's')) return FlagMode::kShells;
  }
}

float ask_shell_thickness(Session& s) {
  // The upper bound is the largest float, so any thickness of at least kMinShellThickness passes.
  return ask_number(s, " Shell thickness in Angstrom^-2 [0.001]: ", 0.001f, kMinShellThickness,
                    std::numeric_limits<float>::max());
}

NameAndExtension with_extension(std::string_view name, std::string_view ext) {
  const std::string_view text = trimmed(name);
  // "x.fob" gives stem "x", ext "fob" and path "x.fob"; other names get their path from fnam.
  if (text.size() > 4 && text.substr(text.size() - 4) == ".fob") {
    return {std::string(text.substr(0, text.size() - 4)), "fob", std::string(text)};
  }
  return {std::string(text), std::string(ext), fnam(text, ext)};
}

}  // namespace tarvo
