#include "xbase/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "xbase/lowfile.h"
#include "xbase/terminal.h"
#include "xbase/textout.h"

namespace xb {

// ---- the screen model ----

Screen::Screen(int rows, int cols)
    : cols_(std::max(cols, 1)),
      cells_(static_cast<size_t>(std::max(rows, 1)), std::string(static_cast<size_t>(cols_), ' ')) {
}

void Screen::clear() {
  for (auto& line : cells_) line.assign(static_cast<size_t>(cols_), ' ');
}

void Screen::clear_rows(int top, int left, int bottom) {
  top = std::max(top, 0);
  bottom = std::min(bottom, rows() - 1);
  left = std::clamp(left, 0, cols_);
  for (int r = top; r <= bottom; ++r)
    cells_[static_cast<size_t>(r)].replace(static_cast<size_t>(left),
                                           static_cast<size_t>(cols_ - left), cols_ - left, ' ');
}

void Screen::move(int row, int col) {
  row_ = std::clamp(row, 0, rows() - 1);
  col_ = std::clamp(col, 0, cols_);
}

void Screen::write(std::string_view text) {
  auto room = static_cast<size_t>(cols_ - col_);
  std::string_view shown = text.substr(0, std::min(room, text.size()));
  cells_[static_cast<size_t>(row_)].replace(static_cast<size_t>(col_), shown.size(), shown);
  col_ += static_cast<int>(shown.size());
}

void Screen::newline() {
  col_ = 0;
  if (row_ < rows() - 1) {
    ++row_;
    return;
  }
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
  cells_.back().assign(static_cast<size_t>(cols_), ' ');
}

namespace {

// ---- backends ----

// Before console_start and after console_end: shows nothing, reads nothing.
class NullBackend : public ConsoleBackend {
 public:
  Key key() override { return {}; }
};

class StreamBackend : public ConsoleBackend {
 public:
  StreamBackend(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  void cleared() override { row_ = -1; }

  void new_line(int row) override {
    out_ += '\n';
    row_ = row;
    used_ = 0;
    spill();
  }

  void text(int row, int col, std::string_view text) override {
    if (text.empty()) return;
    if (row != row_) {
      if (used_ > 0) out_ += '\n';
      used_ = 0;
      row_ = row;
    }
    if (col > used_) out_.append(static_cast<size_t>(col - used_), ' ');
    out_ += text;
    used_ = std::max(used_, col) + static_cast<int>(text.size());
    spill();
  }

  void refresh(const Screen&) override { flush(); }

  Key key() override {
    flush();
    char c;
    ssize_t n;
    do {
      n = ::read(in_fd_, &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {KeyKind::End};
    if (c == '\r' || c == '\n') return {KeyKind::Enter};
    if (c == 27) return {KeyKind::Esc};
    return {KeyKind::Char, c};
  }

  void finish(const Screen&) override {
    out_ += '\n';
    flush();
  }

 private:
  static constexpr size_t kBuffer = 1 << 16;

  void spill() {
    if (out_.size() >= kBuffer) flush();
  }
  // A standard output that refuses bytes has no one to tell; they are lost.
  void flush() {
    write_all(out_fd_, out_);
    out_.clear();
  }

  int in_fd_;
  int out_fd_;
  std::string out_;
  int row_ = 0;   // the screen row of the current stream line; -1 after a clear
  int used_ = 0;  // the columns that the current stream line holds
};

// The screen on the keyboard's terminal, and the console's lines also as
// stream text on a redirected standard output, so that a log holds what a
// run without a terminal would write there. Keys come from the terminal.
class TeeBackend : public ConsoleBackend {
 public:
  // `terminal_fd` is the descriptor the screen is drawn on; closed here.
  TeeBackend(std::unique_ptr<ConsoleBackend> screen, std::unique_ptr<ConsoleBackend> log,
             int terminal_fd)
      : screen_(std::move(screen)), log_(std::move(log)), terminal_fd_(terminal_fd) {}
  ~TeeBackend() override {
    screen_.reset();
    ::close(terminal_fd_);
  }
  TeeBackend(const TeeBackend&) = delete;
  TeeBackend& operator=(const TeeBackend&) = delete;

  int rows() const override { return screen_->rows(); }
  int cols() const override { return screen_->cols(); }
  void cleared() override {
    log_->cleared();
    screen_->cleared();
  }
  void new_line(int row) override {
    log_->new_line(row);
    screen_->new_line(row);
  }
  void text(int row, int col, std::string_view text) override {
    log_->text(row, col, text);
    screen_->text(row, col, text);
  }
  void idle(const Screen& screen) override { screen_->idle(screen); }
  void refresh(const Screen& screen) override {
    log_->refresh(screen);
    screen_->refresh(screen);
  }
  Key key() override { return screen_->key(); }
  void finish(const Screen& screen) override {
    log_->finish(screen);
    screen_->finish(screen);
  }

 private:
  std::unique_ptr<ConsoleBackend> screen_;
  std::unique_ptr<ConsoleBackend> log_;
  int terminal_fd_;
};

// The terminal that standard input reads from, opened for drawing the
// screen on it; -1 when it cannot be.
int open_keyboard_terminal() {
  const char* name = ::ttyname(STDIN_FILENO);
  if (name == nullptr) return -1;
  return ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// The screen on the keyboard's terminal while standard output goes
// elsewhere; null when that terminal cannot be set up.
std::unique_ptr<ConsoleBackend> make_keyboard_terminal_backend() {
  const int fd = open_keyboard_terminal();
  if (fd < 0) return nullptr;
  auto screen = make_terminal_backend(STDIN_FILENO, fd);
  if (!screen) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TeeBackend>(std::move(screen),
                                      make_stream_backend(STDIN_FILENO, STDOUT_FILENO), fd);
}

// ---- the console ----

struct Console {
  Screen screen;
  std::unique_ptr<ConsoleBackend> backend = std::make_unique<NullBackend>();
};

Console& console() {
  static Console c;
  return c;
}

// Text at the cursor, on the screen and to the backend.
void put(std::string_view text) {
  Console& c = console();
  int r = c.screen.row();
  int col = c.screen.col();
  c.screen.write(text);
  c.backend->text(r, col, text);
}

void new_line() {
  Console& c = console();
  c.screen.newline();
  c.backend->new_line(c.screen.row());
}

void screen_line(std::string_view item) {
  new_line();
  put(item);
  console().backend->idle(console().screen);
}

Key wait_key() {
  Console& c = console();
  c.backend->refresh(c.screen);
  return c.backend->key();
}

// Edits one field; false when the form ends there (Esc or end of input).
bool edit_field(const Get& g) {
  Screen& screen = console().screen;
  std::string shown = *g.var;
  bool accepted = true;
  for (size_t pos = 0; pos < shown.size();) {
    screen.move(g.row, g.col + static_cast<int>(pos));
    Key k = wait_key();
    if (k.kind == KeyKind::Enter) break;
    if (k.kind == KeyKind::Esc || k.kind == KeyKind::End) {
      shown = *g.var;
      accepted = false;
      break;
    }
    if (k.kind != KeyKind::Char) continue;
    shown[pos++] = k.ch;
    screen.write(std::string_view(&k.ch, 1));
  }
  screen.move(g.row, g.col);
  put(shown);
  if (accepted) *g.var = shown;
  return accepted;
}

}  // namespace

std::unique_ptr<ConsoleBackend> make_stream_backend(int in_fd, int out_fd) {
  return std::make_unique<StreamBackend>(in_fd, out_fd);
}

void console_use(std::unique_ptr<ConsoleBackend> backend) {
  Console& c = console();
  c.screen = Screen(std::max(kMinRows, backend->rows()), std::max(kMinCols, backend->cols()));
  c.backend = std::move(backend);
}

void console_start() {
  if (::isatty(STDIN_FILENO)) {
    auto terminal = ::isatty(STDOUT_FILENO) ? make_terminal_backend(STDIN_FILENO, STDOUT_FILENO)
                                            : make_keyboard_terminal_backend();
    if (terminal) {
      console_use(std::move(terminal));
      return;
    }
  }
  console_use(make_stream_backend(STDIN_FILENO, STDOUT_FILENO));
}

void console_end() {
  Console& c = console();
  c.backend->finish(c.screen);
  c.backend = std::make_unique<NullBackend>();
}

void scroll() {
  Console& c = console();
  c.screen.clear();
  c.backend->cleared();
}

void scroll(int top, int left, int bottom) { console().screen.clear_rows(top, left, bottom); }

void setpos(int row, int col) { console().screen.move(row, col); }

void devpos(int row, int col) { console().screen.move(row, col); }

void devout(std::string_view text) { put(text); }

void qout6() {
  screen_line({});
  alternate_line({});
}

void qout6(std::string_view item) {
  screen_line(item);
  alternate_line(item);
}

void qout(std::string_view line) { qout6(line); }

void qqout() {}

void __textsave() {}

void __textrest() {}

void __wait() {
  new_line();
  put(kWaitPrompt);
  wait_key();
}

int row() { return console().screen.row(); }

int col() { return console().screen.col(); }

Get _tfsget_(int row, int col, std::string& var) { return Get{row, col, &var}; }

void display(const Get& g) {
  Screen& screen = console().screen;
  screen.move(g.row, g.col);
  screen.write(*g.var);
}

void readmodal(std::vector<Get>& getlist) {
  for (const Get& g : getlist)
    if (!edit_field(g)) break;
}

std::vector<std::string> screen_rows() { return console().screen.lines(); }

}  // namespace xb
