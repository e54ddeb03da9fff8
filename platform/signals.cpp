#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Signals that end the program; the device is put back before they do.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
// Signals that end the program from outside, held while a file is written.
constexpr int kHeldSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Signals noted for the key reader.
constexpr int kNotedSignals[] = {SIGWINCH, SIGCONT};

// What the handlers share with the rest of the program.
struct Signals {
  bool caught = false;
  PutBack put_back = nullptr;
  struct sigaction found[NSIG] = {};  // the handlers found, by signal
  bool replaced[NSIG] = {};           // a handler of ours stands in its place
  int wake_pipe[2] = {-1, -1};
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
};

Signals signals;

void wake(char why) {
  int saved_errno = errno;
  if (signals.wake_pipe[1] >= 0) {
    ssize_t ignored = write(signals.wake_pipe[1], &why, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void on_noted(int sig) {
  if (sig == SIGWINCH)
    signals.resized = 1;
  else
    signals.continued = 1;
  wake(sig == SIGWINCH ? 'w' : 'c');
}

// Stopping from outside (kill -TSTP; a terminal's keyboard in raw mode
// sends no signals): the device is put back first, and SIGCONT is noted
// when the process goes on.
void on_stop(int sig) {
  int saved_errno = errno;
  signals.put_back(sig);
  raise(SIGSTOP);
  errno = saved_errno;
}

// Puts the device back, then lets the signal have the outcome the handler
// found gives it: the signal is blocked while this handler runs, so it is
// delivered to that handler (the default one ends the process) as soon as
// this one returns.
void on_ending(int sig) {
  signals.put_back(sig);
  sigaction(sig, &signals.found[sig], nullptr);
  signals.replaced[sig] = false;
  raise(sig);
}

void replace(int sig, void (*handler)(int), int flags) {
  struct sigaction found {};
  if (sigaction(sig, nullptr, &found) != 0) return;
  // A signal ignored by whoever started the program is its business.
  if (found.sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  action.sa_handler = handler;
  signals.found[sig] = found;
  signals.replaced[sig] = sigaction(sig, &action, nullptr) == 0;
}

}  // namespace

void catch_signals(PutBack put_back) {
  if (signals.caught) return;
  if (signals.wake_pipe[0] < 0 && pipe2(signals.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    signals.wake_pipe[0] = signals.wake_pipe[1] = -1;
  signals.put_back = put_back;
  for (int sig : kNotedSignals) replace(sig, on_noted, SA_RESTART);
  replace(SIGTSTP, on_stop, SA_RESTART);
  for (int sig : kEndingSignals) replace(sig, on_ending, 0);
  signals.caught = true;
}

void release_signals() {
  if (!signals.caught) return;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!signals.replaced[sig]) continue;
    sigaction(sig, &signals.found[sig], nullptr);
    signals.replaced[sig] = false;
  }
  signals.caught = false;
}

void hold_endings(HeldEndings* held) {
  sigset_t endings;
  sigemptyset(&endings);
  for (int sig : kHeldSignals) sigaddset(&endings, sig);
  pthread_sigmask(SIG_BLOCK, &endings, &held->found);
}

void let_endings_go(const HeldEndings* held) { pthread_sigmask(SIG_SETMASK, &held->found, nullptr); }

bool signal_events_pending() { return signals.resized || signals.continued; }

SignalEvents take_signal_events() {
  // The pipe first: an event noted after it was emptied leaves a byte in
  // it, so the next wait wakes for it.
  char drain[64];
  if (signals.wake_pipe[0] >= 0)
    while (read(signals.wake_pipe[0], drain, sizeof drain) > 0) {
    }
  SignalEvents events{signals.resized != 0, signals.continued != 0};
  if (events.resized) signals.resized = 0;
  if (events.continued) signals.continued = 0;
  return events;
}

int signal_wake_fd() { return signals.wake_pipe[0]; }

}  // namespace platform
