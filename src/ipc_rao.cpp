// Rao-Stirling diversity of the window at both class levels, appended to
// rao.dbf.
#include <cstdint>
#include <string>
#include <vector>

#include "src/areas.h"
#include "src/diversity.h"
#include "src/run.h"
#include "src/steps.h"
#include "xbase/error.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

// The level's classes that vos.dbf's filter shows, in record order, with
// vsum the sum of their counts, added in that order.
struct LevelCounts {
  std::vector<CountedClass> classes;
  double vsum = 0;
};

LevelCounts level_counts() {
  LevelCounts level;
  dbeval([&] {
    const double count = fld("count").num;
    level.vsum += count;
    level.classes.push_back({recno(), count});
  });
  return level;
}

// A cosine table open in a work area, read row by row: cells by their
// field's number.
class TableCosines final : public CosineLookup {
 public:
  TableCosines(int area, uint32_t offset, std::string holds)
      : CosineLookup(offset, std::move(holds)), area_(area) {}

 private:
  std::string table() const override { return current().table->path(); }
  int64_t select() override {
    dbselectar(area_);
    return int64_t(lastrec());
  }
  int64_t go(int64_t row) override {
    dbgoto(row);
    return int64_t(current().table->fields().size());
  }
  double read(int64_t column) override {
    const Value cell = fieldget(int(column));
    if (!cell.is_num())
      throw RuntimeError(kNotANumber, table() + ", field " + field(int(column)) + ", record " +
                                          std::to_string(recno()));
    return cell.num;
  }

  int area_;
};

// The diversity of level 3 or 4 of vos.dbf, read against the cosine table
// in `cos_area`, whose row and column 1 is vos.dbf record offset + 1.
double rao_level(int level, int cos_area, uint32_t offset) {
  set_level_filter(level);
  dbgotop();
  const LevelCounts counts = level_counts();
  TableCosines cos(cos_area, offset,
                   "ipc.dbf holds " + std::to_string(counts.classes.size()) +
                       (level == 3 ? " three" : " four") + "-character classes");
  const double d = rao_level_value(counts.classes, counts.vsum, cos);
  dbselectar(kClassArea);
  return d;
}

}  // namespace

void ipc_rao(const Run& run) {
  dbselectar(kCos3Area);
  dbusearea("cos_ipc3.dbf");
  dbselectar(kCos4Area);
  dbusearea("cos_ipc4.dbf");
  dbselectar(kClassArea);
  dbusearea("vos");
  const double d3 = rao_level(3, kCos3Area, 0);
  const double d4 = rao_level(4, kCos4Area, 124);
  dbselectar(kRaoArea);
  dbappend();
  replace("year", run.nyear);
  replace("ipc3", Value::number(d3));
  replace("ipc4", Value::number(d4));
  dbselectar(kClassArea);
  dbclearfil();
  dbgotop();
}

}  // namespace tolvaran
