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

// The classes of the level that vos.dbf's filter shows, in record order.
struct LevelClasses {
  int level = 3;                      // 3 or 4
  uint32_t all = 0;                   // how many: ipc.dbf's classes of the level
  std::vector<CountedClass> counted;  // those with a non-zero count
};

// The level's classes, with vsum the sum of their counts, added in record
// order.
LevelClasses level_classes(int level) {
  LevelClasses classes;
  classes.level = level;
  vsum = 0;
  dbeval([&] {
    const double c = count();
    vsum += c;
    ++classes.all;
    if (c != 0) classes.counted.push_back({recno(), c});
  });
  return classes;
}

// Where the cosine table of the current area does not fit ipc.dbf's
// classes: the table, then what ipc.dbf holds, so that the user looks at
// both.
std::string misfit(const LevelClasses& classes, const std::string& place) {
  return current().table->path() + place + "; ipc.dbf holds " + std::to_string(classes.all) +
         (classes.level == 3 ? " three" : " four") + "-character classes";
}

// Puts the cosine table on row i - offset and returns its number of
// columns. A row outside the table ends the run: counting its pairs with a
// cosine of 0 would give a wrong diversity without a word.
int64_t cosine_row(const char* cos_area, uint32_t i, uint32_t offset, const LevelClasses& classes) {
  dbselectar(cos_area);
  const int64_t row = int64_t(i) - offset;
  if (row < 1 || row > int64_t(lastrec()))
    throw RuntimeError("cosine table has no row " + std::to_string(row),
                       misfit(classes, " (rows: " + std::to_string(lastrec()) + ")"));
  dbgoto(row);
  return int64_t(current().table->fields().size());
}

// The cell of class j (record number in vos.dbf) in the current row of a
// table of `columns` fields: field number j - offset, read by its number. A
// column outside the fields reads as the empty text, which cannot be added
// to a number, as a cell of another type cannot: either ends the run.
double cosine_cell(uint32_t j, uint32_t offset, int64_t columns, const LevelClasses& classes) {
  const int64_t column = int64_t(j) - offset;
  constexpr const char* kNotANumber = "only dates or numerics can be added to numerics";
  if (column < 1 || column > columns)
    throw RuntimeError(kNotANumber, misfit(classes, ", column " + std::to_string(column) +
                                                        " (columns: " + std::to_string(columns) +
                                                        "), record " + std::to_string(recno())));
  vcos = 0;
  const Value cell = fieldget(int(column));
  if (!cell.is_num())
    throw RuntimeError(kNotANumber, current().table->path() + ", field " + field(int(column)) +
                                        ", record " + std::to_string(recno()));
  return vcos = vcos + cell.num;
}

// 2 x the sum over the pairs of classes i before j (record order) with
// non-zero counts of p_i p_j (1 - c_ij), the terms added pair by pair, i
// ascending and for each i, j ascending.
double rao_level(int level, const char* cos_area, uint32_t offset) {
  set_level_filter(level);
  dbgotop();
  const LevelClasses classes = level_classes(level);
  const std::vector<CountedClass>& counted = classes.counted;
  d = 0;
  for (size_t i = 0; i + 1 < counted.size(); ++i) {
    vrecno = counted[i].recno;
    vcount = counted[i].count;
    if (vsum == 0) throw RuntimeError("attempted division by zero", "vos.dbf, field COUNT");
    const int64_t columns = cosine_row(cos_area, vrecno, offset, classes);
    for (size_t j = i + 1; j < counted.size(); ++j) {
      vrecno2 = counted[j].recno;
      vcount2 = counted[j].count;
      cosine_cell(vrecno2, offset, columns, classes);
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
