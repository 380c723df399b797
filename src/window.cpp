// The steps of one year window: set-up, fractional counting and weight
// transform, map files, vertex-weight and class-identifier files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "src/alternate_output.h"
#include "src/areas.h"
#include "src/assignments.h"
#include "src/class_sums.h"
#include "src/run.h"
#include "src/steps.h"
#include "xbase/console.h"
#include "xbase/error.h"
#include "xbase/export.h"
#include "xbase/lowfile.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

constexpr const char* kMapHeader = "id,label,x,y,normalized weight,cluster";

Value num(double x) { return Value::number(x); }

// The window's years, nyear to nyear + (nryears - 1), both included.
// (fyear, nyear and nryears are numbers: the tables were checked before
// the run, so the comparison is made on their values directly.)
struct WindowYears {
  explicit WindowYears(const Run& run)
      : first(run.nyear.num), last(run.nyear.num + (run.nryears.num - 1)) {}
  // The window condition on a ti record: its year lies in the window.
  bool contain(double fyear) const { return fyear >= first && fyear <= last; }
  double first, last;
};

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

// The window test of a group: the relation seeks the group's nr in ti's
// order on nr under the window filter; the group counts when the seek
// stands on a record (not the end-of-file record) whose nr equals its own.
// The seek stands on the first of the records its key matches that lies in
// the window. (Testing equality alone would let every assignment whose
// patent has no ti record, and so carries the blank nr, match the
// end-of-file record's blank nr in every window.)
bool in_window(const PatentGroup& g, const Assignments& a, const WindowYears& years,
               const WorkArea& intclass, const WorkArea& ti) {
  for (uint32_t p = g.patents; p < g.patents_end; ++p)
    if (years.contain(a.years[p]))
      return exact_equal(field_at(ti, "nr", p), field_at(intclass, "nr", g.first));
  return false;
}

// The window's patent groups: those of intclass that pass the window test,
// in nr order. Only a group with a patent of the window's years can pass.
void find_window_groups(Run& run, const WindowYears& years) {
  const Assignments& a = assignments(run.orphans);
  const WorkArea& intclass = area(kIntclassArea);
  const WorkArea& ti = area(kPatentArea);
  auto from =
      std::partition_point(a.by_year.begin(), a.by_year.end(),
                           [&](const Assignments::YearGroup& e) { return e.year < years.first; });
  std::vector<uint32_t> candidates;
  for (; from != a.by_year.end() && years.contain(from->year); ++from)
    candidates.push_back(from->group);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  run.window_groups.clear();
  for (uint32_t g : candidates)
    if (in_window(a.groups[g], a, years, intclass, ti)) run.window_groups.push_back(a.groups[g]);
}

// The classes of a level in vos.dbf (its work area filtered to the level
// and ordered by ipc) as the assignments' codes find them: the class that a
// seek of the code's first `level` characters finds, or none. Each code is
// sought once; the class's sums are kept in `sums`.
class LevelClasses {
 public:
  LevelClasses(int level, const Assignments& a)
      : sums(*area(kClassArea).table),
        level_(size_t(level)),
        codes_(a.codes),
        place_(a.codes.size(), kUnsought) {}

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
    // The level's prefix: vipc3 at level 3, vipc4 at level 4.
    const std::string vipc = codes_[code].substr(0, level_);
    dbselectar(kClassArea);
    const int p = dbseek(Value::chr(vipc)) ? sums.place(recno()) : -1;
    dbselectar(kIntclassArea);
    return p;
  }

  size_t level_;
  const std::vector<std::string>& codes_;
  std::vector<int> place_;
};

// Adds 1/n to the weight and 1 to the count of the class of every
// assignment of the group. An orphan assignment shares the group's nr but
// not its patent: it neither counts nor enlarges n.
void count_group(const PatentGroup& g, const Assignments& a, LevelClasses& classes) {
  const int n = g.n;
  for (uint32_t p = g.first; p < g.end; ++p) {
    if (a.code[p] == kOrphan) continue;
    const int c = classes.of(a.code[p]);
    if (c >= 0) classes.sums.add(c, 1.0 / n);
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

// ipc3.vec/ipc4.vec: the vertex count line, then every class's weight,
// with weights below 0.051 made 0 first.
void vertex_file(int level) {
  dbgotop();
  AlternateOutput vec(level == 3 ? "ipc3.vec" : "ipc4.vec");
  qout6(level == 3 ? "*Vertices 124" : "*Vertices 630");
  while (!eof()) {
    if (fld("weight") < num(0.051)) replace("weight", num(0));
    qout6(ltrim(trim(str(fld("weight")))));
    dbskip(1);
  }
  qout6();
}

// ipc3.cls/ipc4.cls: the id of every class with a weight above 0.05,
// through temp.txt.
void class_file(int level) {
  dbgotop();
  ferase("temp.txt");
  {
    AlternateOutput cls("temp.txt");
    while (!eof()) {
      if (fld("weight") > num(0.05)) qout6(trim(str(fld("id"))));
      dbskip(1);
    }
  }
  copy_step("temp.txt", level == 3 ? "ipc3.cls" : "ipc4.cls", "", 1);
}

}  // namespace

void set_level_filter(int level) {
  dbsetfilte([level] { return int(trim(fld("ipc").str).size()) == level; },
             "len(trim(ipc)) =" + std::to_string(level));
}

bool window_setup(Run& run) {
  const WindowYears years(run);
  dbsetfilte([years] { return years.contain(fld("fyear").num); },
             "fyear >=nyear  .and. fyear <=nyear +(nryears -1)");
  dbgotop();
  dbcreatein("nr", "nr", [] { return fld("nr"); });
  qout6("The current year analyzed by the program is: " + ltrim(str(run.nyear)));
  dbselectar(kIntclassArea);
  dbusearea("intclass");
  dbcreatein("ipcnr", "nr", [] { return fld("nr"); });
  dbclearrel();
  dbsetrelat(
      kPatentAlias, [] { return fld("nr"); }, "nr");
  dbgotop();
  find_window_groups(run, years);
  dbselectar(kClassArea);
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

void count_level(const Run& run, int level) {
  set_level_filter(level);
  dbgotop();
  dbcreatein("ipc", "ipc", [] { return fld("ipc"); });
  dbselectar(kIntclassArea);
  dbgotop();
  // The sums are kept as the fields hold them and written once the
  // window's groups are counted.
  const Assignments& a = assignments(run.orphans);
  LevelClasses classes(level, a);
  for (const PatentGroup& g : run.window_groups) count_group(g, a, classes);
  classes.sums.store();
  dbgoto(0);  // intclass ends on its end-of-file record, ti with it
  dbselectar(kClassArea);
  ordlistcle();
  transform_weights();
}

void map_file(const Run& run, int level) {
  if (level == 3) {
    AlternateOutput labels("labels.txt");
    qout6(kMapHeader);
    qout6();
  }
  ferase("temp.txt");
  ferase("temp2.txt");
  __dbcopyde("temp.txt", {"id", "label", "x", "y", "weight", "cluster"});
  copy_step("temp.txt", (level == 3 ? "vos3" : "vos4") + run.vyear + ".txt", kMapHeader, 10);
}

void vertex_class_files(int level) {
  vertex_file(level);
  class_file(level);
}

}  // namespace tolvaran
