/*
 * Drives the tmux command line. Every command goes through Tmux::run, which names this object's
 * own socket, uses an empty configuration and drops tmux's error output.
 */
#include "support/tmux.h"

#include <unistd.h>

#include "support/fixtures.h"

namespace fixtures {

namespace {

// The text in single quotes for the shell.
std::string quoted(const std::string& s) {
  std::string q = "'";
  // Each single quote closes the quoting, is escaped, and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

bool tmux_available() { return fixtures::run("tmux -V >/dev/null 2>&1") == 0; }

// The process id and the static counter give each object its own socket, both within a process and
// across test processes run at once.
Tmux::Tmux()
    : socket_("tolvaran-pty-" + std::to_string(::getpid()) + "-" + std::to_string(count_++)) {}

Tmux::~Tmux() { run("kill-server"); }

int Tmux::run(const std::string& args, std::string* out) {
  return fixtures::run("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null", out);
}

int Tmux::start(const std::string& command) {
  return run("new-session -d -x 80 -y 25 -s main " + quoted(command) +
             " \\; set-option remain-on-exit on");
}

std::string Tmux::screen() {
  std::string out;
  run("capture-pane -p -t main", &out);
  return out;
}

bool Tmux::shows(const std::string& text) { return screen().find(text) != std::string::npos; }

bool Tmux::ended() {
  std::string dead;
  run("display-message -p -t main '#{pane_dead}'", &dead);
  // remain-on-exit keeps the dead pane, so pane_dead can still be read and prints "1".
  return dead == "1\n";
}

}  // namespace fixtures
