// The steps of one year window: set-up, fractional counting and weight
// transform, map files, vertex-weight and class-identifier files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/class_sums.h"
#include "src/run_vars.h"
#include "src/steps.h"
#include "xbase/console.h"
#include "xbase/error.h"
#include "xbase/export.h"
#include "xbase/lowfile.h"
#include "xbase/textout.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

constexpr const char* kMapHeader = "id,label,x,y,normalized weight,cluster";

Value num(double x) { return Value::number(x); }

// The window condition on a ti record: its year lies in the window.
// (fyear, nyear and nryears are numbers: the tables were checked before
// the run, so the comparison is made on their values directly.)
bool in_window_years() {
  const double fyear = fld("fyear").num;
  return fyear >= nyear.num && fyear <= nyear.num + (nryears.num - 1);
}

bool value_less(const xb::Value& a, const xb::Value& b) {
  return a.is_num() ? a.num < b.num : a.str < b.str;
}

// Gathers the nr values of the window's patents. ti stands, without a
// filter, on the first record of the window's first year in year order, so
// the window's records are the ones from here on while their year lies in
// the window. Sorted and made distinct in the order of an index on nr.
void collect_window_patents() {
  std::vector<Value> found;
  while (!eof() && in_window_years()) {
    found.push_back(fld("nr"));
    dbskip(1);
  }
  // Sorted by their places (values are too large to move about), then
  // taken in that order without repeats.
  std::vector<uint32_t> place(found.size());
  std::iota(place.begin(), place.end(), 0);
  std::sort(place.begin(), place.end(),
            [&](uint32_t a, uint32_t b) { return value_less(found[a], found[b]); });
  window_patents.clear();
  for (uint32_t p : place)
    if (window_patents.empty() || !exact_equal(window_patents.back(), found[p]))
      window_patents.push_back(std::move(found[p]));
}

// The message for a missing ipc.dbf, then the same closing as at the end.
void ipc_missing() {
  scroll();
  setpos(0, 0);
  devpos(12, 3);
  devout("The file ipc.dbf is missing.");
  scroll(22, 3, 22);
  setpos(22, 3);
  __wait();
  close_everything();
}

// An assignment counts in the window when the relation found its patent
// among the window's ti records: ti is not on its end-of-file record and
// the two nr values are equal. (Testing equality alone would let every
// assignment whose patent has no ti record, and so carries the blank nr,
// match the end-of-file record's blank nr in every window.)
bool in_window() { return !area(4).at_eof() && exact_equal(fld(alias("d"), "nr"), fld("nr")); }

// What the counting reads of every assignment, by its position in
// intclass's nr order: its class code (the first four characters, all of a
// narrower field) as the number of one of the distinct codes, or kOrphan.
// intclass is not written after the preparation, so every window builds
// the same order (the table layer shares one sorted copy of it), and this
// is made once for that order.
constexpr uint32_t kOrphan = UINT32_MAX;
struct AssignmentCodes {
  std::shared_ptr<const SortedEntries> order;  // the order it was made for
  std::vector<uint32_t> code;                  // by position in the order
  std::vector<std::string> codes;              // the distinct codes, by their number
};

void make_assignment_codes(AssignmentCodes& a, const DbfTable& t, const Order& o) {
  const FieldDesc& ipc = t.fields()[size_t(t.field_index("ipc"))];
  const size_t width = std::min<size_t>(size_t(ipc.width), 4);
  std::unordered_map<uint32_t, uint32_t> number;
  std::vector<uint32_t> by_record(size_t(t.reccount()) + 1, kOrphan);
  a.codes.clear();
  for (uint32_t r = 1; r <= t.reccount(); ++r) {
    if (r < orphans.size() && orphans[r]) continue;
    const char* p = t.record(r) + ipc.offset;
    const auto [it, added] =
        number.try_emplace(uint32_t(load_bytes(p, width)), uint32_t(a.codes.size()));
    if (added) a.codes.emplace_back(p, width);
    by_record[r] = it->second;
  }
  a.code.resize(o.recs().size());
  for (size_t p = 0; p < o.recs().size(); ++p) a.code[p] = by_record[o.recs()[p]];
  a.order = o.entries;
}

// The codes for intclass's current order (work area 1).
const AssignmentCodes& assignment_codes() {
  static AssignmentCodes codes;
  const WorkArea& intclass = area(1);
  if (codes.order != intclass.controlling()->entries)
    make_assignment_codes(codes, *intclass.table, *intclass.controlling());
  return codes;
}

// The group that starts at position `first` of intclass's nr order, where
// intclass stands: its records up to the first whose nr differs.
PatentGroup group_at(size_t first, const AssignmentCodes& a) {
  const WorkArea& intclass = current();
  const Order& order = *intclass.controlling();
  const DbfTable& t = *intclass.table;
  const int nr = t.field_index("nr");
  vnr = fld("nr");
  vrecno = recno();
  n = 1;
  size_t p = first;
  for (Value v; p < order.recs().size(); ++p) {
    if (!order.read(t, nr, p, v)) t.get(order.recs()[p], nr, v);
    if (!exact_equal(v, vnr)) break;
    if (a.code[p] != kOrphan) ++n;
  }
  return {first, p, n};
}

// The classes of a level in vos.dbf (work area 2, filtered to the level
// and ordered by ipc) as the assignments' codes find them: the class that a
// seek of the code's first `level` characters finds, or none. Each code is
// sought once; the class's sums are kept in `sums`.
class LevelClasses {
 public:
  LevelClasses(int level, std::string& vipc, const AssignmentCodes& codes)
      : sums(*area(2).table),
        level_(size_t(level)),
        vipc_(vipc),
        codes_(codes),
        place_(codes.codes.size(), kUnsought) {}

