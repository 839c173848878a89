// Ctrl-C (SIGINT), kill's SIGTERM and a terminal's SIGHUP ask the run to
// stop: the front end ends it at its next question, or at its next look at
// its window messages, as at the end of input, with the listing complete,
// instead of the process being killed. A second signal of a kind ends the
// process at once, by that signal, so that whoever sent it sees how it ended;
// the temporary files being written are removed first. Both front ends, the
// terminal and the window console, stop through this one handler; its state
// is process-wide, as signals are.
#pragma once

namespace tarvo {

#if !defined(_WIN32)
// Installs the handler. A signal ignored from the start (nohup, a background
// job) stays ignored. Calling it again changes nothing. The Windows program,
// a window program that no stop signal reaches, ends by its window instead.
void catch_stop_signals();
#endif

// What the first stop signal says ("interrupted", "terminated", "hung up"),
// or nullptr while none has come (always, on Windows).
const char* stop_signal_reason();

// The read end of a pipe that a stop signal makes readable, so that a wait
// for input or window messages, polling it too, is woken at once; -1 where
// there is none (Windows, no pipe to be had, the handler not installed).
int stop_signal_wake_fd();

}  // namespace tarvo
