// The run's state: what one step of the run leaves for the steps after it.
// The run driver owns it and passes it to every step that reads or sets a
// part of it; what a single step alone uses is that step's own.
#pragma once

#include <string>
#include <vector>

#include "src/assignments.h"
#include "xbase/value.h"

namespace tolvaran {

struct Run {
  // Set by the run driver.
  xb::Value nryears;  // window width in years, the number read from the answer
  xb::Value nyear;    // first year of the current window
  std::string vyear;  // nyear as text, for the map files' names

  // Preparation: the intclass records, by record number, whose patnr names
  // no ti record. Such an assignment receives the nr of ti's end-of-file
  // record (0 or blanks), which a real patent may carry too; it belongs to
  // no patent and counts in no window.
  std::vector<bool> orphans;

  // Window set-up: the groups that pass the window test, in nr order; the
  // counting of both class levels takes them.
  std::vector<PatentGroup> window_groups;
};

}  // namespace tolvaran
