// The scoped alternate output of the window steps: what it switches on and
// off, and what it leaves when its scope ends by an error.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/alternate_output.h"
#include "support/alternate_test.h"
#include "support/fixtures.h"
#include "xbase/console.h"
#include "xbase/error.h"
#include "xbase/textout.h"

namespace {

using fixtures::read_file;
using fixtures::write_file;
using tolvaran::AlternateOutput;

using ScopedAlternate = fixtures::AlternateTest;

TEST_F(ScopedAlternate, LinesOfTheScopeOnlyReachTheFileMadeAnew) {
  write_file("out.txt", "old contents");
  xb::qout6("before");
  {
    AlternateOutput out("out.txt");
    xb::qout6("inside");
    xb::qout6();
  }
  xb::qout6("after");
  // Closed at the end of the scope: a new set on finds no file to switch.
  xb::set(xb::kSetAlternate, "on");
  xb::qout6("switched on again");
  EXPECT_EQ(read_file("out.txt"), "\ninside\n");
}

TEST_F(ScopedAlternate, FileThatCannotBeMadeIsAnErrorNamingItAndNothingIsOn) {
  xb::set(xb::kSetAlternateFile, "first");
  xb::set(xb::kSetAlternate, "on");
  std::optional<xb::RuntimeError> error;
  try {
    AlternateOutput out("no/such/dir/ipc3.vec");
  } catch (const xb::RuntimeError& e) {
    error = e;
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "file open error");
  EXPECT_EQ(error->file(), "no/such/dir/ipc3.vec");
  // The file open before was closed first, and no other file is open.
  xb::qout6("screen only");
  EXPECT_EQ(read_file("first.txt"), "");
}

TEST_F(ScopedAlternate, ScopeLeftByAnErrorLeavesTheOutputOnForTheErrorHandler) {
  try {
    AlternateOutput out("temp.txt");
    xb::qout6("written");
    throw xb::RuntimeError("write error", "elsewhere");
  } catch (const xb::RuntimeError&) {
    // The output is still on into its file, as the error handler finds it.
    xb::qout6("still on");
  }
  xb::close_alternate();
  EXPECT_EQ(read_file("temp.txt"), "\nwritten\nstill on");
}

}  // namespace
