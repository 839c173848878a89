// A session for dialogue tests inside the test process: answers from a
// string, the console text collected, a listing file in a scratch folder.
#pragma once

#include <string>

#include "console/console.hpp"
#include "core/session.hpp"
#include "dialogue_harness.hpp"
#include "driver/startup.hpp"

namespace tarvo_test {

struct ScriptedSession {
  // In front-end mode with the colour sequences set, as after the start-up.
  explicit ScriptedSession(std::string answers) : con(std::move(answers)), s(con) {
    s.gui.frontend_mode = 1;
    tarvo::write_title_and_help(s);
    con.clear_output();
    s.listing.open((dir / "x.tvo").string());
    s.laue.cell_transform = tarvo::kIdentity3;
  }
  // The console text without the NULs that stand for escape sequences.
  std::string out() const { return visible(con.output()); }
  // Closes the listing file and gives its text.
  std::string listing() {
    s.listing.close();
    return dir.read("x.tvo");
  }

  ScratchDir dir;
  tarvo::ScriptedConsole con;
  tarvo::Session s;
};

}  // namespace tarvo_test
