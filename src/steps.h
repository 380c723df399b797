// The steps of one year window, called by the run driver in this order:
// window_setup, then for level 3 and level 4 count_level, map_file and
// vertex_class_files, and ipc_rao when both cosine tables exist.
#pragma once

#include "src/run.h"

namespace tolvaran {

// Restricts ti to the window of run.nyear and run.nryears, reopens
// intclass related to it on nr, finds run.window_groups, and makes vos.dbf
// afresh from ipc.dbf with every weight 0. False when ipc.dbf is missing:
// the message has been shown and the run must end.
bool window_setup(Run& run);

// Filters vos.dbf (the current area) to the classes of one level: codes of
// exactly `level` (3 or 4) characters without trailing blanks.
void set_level_filter(int level);

// Fractional counting and weight transform of level 3 or 4 in vos.dbf.
// The groups counted are run.window_groups.
void count_level(const Run& run, int level);

// labels.txt (level 3 only) and the level's map file vos3/vos4 + run.vyear.
void map_file(const Run& run, int level);

// ipc3.vec/ipc4.vec and ipc3.cls/ipc4.cls; zeroes weights below 0.051.
void vertex_class_files(int level);

// Appends the window's Rao-Stirling diversity of both levels to rao.dbf,
// in the row of run.nyear.
void ipc_rao(const Run& run);

// The same closing as at the end of the run: every table and the
// alternate output closed.
void close_everything();

}  // namespace tolvaran
