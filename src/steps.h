// The steps of one year window, called by the run driver in this order:
// window_setup, then for level 3 and level 4 count_level, map_file and
// vertex_class_files, and ipc_rao when both cosine tables exist.
#pragma once

namespace tolvaran {

// Restricts ti to the window, reopens intclass related to it on nr, and
// makes vos.dbf afresh from ipc.dbf with every weight 0. False when
// ipc.dbf is missing: the message has been shown and the run must end.
bool window_setup();

// Filters vos.dbf (the current area) to the classes of one level: codes of
// exactly `level` (3 or 4) characters without trailing blanks.
void set_level_filter(int level);

// Fractional counting and weight transform of level 3 or 4 in vos.dbf.
void count_level(int level);

// labels.txt (level 3 only) and the level's map file vos3/vos4 + year.
void map_file(int level);

// ipc3.vec/ipc4.vec and ipc3.cls/ipc4.cls; zeroes weights below 0.051.
void vertex_class_files(int level);

// Appends the window's Rao-Stirling diversity of both levels to rao.dbf.
void ipc_rao();

// The same closing as at the end of the run: every table and the
// alternate output closed.
void close_everything();

}  // namespace tolvaran