  // The place in `sums` of the class of code number `code`; -1: none.
  int of(uint32_t code) {
    int& p = place_[code];
    if (p == kUnsought) p = find(code);
    return p;
  }

  ClassSums sums;

 private:
  static constexpr int kUnsought = -2;
  int find(uint32_t code) {
    vipc_ = codes_.codes[code].substr(0, level_);
    dbselectar("2");
    const int p = dbseek(Value::chr(vipc_)) ? sums.place(recno()) : -1;
    dbselectar("1");
    return p;
  }

  size_t level_;
  std::string& vipc_;
  const AssignmentCodes& codes_;
  std::vector<int> place_;
};

// Adds 1/n to the weight and 1 to the count of the class of every
// assignment of the group. An orphan assignment shares the group's nr but
// not its patent: it neither counts nor enlarges n.
void count_group(const PatentGroup& g, const AssignmentCodes& a, LevelClasses& classes) {
  for (size_t p = g.first; p < g.end; ++p) {
    if (a.code[p] == kOrphan) continue;
    const int c = classes.of(a.code[p]);
    if (c >= 0) classes.sums.add(c, 1.0 / g.n);
  }
}

// The window's patent groups, found where intclass stands in nr order. Only
// a group whose nr is that of a window patent can pass the window test, so
// the groups are sought by those nr values, in ascending order, instead of
// testing every assignment in turn: the same groups are found in the same
// order. (A group already found, met again by a near value within the
// seek's tolerance, is passed over.)
void find_window_groups() {
  const AssignmentCodes& a = assignment_codes();
  window_groups.clear();
  size_t found_to = 0;  // position in intclass's order after the last group found
  for (const Value& patent : window_patents) {
    if (!dbseek(patent) || current().pos < found_to) continue;
    if (!in_window()) continue;
    window_groups.push_back(group_at(current().pos, a));
    found_to = window_groups.back().end;
  }
}

// log2(weight + 1) for every class with a weight; the others are marked
// absent.
void transform_weights() {
  dbgotop();
  while (!eof()) {
    if (fld("weight") > num(0)) {
      replace("weight", num(std::log(fld("weight").num + 1) / std::log(2.0)));
    } else {
      replace("weight", num(0.05));
      replace("label", Value::chr(" "));
      replace("cluster", num(1000));
    }
    dbskip(1);
  }
}

}  // namespace

void set_level_filter(int level) {
  dbsetfilte([level] { return int(trim(fld("ipc").str).size()) == level; },
             "len(trim(ipc)) =" + std::to_string(level));
}

bool window_setup() {
  collect_window_patents();
  dbsetfilte(in_window_years, "fyear >=nyear  .and. fyear <=nyear +(nryears -1)");
  dbgotop();
  dbcreatein("nr", "nr", [] { return fld("nr"); });
  qout6("The current year analyzed by the program is: " + ltrim(str(nyear)));
  dbselectar("1");
  dbusearea("intclass");
  dbcreatein("ipcnr", "nr", [] { return fld("nr"); });
  dbclearrel();
  dbsetrelat(
      "d", [] { return fld("nr"); }, "nr");
  dbgotop();
  find_window_groups();
  dbselectar("2");
  if (!file("ipc.dbf")) {
    ipc_missing();
    return false;
  }
  dbusearea("ipc");
  ferase("vos.dbf");
  __dbcopy("vos");
  dbusearea("vos");
  dbeval([] { replace("weight", num(0)); });
  return true;
}

void count_level(int level) {
  std::string& vipc = level == 3 ? vipc3 : vipc4;
  set_level_filter(level);
  dbgotop();
  dbcreatein("ipc", "ipc", [] { return fld("ipc"); });
  dbselectar("1");
  dbgotop();
  // The sums are kept as the fields hold them and written once the
  // window's groups are counted.
  const AssignmentCodes& codes = assignment_codes();
  LevelClasses classes(level, vipc, codes);
  for (const PatentGroup& g : window_groups) count_group(g, codes, classes);
  classes.sums.store();
  dbgoto(0);  // intclass ends on its end-of-file record, ti with it
  dbselectar("2");
  ordlistcle();
  transform_weights();
}

void map_file(int level) {
  if (level == 3) {
    set(19, "labels.txt", false);
    set(18, "on", false);
    qout6(kMapHeader);
    qout6();
    set(19, "");
    set(18, "off", false);
  }
  ferase("temp.txt");
  ferase("temp2.txt");
  __dbcopyde("temp.txt", {"id", "label", "x", "y", "weight", "cluster"});
  copy_step((level == 3 ? "vos3" : "vos4") + vyear + ".txt", kMapHeader, 10);
}

void vertex_class_files(int level) {
  dbgotop();
  set(19, level == 3 ? "ipc3.vec" : "ipc4.vec", false);
  set(18, "on", false);
  qout6(level == 3 ? "*Vertices 124" : "*Vertices 630");
  while (!eof()) {
    if (fld("weight") < num(0.051)) replace("weight", num(0));
    qout6(ltrim(trim(str(fld("weight")))));
    dbskip(1);
  }
  qout6();
  set(19, "");
  set(18, "off", false);

  dbgotop();
  ferase("temp.txt");
  set(19, "temp.txt", false);
  set(18, "on", false);
  while (!eof()) {
    if (fld("weight") > num(0.05)) qout6(trim(str(fld("id"))));
    dbskip(1);
  }
  set(19, "");
  set(18, "off", false);
  copy_step(level == 3 ? "ipc3.cls" : "ipc4.cls", "", 1);
}

}  // namespace tolvaran
