// Drives the console on a real terminal: tmux runs this test program in a
// pseudo-terminal, in a child mode that shows the one-field form, and the
// test types keys into it without Enter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tmux.h"
#include "xbase/console.h"

namespace {

using fixtures::eventually;
using fixtures::Tmux;

constexpr const char* kAnswerVar = "TOLVARAN_PTY_ANSWER";
constexpr const char* kQuestion = "How many years included in the moving interval?";

// The child: the question with its field, the answer written to the file
// that kAnswerVar names, a line with the answer, the wait, the end.
int run_child(const char* answer_file) {
  xb::console_start();
  xb::scroll();
  xb::setpos(0, 0);
  xb::qout("console on a terminal");
  xb::devpos(15, 1);
  xb::devout(kQuestion);
  std::string answer = "1";
  std::vector<xb::Get> getlist{xb::_tfsget_(xb::row(), xb::col() + 1, answer)};
  xb::display(getlist.back());
  xb::readmodal(getlist);
  fixtures::write_file(answer_file, answer);
  xb::qout6("answer " + answer);
  xb::__wait();
  xb::console_end();
  return 0;
}

// Runs before the tests: in child mode the program is the child only.
const bool child_mode = [] {
  if (const char* file = std::getenv(kAnswerVar)) std::exit(run_child(file));
  return false;
}();

std::string self_path() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return path;
}

TEST(Pty, KeysWithoutEnterAndTheLastScreenStays) {
  (void)child_mode;
  if (!fixtures::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  struct {
    const char* keys;  // as tmux send-keys names them
    const char* answer;
  } cases[] = {{"3", "3"}, {"Escape", "1"}, {"Enter", "1"}, {"Up 5", "5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    fixtures::ScratchDir dir;
    const std::string answer_file = dir.path() + "/answer";
    Tmux tmux;
    ASSERT_EQ(tmux.start("env " + std::string(kAnswerVar) + "=" + answer_file + " " + self_path()),
              0);
    ASSERT_TRUE(eventually([&] { return tmux.shows("interval? 1"); })) << tmux.screen();

    tmux.run("send-keys -t main " + std::string(c.keys));
    ASSERT_TRUE(eventually([&] { return fixtures::read_file(answer_file) != ""; }))
        << "the key was not taken:\n"
        << tmux.screen();
    EXPECT_EQ(fixtures::read_file(answer_file), c.answer);
    ASSERT_TRUE(eventually([&] { return tmux.shows("Press any key to continue ..."); }))
        << tmux.screen();

    tmux.run("send-keys -t main x");
    EXPECT_TRUE(eventually([&] { return tmux.ended(); }));
    // The program has ended; its last screen is still there.
    const std::string last = tmux.screen();
    EXPECT_NE(last.find(std::string(kQuestion) + " " + c.answer), std::string::npos) << last;
    EXPECT_NE(last.find("answer " + std::string(c.answer)), std::string::npos) << last;
  }
}

}  // namespace
