// Rao-Stirling diversity of the window at both class levels, appended to
// rao.dbf.
#include <cstdint>
#include <string>
#include <vector>

#include "src/run_vars.h"
#include "src/steps.h"
#include "xbase/error.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

double count() { return fld("count").num; }

struct CountedClass {
  uint32_t recno;
  double count;
};

// The level's classes with a non-zero count, in record order.
std::vector<CountedClass> counted_classes() {
  std::vector<CountedClass> classes;
  dbeval([&] {
    if (count() != 0) classes.push_back({recno(), count()});
  });
  return classes;
}

// Puts the cosine table on row i - offset. A row outside the table ends the
// run: counting its pairs with a cosine of 0 would give a wrong diversity
// without a word.
void cosine_row(const char* cos_area, uint32_t i, uint32_t offset) {
  dbselectar(cos_area);
  const int64_t row = int64_t(i) - offset;
  if (row < 1 || row > int64_t(lastrec()))
    throw RuntimeError("cosine table has no row " + std::to_string(row), current().table->path());
  dbgoto(row);
}

// The cell of class j (record number in vos.dbf) in the current row: field
// number j - offset, read by its number; one outside the fields or not
// numeric ends the run.
double cosine_cell(uint32_t j, uint32_t offset) {
  const int column = int(int64_t(j) - offset);
  vcos = 0;
  const Value cell = fieldget(column);
  if (!cell.is_num())
    throw RuntimeError("only dates or numerics can be added to numerics",
                       current().table->path() + ", field " + field(column) + ", record " +
                           std::to_string(recno()));
  return vcos = vcos + cell.num;
}

// 2 x the sum over the pairs of classes i before j (record order) with
// non-zero counts of p_i p_j (1 - c_ij), the terms added pair by pair, i
// ascending and for each i, j ascending.
double rao_level(int level, const char* cos_area, uint32_t offset) {
  set_level_filter(level);
  dbgotop();
  vsum = 0;
  dbeval([] { vsum += count(); });
  const std::vector<CountedClass> classes = counted_classes();
  d = 0;
  for (size_t i = 0; i + 1 < classes.size(); ++i) {
    vrecno = classes[i].recno;
    vcount = classes[i].count;
    if (vsum == 0) throw RuntimeError("attempted division by zero", "vos.dbf, field COUNT");
    cosine_row(cos_area, vrecno, offset);
    for (size_t j = i + 1; j < classes.size(); ++j) {
      vrecno2 = classes[j].recno;
      vcount2 = classes[j].count;
      cosine_cell(vrecno2, offset);
      d = d + ((vcount / vsum) * (vcount2 / vsum)) * (1 - vcos);
    }
  }
  dbselectar("2");
  return d * 2;
}

}  // namespace

void ipc_rao() {
  dbselectar("5");
  dbusearea("cos_ipc3.dbf");
  dbselectar("6");
  dbusearea("cos_ipc4.dbf");
  dbselectar("2");
  dbusearea("vos");
  d3 = rao_level(3, "5", 0);
  d4 = rao_level(4, "6", 124);
  dbselectar("7");
  dbappend();
  replace("year", nyear);
  replace("ipc3", Value::number(d3));
  replace("ipc4", Value::number(d4));
  dbselectar("2");
  dbclearfil();
  dbgotop();
}

}  // namespace tolvaran
