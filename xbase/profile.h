// Where a run's time goes: wall time charged to the phase that is running,
// each second to exactly one phase (a phase timed inside another is
// charged to the inner one, not to both). The program names its phases;
// phase 0, "other", takes the time outside every timer.
#pragma once

#include <cstdio>
#include <string_view>

namespace xb {

// The most phases, "other" included.
constexpr int kMaxPhases = 16;

// The number of the phase of this name. A name not met before becomes the
// next phase, reported after those named before it: a program names its
// phases at its start, in the order it wants them reported. Beyond
// kMaxPhases names, 0.
int profile_phase(std::string_view name);

// Charges the time while it lives to one phase.
class PhaseTimer {
 public:
  explicit PhaseTimer(int phase);
  ~PhaseTimer();
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  int previous_;
};

// Writes the seconds of every phase to out, one line each in phase order:
// "profile: " and the name, padded to 13 columns, then the seconds.
void report_profile(std::FILE* out);

}  // namespace xb
