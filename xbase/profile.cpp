#include "xbase/profile.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace xb {

namespace {

using Clock = std::chrono::steady_clock;

struct Profile {
  std::array<double, size_t(Phase::Count)> seconds{};
  Phase current = Phase::Other;
  Clock::time_point since = Clock::now();

  // Charges the time since the last switch to the running phase.
  void charge() {
    const Clock::time_point now = Clock::now();
    seconds[size_t(current)] += std::chrono::duration<double>(now - since).count();
    since = now;
  }
};

Profile& profile() {
  static Profile p;
  return p;
}

constexpr const char* kNames[] = {"other",    "preparation",  "index builds", "window set-up",
                                  "counting", "output files", "diversity"};

}  // namespace

PhaseTimer::PhaseTimer(Phase phase) : previous_(profile().current) {
  profile().charge();
  profile().current = phase;
}

PhaseTimer::~PhaseTimer() {
  profile().charge();
  profile().current = previous_;
}

void report_profile() {
  if (!std::getenv("TOLVARAN_PROFILE")) return;
  profile().charge();
  for (size_t i = 0; i < size_t(Phase::Count); ++i)
    std::fprintf(stderr, "profile: %-13s %8.3f s\n", kNames[i], profile().seconds[i]);
}

}  // namespace xb
