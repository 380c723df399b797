// The console: a character screen of rows and columns counted from 0 at
// the top left, with a cursor, and the keyboard.
//
// Every operation works on the screen model (Screen) first; a backend then
// brings the change to a person:
//  - a real terminal when standard input is a terminal: the model is drawn
//    full-screen through terminfo, keys are read one at a time without
//    Enter (terminal.h). The screen goes to standard output when that is a
//    terminal too; else to standard input's terminal, and standard output
//    (a file, a pipe) receives the console lines as stream mode writes them;
//  - stream mode otherwise (scripts, pipes, CI): the console lines go to
//    standard output as text lines and the keys are the bytes of standard
//    input (make_stream_backend).
// Console lines also go to the alternate output when it is on (textout.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xb {

// The smallest screen: every row and column that the program uses exists.
inline constexpr int kMinRows = 25;
inline constexpr int kMinCols = 80;

// The prompt of the wait for a key.
inline constexpr std::string_view kWaitPrompt = "Press any key to continue ... ";

// The screen model: a grid of cells holding one byte each, and a cursor.
class Screen {
 public:
  explicit Screen(int rows = kMinRows, int cols = kMinCols);

  int rows() const { return static_cast<int>(cells_.size()); }
  int cols() const { return cols_; }
  int row() const { return row_; }
  int col() const { return col_; }
  const std::vector<std::string>& lines() const { return cells_; }

  // Every cell blank; the cursor stays.
  void clear();
  // Rows top to bottom blank from column left to their right end.
  void clear_rows(int top, int left, int bottom);
  // The cursor to (row, col), clamped into the grid.
  void move(int row, int col);
  // Text from the cursor on, one byte per cell; the cursor ends just after
  // it. Bytes beyond the right edge are dropped.
  void write(std::string_view text);
  // The cursor to column 0 of the next row; on the last row the screen
  // first scrolls up by one row.
  void newline();

 private:
  int cols_;
  std::vector<std::string> cells_;
  int row_ = 0;
  int col_ = 0;
};

// A key as the console reads it.
enum class KeyKind {
  End,    // no more input
  Enter,  // CR or LF
  Esc,    // a lone escape
  Char,   // a character to type
  Other,  // any other key (cursor keys and the like)
};
struct Key {
  KeyKind kind = KeyKind::End;
  char ch = 0;  // KeyKind::Char
};

// Brings the screen model to a person. The console calls the event
// functions after it has changed the model.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // The model's size that this backend wants (at least kMinRows x kMinCols).
  virtual int rows() const { return kMinRows; }
  virtual int cols() const { return kMinCols; }
  // The whole screen was cleared.
  virtual void cleared() {}
  // A new line was started; the cursor is now at column 0 of `row`.
  virtual void new_line(int /*row*/) {}
  // Text was written at (row, col). Not called while a form is edited.
  virtual void text(int /*row*/, int /*col*/, std::string_view /*text*/) {}
  // After a console line: the backend may show the screen, or wait.
  virtual void idle(const Screen& /*screen*/) {}
  // Shows everything now; called before every key wait.
  virtual void refresh(const Screen& /*screen*/) {}
  // Waits for the next key.
  virtual Key key() = 0;
  // End of the run: the screen shown, a final new line, the device restored.
  virtual void finish(const Screen& screen) { refresh(screen); }
};

// Stream mode on two file descriptors. Each new line writes "\n"; text goes
// to the current stream line, preceded by blanks up to its column; text for
// a row other than the current line's row starts a new stream line when
// the current one holds anything. Clearing the screen writes nothing; the
// end writes the final "\n". Keys are single bytes: CR and LF are Enter, 27
// is Esc, end of input is End, every other byte a character. Output is
// buffered and written before every key read and at the end.
std::unique_ptr<ConsoleBackend> make_stream_backend(int in_fd, int out_fd);

// Chooses the backend: the terminal when standard input is one (and it can
// be set up; with standard output elsewhere, the lines go there as well),
// else stream mode on standard input and output.
void console_start();
// End of the run: the screen shown, a final new line, everything flushed,
// the terminal restored (its last screen stays visible).
void console_end();
// Replaces the backend and starts a blank screen of its size (for tests
// and for console_start).
void console_use(std::unique_ptr<ConsoleBackend> backend);

// The console operations keep the platform's names, so that the program
// reads as it was written; where two do the same here, each still stands
// for its own platform behaviour:
//   scroll       clear a region of the screen (all of it without arguments)
//   setpos       move the cursor
//   devpos       move the cursor for the device output that follows
//   devout       text at the cursor, on the screen only
//   qout6        the line command `?`: a new line, then the item
//   qout         one line of a text block
//   qqout        values without a new line
//   __textsave   open a text block; __textrest closes it
//   __wait       wait for a key
//   row, col     where the cursor stands

// Clears the whole screen (the cursor stays).
void scroll();
// Clears rows top to bottom from column left to their right end.
void scroll(int top, int left, int bottom);
void setpos(int row, int col);
void devpos(int row, int col);
// Text at the cursor, on the screen only (never into the alternate file).
void devout(std::string_view text);
// A new line; with an item, the item after it. On the screen and, while it
// is on, in the alternate file.
void qout6();
void qout6(std::string_view item);
// One line of a text block: as qout6(line).
void qout(std::string_view line);
// Values without a new line; with no values it writes nothing.
void qqout();
// Open and close a text block without a file or printer target: the block's
// lines go where qout sends them, so neither changes anything.
void __textsave();
void __textrest();
// The prompt as a new line on the screen only, then one key (any key,
// end of input included, ends the wait).
void __wait();
int row();
int col();

// One field of an input form, bound to a variable; its width is the
// variable's length.
struct Get {
  int row;
  int col;
  std::string* var;
};
Get _tfsget_(int row, int col, std::string& var);
// Shows the field's value at its place at once.
void display(const Get& g);
// Runs the form, one field after the other. In a field: a typed character
// replaces the one at the cursor, and typing past the field's end ends
// its edit; Enter accepts what the field shows; Esc, or end of input,
// restores the field's value, leaves its variable unchanged and ends the
// form. Except after Esc, the variable receives what the field shows.
void readmodal(std::vector<Get>& getlist);

// The screen model's rows, for tests.
std::vector<std::string> screen_rows();

}  // namespace xb
