// What long work tells the front end while it writes nothing: a search, a
// fit, a merge or sort of millions, the read of a large file calls tick()
// between its steps (once per block of a parallel loop, per mesh point, per
// evaluation of a fit target). A front end with windows of its own takes
// their messages there, no more often than every few tens of milliseconds,
// so that the windows are still repainted, moved and closed; Windows marks a
// program whose windows take no messages for 5 s as not responding. The
// terminal has nothing to do: a KeepAlive as it is, as the tests and the
// terminal use it, does nothing at all.
//
// tick() may end the run: when the user has closed the console window it
// throws ProgramEnd, so work that calls it must leave nothing half done that
// a destructor does not clear up (an analysis returns values and changes
// nothing of the session). Only the thread that runs the dialogue takes
// messages; a call from a helper thread of a parallel loop returns at once.
#pragma once

namespace tarvo {

class KeepAlive {
 public:
  virtual ~KeepAlive() = default;
  virtual void tick() {}
};

// The KeepAlive of work that no front end watches (tests, tools): the
// default argument of the analyses that tick. It holds nothing, so one serves
// every caller and thread.
inline KeepAlive& idle_keep_alive() {
  static KeepAlive idle;
  return idle;
}

}  // namespace tarvo
