#include "xbase/profile.h"

#include <array>
#include <chrono>
#include <string>

namespace xb {

namespace {

using Clock = std::chrono::steady_clock;

struct Profile {
  std::array<std::string, kMaxPhases> names{"other"};
  int named = 1;
  std::array<double, kMaxPhases> seconds{};
  int current = 0;
  // The clock starts at the first timer (naming phases does not start it).
  bool started = false;
  Clock::time_point since{};

  // Charges the time since the last switch to the running phase.
  void charge() {
    const Clock::time_point now = Clock::now();
    if (started) seconds[size_t(current)] += std::chrono::duration<double>(now - since).count();
    started = true;
    since = now;
  }
};

Profile& profile() {
  static Profile p;
  return p;
}

}  // namespace

int profile_phase(std::string_view name) {
  Profile& p = profile();
  for (int i = 0; i < p.named; ++i)
    if (p.names[size_t(i)] == name) return i;
  if (p.named == kMaxPhases) return 0;
  p.names[size_t(p.named)] = name;
  return p.named++;
}

PhaseTimer::PhaseTimer(int phase) : previous_(profile().current) {
  profile().charge();
  profile().current = phase >= 0 && phase < profile().named ? phase : 0;
}

PhaseTimer::~PhaseTimer() {
  profile().charge();
  profile().current = previous_;
}

void report_profile(std::FILE* out) {
  Profile& p = profile();
  p.charge();
  for (int i = 0; i < p.named; ++i)
    std::fprintf(out, "profile: %-13s %8.3f s\n", p.names[size_t(i)].c_str(), p.seconds[size_t(i)]);
}

}  // namespace xb
