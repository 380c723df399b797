/*
 * Gives each Phase a name in the profile and charges a RunPhase's lifetime to that phase's number.
 * The profile is reported only when TOLVARAN_PROFILE is set.
 */
#include "src/phases.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "xbase/workarea.h"

namespace tolvaran {

namespace {

// By Phase; index builds are the layer's own phase, placed here.
constexpr std::string_view kNames[] = {"preparation", "index builds", "window set-up",
                                       "counting",    "output files", "diversity"};
// The index-build name must equal the layer's own, so that both charge the same phase.
static_assert(kNames[size_t(Phase::IndexBuilds)] == xb::kIndexBuildPhase);

int number(Phase phase) { return xb::profile_phase(kNames[size_t(phase)]); }

}  // namespace

void name_phases() {
  for (std::string_view name : kNames) xb::profile_phase(name);
}

RunPhase::RunPhase(Phase phase) : timer_(number(phase)) {}

void report_phases() {
  if (std::getenv("TOLVARAN_PROFILE")) xb::report_profile(stderr);
}

}  // namespace tolvaran
