// The run's named variables: they live for the whole run and are shared by
// the main routine, its window steps and ipc_rao.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/assignments.h"
#include "xbase/console.h"
#include "xbase/value.h"

namespace tolvaran {

// Set by the run driver.
inline xb::Value nryears;  // window width: the one-character answer, then its number
inline xb::Value endyear;  // fyear of the last ti record in year order
inline xb::Value nyear;    // first year of the current window
inline std::string vyear;  // nyear as text, for the map files' names
inline std::vector<xb::Get> getlist;

// Preparation: the intclass records, by record number, whose patnr names
// no ti record. Such an assignment receives the nr of ti's end-of-file
// record (0 or blanks), which a real patent may carry too; it belongs to
// no patent and counts in no window.
inline std::vector<bool> orphans;

// Fractional counting.
inline int n;  // divisor of the group: its number of assignments plus one
inline std::string vipc3, vipc4;
// The groups that pass the window test, in nr order: the same for both
// class levels.
inline std::vector<PatentGroup> window_groups;

}  // namespace tolvaran
