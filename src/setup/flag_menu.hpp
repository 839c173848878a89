// Questions that the export and the R(free) transfer share: a number with a
// default, and how a test set is drawn.
#pragma once

#include <string>
#include <string_view>

#include "core/session.hpp"
#include "setup/export.hpp"

namespace tarvo {

// A number typed in answer to `question`, `empty` for an empty answer; asks
// again until the answer reads as a number from `least` to `most`.
float ask_number(Session& s, std::string_view question, float empty, float least, float most);

// Random (R, the default) or thin shells (S); anything else asks again.
FlagMode ask_flag_mode(Session& s);

// The shell thickness in 1/d^2; a thickness below kMinShellThickness asks
// again, since a zero period would flag nothing.
float ask_shell_thickness(Session& s);

// A file name with its default extension. The helpers' list of known
// extensions lacks "fob", so "x.fob" alone would become "x.fob.fob" (and a
// reference "x.fob" could never be opened): a name ending in ".fob" is kept.
struct NameAndExtension {
  std::string stem;  // what openw completes with ext
  std::string ext;
  std::string path;  // the file's full name
};
NameAndExtension with_extension(std::string_view name, std::string_view ext);

}  // namespace tarvo
