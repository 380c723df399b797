// The run's named variables: they live for the whole run and are shared by
// the main routine, its window steps and ipc_rao.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xbase/console.h"
#include "xbase/value.h"

namespace tolvaran {

// Set by the run driver.
inline xb::Value nryears;  // window width: the one-character answer, then its number
inline xb::Value endyear;  // fyear of the last ti record in year order
inline xb::Value nyear;    // first year of the current window
inline std::string vyear;  // nyear as text, for the map files' names
inline std::vector<xb::Get> getlist;

// Fractional counting.
inline xb::Value vnr;     // nr of the patent group being counted
inline uint32_t vrecno;   // record number of the group's first record (also ipc_rao's class i)
inline int n;             // divisor of the group: its number of records plus one
inline std::string vipc3, vipc4;
// The nr values of the window's patents, ascending and distinct: the only
// groups of intclass that can pass the window test.
inline std::vector<xb::Value> window_patents;

}  // namespace tolvaran
