// Where a run's time goes: wall time charged to the phase that is running,
// each second to exactly one phase (an index build inside the counting is
// charged to the index builds, not to the counting). Reported on standard
// error at the end of the run when TOLVARAN_PROFILE is set.
#pragma once

#include <chrono>

namespace xb {

enum class Phase {
  Other,
  Preparation,
  IndexBuilds,
  WindowSetup,
  Counting,
  OutputFiles,
  Diversity,
  Count
};

class PhaseTimer {
 public:
  explicit PhaseTimer(Phase phase);
  ~PhaseTimer();
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  Phase previous_;
};

// Prints the seconds of every phase when TOLVARAN_PROFILE is set.
void report_profile();

}  // namespace xb
