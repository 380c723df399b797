// The steps of one year window: set-up, fractional counting and weight
// transform, map files, vertex-weight and class-identifier files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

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

bool in_group() { return exact_equal(fld("nr"), vnr) && !eof(); }

// Adds 1/n to the weight and 1 to the count of the class of every
// assignment of the group that starts at the current intclass record.
void count_group(int level, std::string& vipc) {
  vnr = fld("nr");
  vrecno = recno();
  n = 1;
  while (in_group()) {
    dbskip(1);
    ++n;
  }
  dbgoto(vrecno);
  while (in_group()) {
    vipc = fld("ipc").str.substr(0, size_t(level));
    dbselectar("2");
    dbseek(Value::chr(vipc));
    if (found()) {
      replace("weight", fld("weight") + num(1.0 / n));
      replace("count", fld("count") + num(1));
    }
    dbselectar("1");
    dbskip(1);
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
  // In nr order, every group is tested and the window's groups counted.
  // Only a group whose nr is that of a window patent can pass the test, so
  // the groups are sought by those nr values, in ascending order, instead
  // of testing every assignment in turn: the same groups are counted in the
  // same order. (A group already counted, found again by a near value
  // within the seek's tolerance, is passed over.)
  size_t counted_to = 0;  // position in intclass's order after the last group counted
  for (const Value& patent : window_patents) {
    if (!dbseek(patent) || current().pos < counted_to) continue;
    if (in_window()) {
      count_group(level, vipc);
      counted_to = current().at_eof() ? SIZE_MAX : current().pos;
    }
  }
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
  copy_step("temp.txt", (level == 3 ? "vos3" : "vos4") + vyear + ".txt", kMapHeader, 10);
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
  copy_step("temp.txt", level == 3 ? "ipc3.cls" : "ipc4.cls", "", 1);
}

}  // namespace tolvaran
