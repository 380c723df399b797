// Interrupting a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends it with every
// open table complete on disk and the terminal in its modes: the parts of
// the layer that hold such state add a clean-up here, which the handler
// runs before the process ends by the signal.
#pragma once

#include <signal.h>

namespace xb {

// A clean-up run by the handler of the signals that end the process. It
// runs inside a signal handler: it may only read plain variables and make
// async-signal-safe calls.
using SignalCleanup = void (*)();

// The most clean-ups that can be added.
constexpr int kMaxSignalCleanups = 8;

// Adds a clean-up, run after those added before it; the same function
// added again is run once. Call from the main thread, before the state it
// cleans up exists; it may come before or after install_signal_handlers().
// Raises std::logic_error when kMaxSignalCleanups are taken.
void add_signal_cleanup(SignalCleanup cleanup);

// Installs the handler of the signals that end the process; the first call
// installs it, from the thread that receives the signals (the main thread,
// to which the handler passes a signal that another thread received).
void install_signal_handlers();

// While it lives, the signals that end the process wait in the calling
// thread: one that comes meanwhile is delivered as it ends. For the few
// calls that make a file complete, which a signal must not cut in two.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace xb
