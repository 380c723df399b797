#include "xbase/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "xbase/lowfile.h"
#include "xbase/signals.h"
#include "xbase/value.h"

// term.h defines a macro for every capability name: it comes last, the
// two that clash with the screen model's members are dropped, and names
// below avoid the others.
#include <term.h>
#undef lines
#undef columns

namespace xb {

namespace {

using Clock = std::chrono::steady_clock;

// How long the bytes of one key's escape sequence may lag behind each other.
constexpr int kEscapeMs = 30;
// How often the screen is drawn while lines are written.
constexpr auto kDrawInterval = std::chrono::milliseconds(40);

// ---- the terminal's modes, restorable from a signal handler ----

struct SavedModes {
  int fd = -1;
  termios modes{};
  volatile std::sig_atomic_t raw = 0;
};

SavedModes g_saved;

void restore_modes() {
  if (!g_saved.raw) return;
  ::tcsetattr(g_saved.fd, TCSANOW, &g_saved.modes);
  g_saved.raw = 0;
}

// Restores the modes at exit and on the signals that end the process.
void install_restorers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restore_modes);
  add_signal_cleanup(restore_modes);
  install_signal_handlers();
}

// Keys one at a time, not echoed; signals from the keyboard still work.
bool enter_key_mode(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return false;
  g_saved.fd = fd;
  g_saved.modes = modes;
  install_restorers();
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // Marked first: a signal that comes as the modes change puts them back.
  g_saved.raw = 1;
  if (::tcsetattr(fd, TCSANOW, &modes) == 0) return true;
  g_saved.raw = 0;
  return false;
}

// ---- output through terminfo, or ANSI sequences without it ----

std::string* g_target = nullptr;

int append_byte(int c) {
  g_target->push_back(static_cast<char>(c));
  return c;
}

// A string capability, or empty when the terminal lacks it.
std::string capability(const char* name) {
  const char* s = ::tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

struct Capabilities {
  bool terminfo = false;  // the strings are terminfo's (with padding)
  std::string clear = "\x1b[H\x1b[2J";
  std::string cup;  // empty: ANSI
  std::string el = "\x1b[K";
};

Capabilities load_capabilities(int out_fd) {
  Capabilities caps;
  int err = 0;
  if (setupterm(nullptr, out_fd, &err) != 0) return caps;
  std::string clear = capability("clear"), cup = capability("cup"), el = capability("el");
  if (clear.empty() || cup.empty() || el.empty()) return caps;
  caps.terminfo = true;
  caps.clear = clear;
  caps.cup = cup;
  caps.el = el;
  return caps;
}

void terminal_size(int out_fd, int& height, int& width) {
  winsize ws{};
  if (::ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    height = ws.ws_row;
    width = ws.ws_col;
    return;
  }
  height = ::tigetnum("lines");
  width = ::tigetnum("cols");
  if (height <= 0) height = 24;
  if (width <= 0) width = 80;
}

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    caps_ = load_capabilities(out_fd);
    terminal_size(out_fd, height_, width_);
  }

  int rows() const override { return std::max(height_, kMinRows); }
  int cols() const override { return std::max(width_, kMinCols); }

  void idle(const Screen& screen) override {
    if (Clock::now() - drawn_at_ >= kDrawInterval) refresh(screen);
  }

  void refresh(const Screen& screen) override {
    draw(screen);
    flush();
  }

  Key key() override {
    int b = read_byte(-1);
    if (b < 0) return {KeyKind::End};
    if (b == '\r' || b == '\n') return {KeyKind::Enter};
    if (b == 27) return escape();
    if (b < 32 || b == 127) return {KeyKind::Other};
    return {KeyKind::Char, static_cast<char>(b)};
  }

  // The last screen stays; the cursor goes to the start of the line after
  // the lower of the cursor's row and the last row that holds text.
  void finish(const Screen& screen) override {
    draw(screen);
    int last = cursor_row_;
    for (int r = 0; r < static_cast<int>(shown_.size()); ++r)
      if (!shown_[static_cast<size_t>(r)].empty()) last = std::max(last, r);
    move_to(last, 0);
    out_ += "\r\n";
    flush();
    restore_modes();
  }

 private:
  // The first model row shown: the cursor's row must be visible.
  int view_top(const Screen& screen) const {
    int top = std::max(0, screen.row() - height_ + 1);
    return std::min(top, std::max(0, screen.rows() - height_));
  }

  // A row as drawn: without trailing blanks, control bytes shown as '?',
  // cut at the terminal's edge (one short on the last row, where the last
  // cell would scroll some terminals).
  std::string visible(const std::string& cells, int terminal_row) const {
    std::string text = trim(cells);
    int edge = terminal_row == height_ - 1 ? width_ - 1 : width_;
    if (static_cast<int>(text.size()) > edge) text.resize(static_cast<size_t>(std::max(edge, 0)));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return text;
  }

  void draw(const Screen& screen) {
    if (shown_.empty()) {
      emit(caps_.clear);
      shown_.assign(static_cast<size_t>(height_), std::string());
    }
    int top = view_top(screen);
    for (int r = 0; r < height_ && top + r < screen.rows(); ++r) {
      std::string want = visible(screen.lines()[static_cast<size_t>(top + r)], r);
      std::string& have = shown_[static_cast<size_t>(r)];
      if (want == have) continue;
      move_to(r, 0);
      out_ += want;
      if (have.size() > want.size()) emit(caps_.el);
      have = std::move(want);
    }
    cursor_row_ = screen.row() - top;
    move_to(cursor_row_, std::min(screen.col(), width_ - 1));
    drawn_at_ = Clock::now();
  }

  void emit(const std::string& cap) {
    if (!caps_.terminfo) {
      out_ += cap;
      return;
    }
    g_target = &out_;
    ::tputs(cap.c_str(), 1, append_byte);
    g_target = nullptr;
  }

  void move_to(int r, int c) {
    if (caps_.terminfo)
      emit(tiparm(caps_.cup.c_str(), r, c));
    else
      out_ += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
  }

  // A terminal that refuses bytes has no one to tell; they are lost.
  void flush() {
    write_all(out_fd_, out_);
    out_.clear();
  }

  // One byte; timeout_ms < 0 waits for it. -1 at end of input or timeout.
  int read_byte(int timeout_ms) {
    if (timeout_ms >= 0) {
      pollfd p{in_fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    }
    unsigned char c;
    ssize_t n;
    do {
      n = ::read(in_fd_, &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : -1;
  }

  // After an escape: alone it is the Esc key; with bytes following at once
  // it starts a key's sequence, which is read whole and passed over.
  Key escape() {
    int b = read_byte(kEscapeMs);
    if (b < 0) return {KeyKind::Esc};
    if (b == '[') {
      for (int c; (c = read_byte(kEscapeMs)) >= 0;)
        if (c >= 0x40 && c <= 0x7E) break;
    } else if (b == 'O') {
      read_byte(kEscapeMs);
    }
    return {KeyKind::Other};
  }

  int in_fd_;
  int out_fd_;
  Capabilities caps_;
  int height_ = 24;
  int width_ = 80;
  std::string out_;
  std::vector<std::string> shown_;  // what each terminal row shows; empty before the first draw
  int cursor_row_ = 0;
  Clock::time_point drawn_at_{};
};

}  // namespace

std::unique_ptr<ConsoleBackend> make_terminal_backend(int in_fd, int out_fd) {
  if (!::isatty(in_fd) || !enter_key_mode(in_fd)) return nullptr;
  return std::make_unique<TerminalBackend>(in_fd, out_fd);
}

}  // namespace xb
