/*
 * Tests the console layer in three ways: a Screen model's cursor, clipping, clearing and
 * scrolling; the xb console operations driven by a scripted key backend, where the fixture counts
 * every key read; and a stream backend that reads input from one descriptor and writes output to
 * another. Form tests bind a std::string to a Get with _tfsget_, draw it with display and edit it
 * with readmodal. They then check the variable, the screen cells under the field and how many keys
 * were read. Each fixture test starts with an empty key script, so any read gets a default Key.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbase/console.h"
#include "xbase/value.h"

namespace {

using xb::Key;
using xb::KeyKind;

// ---- the screen model ----

// "L" and the number (built by appending, which keeps g++ 12 from a false
// -Wrestrict warning on "L" + text).
std::string line_text(int i) {
  std::string text = "L";
  text += std::to_string(i);
  return text;
}

// Every row comes back padded to the 10-column width. The fifth and sixth newlines each scroll the
// screen by one row instead of moving the cursor down.
TEST(Screen, LinesMoveDownAndScrollOnTheLastRow) {
  xb::Screen s(5, 10);
  s.write("top");
  for (int i = 1; i <= 6; ++i) {
    s.newline();
    s.write(line_text(i));
  }
  // Six new lines on five rows: two scrolled off, "top" and "L1" lost.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"L2        ", "L3        ", "L4        ",
                                                 "L5        ", "L6        "}));
  // The cursor stays on the last row, just after the two characters of "L6".
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.col(), 2);
}

// A row holds 6 cells, so writing "abcdef" from column 4 keeps only "ab". The column then stands
// at 6, one past the last cell, and a column of 99 clamps to that same 6. Rows clamp into 0 to 2.
TEST(Screen, PositionsClampAndTextStopsAtTheRightEdge) {
  xb::Screen s(3, 6);
  s.move(1, 4);
  s.write("abcdef");
  EXPECT_EQ(s.lines()[1], "    ab");
  EXPECT_EQ(s.col(), 6);
  s.move(-2, 99);
  EXPECT_EQ(s.row(), 0);
  EXPECT_EQ(s.col(), 6);
  s.move(9, 0);
  EXPECT_EQ(s.row(), 2);
}

TEST(Screen, ClearingRowsAndTheWholeScreen) {
  xb::Screen s(3, 6);
  for (int r = 0; r < 3; ++r) {
    s.move(r, 0);
    s.write("xxxxxx");
  }
  // With these arguments only row 1 is blanked, from column 2 on. Rows 0 and 2 keep their text, as
  // the expected lines show.
  s.clear_rows(1, 2, 1);
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"xxxxxx", "xx    ", "xxxxxx"}));
  EXPECT_EQ(s.row(), 2);  // the cursor stays
  s.clear();
  EXPECT_EQ(s.lines(), (std::vector<std::string>(3, "      ")));
}

// ---- the console operations, with keys from a script ----

class Scripted : public xb::ConsoleBackend {
 public:
  // key() counts every call through reads_, including calls after the script has run out. Those
  // calls return a default Key, which stands for end of input. The counter lives in the fixture,
  // which outlives each backend it installs.
  explicit Scripted(std::deque<Key> keys, int* reads) : keys_(std::move(keys)), reads_(reads) {}
  Key key() override {
    ++*reads_;
    if (keys_.empty()) return {};
    Key k = keys_.front();
    keys_.pop_front();
    return k;
  }

 private:
  std::deque<Key> keys_;
  int* reads_;
};

Key ch(char c) { return {KeyKind::Char, c}; }

class Console : public ::testing::Test {
 protected:
  // Installs a fresh script. The read counter is not reset here, so a test that uses several
  // scripts must reset reads_ itself.
  void use_keys(std::deque<Key> keys) {
    xb::console_use(std::make_unique<Scripted>(std::move(keys), &reads_));
  }
  void SetUp() override { use_keys({}); }
  // Reads n cells of a screen row starting at col; substr stops early at the row's end.
  static std::string at(int row, int col, size_t n) {
    return xb::screen_rows()[static_cast<size_t>(row)].substr(static_cast<size_t>(col), n);
  }
  int reads_ = 0;
};

TEST_F(Console, StartUpTextThenTheQuestion) {
  xb::scroll();
  xb::setpos(0, 0);
  xb::__textsave();
  xb::qqout();
  // Each qout starts a new line before its text, so item k of these nine lands on row k. "first"
  // goes to row 2 and "last" to row 8, and the cursor ends at row 9, column 0.
  for (const char* line : {"", "first", "", "", "", "", "", "last", ""}) xb::qout(line);
  xb::__textrest();
  EXPECT_EQ(xb::row(), 9);
  EXPECT_EQ(xb::col(), 0);
  EXPECT_EQ(at(2, 0, 6), "first ");
  EXPECT_EQ(at(8, 0, 5), "last ");

  xb::devpos(15, 1);
  xb::devout("How many years included in the moving interval?");
  // The 47-character question starts at column 1, so the cursor stops at column 48.
  EXPECT_EQ(xb::col(), 48);
  std::string nryears = "1";
  // The field goes one column past the question, at column 49, and is as wide as its one-character
  // variable.
  std::vector<xb::Get> getlist{xb::_tfsget_(xb::row(), xb::col() + 1, nryears)};
  xb::display(getlist.back());
  // Column 47 holds the '?', 48 the gap, 49 the default and 50 is blank. Drawing the field reads
  // no key.
  EXPECT_EQ(at(15, 47, 4), "? 1 ");
  EXPECT_EQ(reads_, 0);
}

// The field is one cell wide, so a typed character fills it and ends the edit: in the first case
// the '9' is never read. End of input counts as one read and keeps the default. A key of kind
// Other costs a read without changing anything.
TEST_F(Console, FormKeys) {
  struct {
    const char* what;
    std::deque<Key> keys;
    const char* value;
    int reads;
  } cases[] = {
      {"a typed digit ends the edit without Enter", {ch('3'), ch('9')}, "3", 1},
      {"a typed blank is taken like any character", {ch(' ')}, " ", 1},
      {"Enter accepts the default", {{KeyKind::Enter}}, "1", 1},
      {"Esc keeps the default", {{KeyKind::Esc}}, "1", 1},
      {"end of input keeps the default", {}, "1", 1},
      {"other keys are passed over", {{KeyKind::Other}, ch('7')}, "7", 2},
  };
  for (auto& c : cases) {
    use_keys(c.keys);
    std::string var = "1";
    std::vector<xb::Get> getlist{xb::_tfsget_(15, 49, var)};
    xb::display(getlist.back());
    xb::readmodal(getlist);
    EXPECT_EQ(var, c.value) << c.what;
    EXPECT_EQ(at(15, 49, 1), c.value) << c.what;
    EXPECT_EQ(reads_, c.reads) << c.what;
    reads_ = 0;
  }
}

// 'x' overwrites the first cell of "abc". Esc then restores both the variable and the four screen
// cells and ends the whole form. The second Get is never edited and the 'y' is never read.
TEST_F(Console, EscRestoresAWiderFieldAndEndsTheForm) {
  use_keys({ch('x'), {KeyKind::Esc}, ch('y')});
  std::string first = "abc", second = "de";
  std::vector<xb::Get> getlist{xb::_tfsget_(3, 0, first), xb::_tfsget_(4, 0, second)};
  xb::readmodal(getlist);
  EXPECT_EQ(first, "abc");
  EXPECT_EQ(at(3, 0, 4), "abc ");
  EXPECT_EQ(second, "de");
  EXPECT_EQ(reads_, 2);
}

// Enter keeps the typed 'x' in place of the first character and moves to the next Get. There 'p'
// and 'q' fill both cells of the two-wide field, which ends the form.
TEST_F(Console, EnterKeepsWhatWasTypedAndMovesOn) {
  use_keys({ch('x'), {KeyKind::Enter}, ch('p'), ch('q')});
  std::string first = "abc", second = "de";
  std::vector<xb::Get> getlist{xb::_tfsget_(3, 0, first), xb::_tfsget_(4, 0, second)};
  xb::readmodal(getlist);
  EXPECT_EQ(first, "xbc");
  EXPECT_EQ(second, "pq");
}

// The message for a missing ipc.dbf: clear, the text at row 12, column 3,
// row 22 cleared from column 3, the wait.
void missing_ipc_message() {
  xb::scroll();
  xb::setpos(0, 0);
  xb::devpos(12, 3);
  xb::devout("The file ipc.dbf is missing.");
  xb::scroll(22, 3, 22);
  xb::setpos(22, 3);
  xb::__wait();
}

TEST_F(Console, MissingIpcMessageThenWaitOnRow23) {
  use_keys({ch('a'), ch('b')});
  // Forty lines fill and scroll the screen, but the scroll() in the message clears it all. Only
  // the message row and the prompt row differ from blanks.
  for (int i = 0; i < 40; ++i) xb::qout6("window line " + std::to_string(i));
  missing_ipc_message();

  auto rows = xb::screen_rows();
  ASSERT_EQ(rows.size(), 25u);
  for (int r = 0; r < 25; ++r) {
    std::string want(80, ' ');
    if (r == 12) want.replace(3, 28, "The file ipc.dbf is missing.");
    // The wait prompt is written from column 0 of the row after the cursor, which the message left
    // at row 22, column 3.
    if (r == 23) want.replace(0, 30, "Press any key to continue ... ");
    EXPECT_EQ(rows[static_cast<size_t>(r)], want) << "row " << r;
  }
  EXPECT_EQ(xb::row(), 23);
  EXPECT_EQ(xb::col(), 30);
  EXPECT_EQ(reads_, 1);  // one key: the 'b' is left
}

// "keep this" fills columns 0 to 8, so clearing row 22 from column 9 keeps it whole.
TEST_F(Console, ClearingTheRestOfARowKeepsItsStart) {
  xb::devpos(22, 0);
  xb::devout("keep this and lose that");
  xb::scroll(22, 9, 22);
  xb::setpos(22, 9);
  EXPECT_EQ(at(22, 0, 12), "keep this   ");
  EXPECT_EQ(xb::col(), 9);
}

TEST_F(Console, ManyLinesScrollTheWholeScreen) {
  for (int i = 0; i < 30; ++i) xb::qout6(line_text(i));
  // Line i went to row i + 1 until the last row; five more scrolled.
  for (int r = 0; r < 25; ++r) EXPECT_EQ(xb::trim(xb::screen_rows()[r]), line_text(r + 5));
  EXPECT_EQ(xb::row(), 24);
}

// ---- stream mode ----

// Runs `steps` on a stream console reading `input`; returns what it wrote.
template <class Steps>
std::string streamed(const std::string& input, Steps steps) {
  fixtures::ScratchDir dir;
  fixtures::write_file("in", input);
  int in = ::open("in", O_RDONLY);
  int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The backend takes both descriptors. console_end runs while they are still open, and the output
  // file is read only after both are closed.
  xb::console_use(xb::make_stream_backend(in, out));
  steps();
  xb::console_end();
  ::close(in);
  ::close(out);
  return fixtures::read_file("out");
}

void question_and_one_window() {
  xb::scroll();
  xb::setpos(0, 0);
  xb::qout("");
  xb::qout("text");
  xb::devpos(15, 1);
  xb::devout("Q?");
  std::string var = "1";
  std::vector<xb::Get> getlist{xb::_tfsget_(xb::row(), xb::col() + 1, var)};
  xb::display(getlist.back());
  xb::readmodal(getlist);
  xb::qout6("width " + var);
}

TEST(StreamConsole, TheAnswerIsTheFirstByteOfInput) {
  struct {
    const char* input;
    const char* answer;
  } cases[] = {{"3", "3"},    {"3\n", "3"}, {"\r", "1"}, {"\n", "1"},
               {"\x1b", "1"}, {"", "1"},    {"a", "a"},  {" ", " "}};
  for (const auto& c : cases) {
    // The empty qout gives the first newline. devpos to column 1 gives a newline and one space.
    // The answer follows the blank after "Q?", and every stream test ends with a final newline
    // after its last line.
    std::string want = std::string("\n\ntext\n Q? ") + c.answer + "\nwidth " + c.answer + "\n";
    // Only the first byte counts: "3\n" answers 3. CR, LF, Esc and empty input keep the default
    // "1", while a letter or a blank is taken as typed.
    EXPECT_EQ(streamed(c.input, question_and_one_window), want) << '"' << c.input << '"';
  }
}

TEST(StreamConsole, MissingIpcMessageAndWait) {
  // Positioning to row 12, column 3 writes a newline and three blanks. Clearing the row and
  // setting the position write nothing to the stream.
  std::string out = streamed("xy", [] {
    xb::qout6("2001");
    missing_ipc_message();
    xb::__wait();  // reads the second byte
    xb::__wait();  // end of input ends it
  });
  const std::string prompt = "\nPress any key to continue ... ";
  // The three prompts come from three waits: the message's own wait reads 'x', the next reads 'y',
  // and the last meets end of input, still prints its prompt and returns.
  EXPECT_EQ(out, "\n2001\n   The file ipc.dbf is missing." + prompt + prompt + prompt + "\n");
}

// Each qout6 writes a newline and then its text. The whole output must match exactly, so no line
// may be lost, doubled or reordered.
TEST(StreamConsole, ThousandsOfLinesArriveWholeAndInOrder) {
  std::string want;
  for (int i = 0; i < 20000; ++i) want += "\nline " + std::to_string(i);
  std::string out = streamed("", [] {
    for (int i = 0; i < 20000; ++i) xb::qout6("line " + std::to_string(i));
  });
  EXPECT_EQ(out, want + "\n");
}

}  // namespace
