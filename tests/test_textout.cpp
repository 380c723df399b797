/*
 * Tests the alternate text file: a file named through xb::set receives console output only while
 * the alternate switch is on. Naming a file empties it unless the append flag is passed; naming
 * blanks closes it and turns the switch off. Each qout6 or qout call writes a line feed before its
 * text, to the file and to the screen. Text written with devpos and devout never reaches the file.
 * Open and write failures raise xb::RuntimeError carrying the full file name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/alternate_test.h"
#include "support/fixtures.h"
#include "xbase/console.h"
#include "xbase/error.h"
#include "xbase/textout.h"

namespace {

using fixtures::read_file;
using fixtures::write_file;

// Each test starts with a blank screen and no alternate file, and works in
// a scratch directory.
using Alternate = fixtures::AlternateTest;

TEST_F(Alternate, LinesGetALineFeedBeforeThem) {
  xb::set(xb::kSetAlternateFile, "alt");
  xb::set(xb::kSetAlternate, "on");
  // "abc" goes to screen row 1 after the leading line feed; the argument-less call adds one more
  // line feed, which leaves the cursor on row 2.
  xb::qout6("abc");
  xb::qout6();
  // Naming an empty file closes the alternate file before read_file looks at it.
  xb::set(xb::kSetAlternateFile, "");
  xb::set(xb::kSetAlternate, "off");
  EXPECT_EQ(read_file("alt.txt"), "\nabc\n");
  auto rows = xb::screen_rows();
  EXPECT_EQ(rows[1].substr(0, 4), "abc ");
  EXPECT_EQ(xb::row(), 2);
}

// Worked trace: "a" is written as "\na", qout6("") as "\n", and "b" as "\nb", giving "\na\n\nb".
// All other output happens with no file named, with the switch off, through devout, or after
// close_alternate.
TEST_F(Alternate, OnlyLinesWhileOnReachTheFile) {
  xb::set(xb::kSetAlternate, "on");  // no file yet: changes nothing
  xb::qout6("before");
  xb::set(xb::kSetAlternateFile, "alt.log");
  xb::qout6("named, still off");
  xb::set(xb::kSetAlternate, "ON");
  xb::qout("a");
  xb::devpos(3, 3);
  xb::devout("positioned");
  xb::__wait();
  xb::set(xb::kSetAlternate, "Off");
  xb::qout6("off again");
  xb::set(xb::kSetAlternate, "oN");
  xb::qout6("");
  xb::qout6("b");
  xb::close_alternate();
  xb::qout6("closed");
  EXPECT_EQ(read_file("alt.log"), "\na\n\nb");
}

TEST_F(Alternate, NamingEmptiesOrAppends) {
  write_file("old.txt", "earlier content");
  xb::set(xb::kSetAlternateFile, "old.txt");
  xb::set(xb::kSetAlternateFile, "");
  EXPECT_EQ(read_file("old.txt"), "");

  write_file("more.txt", "x");
  // "more" becomes more.txt. The true flag keeps the existing "x", so the later line is appended
  // as "\ny".
  xb::set(xb::kSetAlternateFile, "more", true);
  xb::set(xb::kSetAlternate, "on");
  xb::qout6("y");
  xb::set(xb::kSetAlternateFile, "  ");  // blank: closed, and off
  xb::qout6("z");
  EXPECT_EQ(read_file("more.txt"), "x\ny");
}

TEST_F(Alternate, SwitchWordIsItsFirstFourCharactersInUpperCase) {
  struct {
    const char* word;
    bool writes;
  } cases[] = {{"on", true},    {"ON", true},   {"off", false}, {"OFF", false},
               {"offx", false}, {"yes", false}, {"", false},    {" on", false}};
  for (const auto& c : cases) {
    // Naming sw.txt again empties it, so each case reads only its own output.
    xb::set(xb::kSetAlternateFile, "sw.txt");
    xb::set(xb::kSetAlternate, c.word);
    xb::qout6("x");
    xb::close_alternate();
    EXPECT_EQ(read_file("sw.txt"), c.writes ? "\nx" : "") << '"' << c.word << '"';
  }
}

// ".txt" is added only when the last path part, after "/" or "\\", has no dot. A dot in a
// directory name does not count, and a trailing dot does.
TEST(TextFileName, BlanksTrimmedAndTxtAppendedWithoutExtension) {
  struct {
    const char* given;
    const char* name;
  } cases[] = {{"labels", "labels.txt"},
               {"  ipc3.vec  ", "ipc3.vec"},
               {"temp.txt", "temp.txt"},
               {"dir.d/name", "dir.d/name.txt"},
               {"dir.d\\name", "dir.d\\name.txt"},
               {"a/b.c", "a/b.c"},
               {"name.", "name."},
               {"   ", ""}};
  for (const auto& c : cases) EXPECT_EQ(xb::text_file_name(c.given), c.name) << c.given;
}

TEST_F(Alternate, FileThatCannotBeCreatedIsAnErrorWithTheFullName) {
  try {
    // The surrounding blanks are trimmed and ".txt" is added before the open is tried, so the
    // error carries "no/such/labels.txt".
    xb::set(xb::kSetAlternateFile, " no/such/labels ");
    ADD_FAILURE() << "no error";
  } catch (const xb::RuntimeError& e) {
    EXPECT_EQ(e.text(), "file open error");
    EXPECT_EQ(e.file(), "no/such/labels.txt");
  }
  // No file is open afterwards: switching on has no effect.
  xb::set(xb::kSetAlternate, "on");
  EXPECT_NO_THROW(xb::qout6("screen only"));
}

TEST_F(Alternate, FailedWriteIsAnErrorNamingTheFile) {
  // Writes through a link to /dev/full fail, so the failure shows on the write rather than on the
  // open.
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  xb::set(xb::kSetAlternateFile, "full");
  xb::set(xb::kSetAlternate, "on");
  try {
    xb::qout6("abc");
    ADD_FAILURE() << "no error";
  } catch (const xb::RuntimeError& e) {
    EXPECT_EQ(e.text(), "write error");
    EXPECT_EQ(e.file(), "full.txt");
  }
}

}  // namespace
