// The console on a real terminal: the screen model drawn full-screen
// through terminfo, keys read one at a time without Enter.
#pragma once

#include <memory>

#include "xbase/console.h"

namespace xb {

// A backend for the terminal on in_fd (keys) and out_fd (screen), or null
// when in_fd is not a terminal whose modes can be set.
//  - The terminal's own screen is used, never the alternate screen, so the
//    program's last screen stays visible after it ends.
//  - The model is at least kMinRows x kMinCols; a smaller terminal shows
//    the part of it that holds the cursor, cut at its right edge.
//  - Output is buffered and drawn before every key wait, at the end, and
//    every few tens of milliseconds while lines are written.
//  - Keys come without Enter and are not echoed; an escape followed within
//    a few tens of milliseconds by more bytes is a key's escape sequence,
//    read whole and reported as KeyKind::Other.
//  - The terminal's modes are restored at the end, at exit and on the
//    signals that end the process.
std::unique_ptr<ConsoleBackend> make_terminal_backend(int in_fd, int out_fd);

}  // namespace xb
