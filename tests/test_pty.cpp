// Drives the console on a real terminal: tmux runs this test program in a
// pseudo-terminal, in a child mode that shows the one-field form, and the
// test types keys into it without Enter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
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

// The words of `stty -a`.
std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::string word;
  for (char ch : text + " ") {
    if (ch == ' ' || ch == '\n' || ch == ';') {
      if (!word.empty()) out.insert(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  return out;
}

// The program, interrupted by Ctrl-C while it waits for a key, gives the
// terminal back in the modes it found: lines edited and keys echoed. A
// shell that outlives the interrupt then shows the modes with stty.
TEST(Pty, InterruptGivesTheTerminalItsModesBack) {
  if (!fixtures::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  fixtures::ScratchDir dir;
  fixtures::write_file("run.sh", std::string("trap : INT\n") + TOLVARAN_EXE +
                                     "\nstty -a >modes.part && mv modes.part modes\n");
  Tmux tmux;
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 25 -s main -c " + dir.path() + " 'sh run.sh'"), 0);
  ASSERT_TRUE(eventually([&] { return tmux.shows("interval? 1"); })) << tmux.screen();

  tmux.run("send-keys -t main C-c");
  ASSERT_TRUE(eventually([] { return fixtures::exists("modes"); })) << tmux.screen();
  const std::string stty = fixtures::read_file("modes");
  const std::set<std::string> modes = words(stty);
  for (const std::string mode : {"icanon", "echo"})
    EXPECT_TRUE(modes.count(mode) && !modes.count("-" + mode)) << mode << " is off:\n" << stty;
}

}  // namespace
