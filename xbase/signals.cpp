#include "xbase/signals.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

namespace xb {

namespace {

// SIGBUS too: a last resort should a mapped table fail to be written.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS};

// The clean-ups, read by the handler: an entry is written before the count
// that makes it visible.
SignalCleanup g_cleanups[kMaxSignalCleanups];
volatile std::sig_atomic_t g_cleanup_count = 0;

pthread_t g_main_thread;

// The signals sent to end the process, which may wait; a SIGBUS comes
// from the instruction that faulted and cannot.
sigset_t sent_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals)
    if (sig != SIGBUS) sigaddset(&set, sig);
  return set;
}

void on_fatal_signal(int sig) {
  // A signal sent to the process may be delivered to any thread that does
  // not hold it, also while the main thread holds it in the middle of
  // making a table; the main thread, which owns the tables, takes it. A
  // SIGBUS is the faulting thread's own and is handled where it is.
  if (sig != SIGBUS && !pthread_equal(pthread_self(), g_main_thread)) {
    pthread_kill(g_main_thread, sig);
    return;
  }
  const int count = g_cleanup_count;
  for (int i = 0; i < count; ++i) g_cleanups[i]();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void add_signal_cleanup(SignalCleanup cleanup) {
  const int count = g_cleanup_count;
  for (int i = 0; i < count; ++i)
    if (g_cleanups[i] == cleanup) return;
  if (count == kMaxSignalCleanups) throw std::logic_error("too many signal clean-ups");
  g_cleanups[count] = cleanup;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_cleanup_count = count + 1;
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_main_thread = pthread_self();
  for (int sig : kFatalSignals) {
    struct sigaction act {};
    act.sa_handler = on_fatal_signal;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}

FatalSignalsHeld::FatalSignalsHeld() {
  const sigset_t held = sent_signals();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

FatalSignalsHeld::~FatalSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace xb
