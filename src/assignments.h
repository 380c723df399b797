// intclass's assignments as the window steps count them, in intclass's
// order on nr: the class code of each, the patent groups, and for each
// group the ti records that a seek of its nr finds in ti's order on nr.
//
// Neither table is written after the preparation, so every window builds
// the same two orders (the table layer shares one sorted copy of each), and
// all of this is made once for them, not in every window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/order.h"
#include "xbase/workarea.h"

namespace tolvaran {

// The code number of an orphan assignment: its patnr names no patent, so it
// belongs to no group's patent and counts in no window.
inline constexpr uint32_t kOrphan = UINT32_MAX;

// A patent group: the records of intclass, consecutive in nr order, whose
// nr values are exactly equal.
struct PatentGroup {
  uint32_t first, end;  // positions of its records in intclass's nr order
  int n;                // divisor: its number of assignments (orphans aside) plus one
  // Positions in ti's nr order of the records whose key a seek of the
  // group's nr matches; the window filter then decides which of them the
  // seek may stand on.
  uint32_t patents, patents_end;
};

struct Assignments {
  // By position in intclass's nr order: the number of the assignment's
  // class code in `codes`, or kOrphan.
  std::vector<uint32_t> code;
  // The distinct class codes: the first four characters of ipc (all of a
  // narrower field).
  std::vector<std::string> codes;
  // Every patent group, in nr order.
  std::vector<PatentGroup> groups;
  // fyear of ti's records, by position in ti's nr order.
  std::vector<double> years;
  // Every group with the year of each patent that a seek of its nr
  // matches, by year and then in nr order: the groups that can pass a
  // window's test are those met at the window's years.
  struct YearGroup {
    double year;
    uint32_t group;  // its place in `groups`
  };
  std::vector<YearGroup> by_year;
  // The orders they were made for.
  std::shared_ptr<const xb::SortedEntries> intclass_order, ti_order;
};

// The assignments for the current orders of intclass (work area 1) and ti
// (work area 4), both on nr; made anew when either order is another than
// the one they were made for. `orphans` marks the orphan records of
// intclass by record number.
const Assignments& assignments(const std::vector<bool>& orphans);

// The entries of an order that a seek of `key` matches, [first, end): from
// the first match on while the keys match. Empty when none matches or the
// key is of the other kind.
struct Matches {
  size_t first = 0, end = 0;
};
Matches matching_entries(const xb::Order& o, const xb::Value& key);

// Field `name` of the record at position p of the area's controlling order.
xb::Value field_at(const xb::WorkArea& a, std::string_view name, size_t p);
// The same for field number f, into `out`.
void read_at(const xb::WorkArea& a, int f, size_t p, xb::Value& out);

}  // namespace tolvaran
