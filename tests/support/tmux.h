// Programs run in a pseudo-terminal under tmux, for tests that type keys
// into a real terminal and read its screen.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace fixtures {

// Whether tmux is installed.
bool tmux_available();

// A tmux server of its own, ended with the object. Each one has a socket
// name of its own: a server being killed may still answer on the old
// socket for a moment, and a new session sent to it fails.
class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs a tmux command on this server; its exit status, stdout in `out`.
  int run(const std::string& args, std::string* out = nullptr);
  // Starts `command` (a shell command) in the session "main" on an 80 x 25
  // terminal; the pane stays when the command ends.
  int start(const std::string& command);
  // The text the pane shows.
  std::string screen();
  bool shows(const std::string& text);
  // Whether the pane's command has ended.
  bool ended();

 private:
  static inline int count_ = 0;
  std::string socket_;
};

// Waits up to five seconds for `done`.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace fixtures
