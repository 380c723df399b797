// The fixture of the alternate-output tests: a console that shows nothing
// (the screen model is read directly), no alternate file at the start or
// after the test, and a scratch directory to work in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/fixtures.h"
#include "xbase/console.h"
#include "xbase/textout.h"

namespace fixtures {

class AlternateTest : public ::testing::Test {
 protected:
  void SetUp() override { xb::console_use(std::make_unique<Silent>()); }
  void TearDown() override { xb::close_alternate(); }

 private:
  struct Silent : xb::ConsoleBackend {
    xb::Key key() override { return {}; }
  };
  ScratchDir dir_;
};

}  // namespace fixtures
