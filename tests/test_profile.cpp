// The phase profile: phases reported in the order they were first named,
// each second charged to the innermost running phase.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "xbase/profile.h"

namespace {

using namespace std::chrono_literals;

// One parsed report line: the phase name with its padding blanks cut off, and its seconds.
struct Line {
  std::string name;
  double seconds;
};

// The report goes to a temporary file that is rewound and read back line by line; each line must
// be "profile: ", a name padded to 13 characters, blanks, then seconds with exactly three
// decimals.
std::vector<Line> report() {
  std::FILE* f = std::tmpfile();
  xb::report_profile(f);
  std::rewind(f);
  std::vector<Line> lines;
  char buf[128];
  const std::regex form(R"(profile: (.{13}) +(\d+\.\d{3}) s\n)");
  while (std::fgets(buf, sizeof buf, f)) {
    std::cmatch m;
    EXPECT_TRUE(std::regex_match(buf, m, form)) << buf;
    std::string name = m[1].str();
    // A name of blanks only gives npos, and npos + 1 wraps to 0, so the whole name is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    lines.push_back({name, std::stod(m[2].str())});
  }
  std::fclose(f);
  return lines;
}

// Naming a phase again returns its first id, and "other" already holds id 0, so it is reported
// first, before the two phases named here.
TEST(Profile, PhasesInNamingOrderWithTheInnerPhaseCharged) {
  const int outer = xb::profile_phase("window set-up");
  const int inner = xb::profile_phase("index builds");
  EXPECT_EQ(xb::profile_phase("window set-up"), outer);
  EXPECT_EQ(xb::profile_phase("other"), 0);
  {
    xb::PhaseTimer a(outer);
    std::this_thread::sleep_for(20ms);
    // While b runs, the time goes to the inner phase only; at the closing brace b ends first, then
    // a.
    xb::PhaseTimer b(inner);
    std::this_thread::sleep_for(150ms);
  }
  const std::vector<Line> lines = report();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "other");
  EXPECT_EQ(lines[1].name, "window set-up");
  EXPECT_EQ(lines[2].name, "index builds");
  EXPECT_GE(lines[1].seconds, 0.020);
  // The outer phase got about 20 ms; 170 ms or more would mean the inner 150 ms was charged to it
  // too.
  EXPECT_LT(lines[1].seconds, 0.150);  // not the inner phase's time as well
  EXPECT_GE(lines[2].seconds, 0.150);
}

}  // namespace
