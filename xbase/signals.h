// Interrupting a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends it with every
// open table complete on disk: record count and date are kept current in
// the header of a changed table at all times, and the handler cuts every
// grown table to its last record and puts the terminal back before the
// process ends by the signal.
#pragma once

namespace xb {

void install_signal_handlers();

}  // namespace xb
