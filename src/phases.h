// The phases of a run that its profile reports: on standard error at the
// end of the run when TOLVARAN_PROFILE is set, the seconds of each, after
// the time outside every phase ("other").
#pragma once

#include "xbase/profile.h"

namespace tolvaran {

// In the order reported.
enum class Phase { Preparation, IndexBuilds, WindowSetup, Counting, OutputFiles, Diversity };

// Names the phases to the profile, in the order reported; at the start of
// the run, before any phase is timed.
void name_phases();

// Charges the time while it lives to one phase of the run.
class RunPhase {
 public:
  explicit RunPhase(Phase phase);

 private:
  xb::PhaseTimer timer_;
};

// The profile, when TOLVARAN_PROFILE is set.
void report_phases();

}  // namespace tolvaran
