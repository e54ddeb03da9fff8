// The process's signals, for a backend that takes a device the user must
// get back whatever happens (the terminal). All of the programs' signal
// handlers are here.
//
// While they are caught: a signal that ends the program (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT and the faults) first lets the backend put its device
// back, then has the outcome it would have had; a stop from outside
// (SIGTSTP) lets it put the device back, then stops the process. A continue
// (SIGCONT) and a resize (SIGWINCH) are noted for the key reader and wake
// it through a pipe. A signal found ignored (SIGHUP under nohup) stays
// ignored. Giving the signals back puts back the handlers found.
#pragma once

#include <signal.h>

namespace platform {

// Puts the device back as it was found, for the signal sig (an ending one
// or SIGTSTP). Runs inside a signal handler: async-signal-safe calls only.
using PutBack = void (*)(int sig);

// Installs the handlers, keeping the ones found; does nothing while they
// are installed already.
void catch_signals(PutBack put_back);
// Puts back the handlers found (before exec, at the program's end).
void release_signals();

// Holds the signals that end the program from outside (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT: a service's stop, a closed terminal) whatever backend
// presents the PC, caught or not: one that comes while they are held waits,
// and is delivered when they are let go, with the outcome it would have had
// (the program ends as before, its device put back where it is caught).
// Holds nest: each lets go only what it held. Faults are never held, nor
// can SIGKILL be.
struct HeldEndings {
  sigset_t found;  // the signal mask before the hold
};
void hold_endings(HeldEndings* held);
void let_endings_go(const HeldEndings* held);

// What the signals noted since the events were last taken.
struct SignalEvents {
  bool resized;    // SIGWINCH: the terminal may have a new size
  bool continued;  // SIGCONT: the process goes on after a stop
};
// True while events are noted and not taken.
bool signal_events_pending();
// The events noted, cleared as they are taken (the wake pipe emptied too).
SignalEvents take_signal_events();
// Readable while events are noted: a key reader polls it beside its input.
// -1 when no pipe could be made (the events are then seen at the next key).
int signal_wake_fd();

}  // namespace platform
