// Rao-Stirling diversity of the window at both class levels, appended to
// rao.dbf.
#include <string>

#include "src/run_vars.h"
#include "src/steps.h"
#include "xbase/error.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

double count() { return fld("count").num; }

// The cosine cell of classes i and j (record numbers in vos.dbf), read in
// the cosine table's row i - offset and field number j - offset. A row or
// column outside the table ends the run: counting the pair with a cosine of
// 0 would give a wrong diversity without a word.
double cosine_cell(const char* cos_area, uint32_t i, uint32_t j, uint32_t offset) {
  dbselectar(cos_area);
  const std::string table = current().table ? current().table->path() : std::string();
  const int64_t row = int64_t(i) - offset;
  const int64_t column = int64_t(j) - offset;
  if (row < 1 || row > int64_t(lastrec()))
    throw RuntimeError("cosine table has no row " + std::to_string(row), table);
  dbgoto(row);
  vcos = 0;
  const Value cell = fieldget(int(column));
  if (!cell.is_num())
    throw RuntimeError("only dates or numerics can be added to numerics",
                       table + ", field " + field(int(column)) + ", record " + std::to_string(row));
  vcos = vcos + cell.num;
  dbselectar("2");
  return vcos;
}

// 2 x the sum over the pairs of classes i before j (record order) with
// non-zero counts of p_i p_j (1 - c_ij).
double rao_level(int level, const char* cos_area, uint32_t offset) {
  dbsetfilte([level] { return int(trim(fld("ipc").str).size()) == level; },
             "len(trim(ipc)) =" + std::to_string(level));
  dbgotop();
  vsum = 0;
  dbeval([] { vsum += count(); });
  dbgotop();
  d = 0;
  while (!eof()) {
    if (count() == 0) {
      dbskip(1);
      continue;
    }
    vrecno = recno();
    vcount = count();
    dbskip(1);
    while (!eof()) {
      if (count() == 0) {
        dbskip(1);
        continue;
      }
      vrecno2 = recno();
      vcount2 = count();
      cosine_cell(cos_area, vrecno, vrecno2, offset);
      if (vsum == 0) throw RuntimeError("attempted division by zero", "vos.dbf, field COUNT");
      d = d + ((vcount / vsum) * (vcount2 / vsum)) * (1 - vcos);
      dbskip(1);
    }
    dbgoto(vrecno);
    dbskip(1);
  }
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
