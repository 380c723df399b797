#include "xbase/signals.h"

#include <signal.h>

#include "xbase/dbf.h"
#include "xbase/terminal.h"

namespace xb {

namespace {

void on_fatal_signal(int sig) {
  close_tables_for_signal();
  terminal_restore_modes();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // SIGBUS too: a last resort should a mapped table fail to be written.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) {
    struct sigaction act {};
    act.sa_handler = on_fatal_signal;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
  }
}

}  // namespace xb
