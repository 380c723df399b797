#include "src/checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/beside.h"
#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/lowfile.h"
#include "xbase/order.h"
#include "xbase/value.h"

namespace tolvaran {

using xb::DbfTable;
using xb::FieldDesc;
using xb::RuntimeError;

namespace {

// What the run can do with a field: compare and copy it as text, or
// compute with it as a number.
enum class Kind { Text, Number, Other };

Kind kind_of(const FieldDesc& f) {
  switch (f.type) {
    case 'C':
      return Kind::Text;
    case 'N':
    case 'F':
      return Kind::Number;
    default:
      return Kind::Other;
  }
}

const char* kind_name(const FieldDesc& f) {
  switch (f.type) {
    case 'C':
      return "character";
    case 'N':
    case 'F':
      return "numeric";
    case 'D':
      return "date";
    case 'L':
      return "logical";
    case 'M':
      return "memo";
    default:
      return "unknown";
  }
}

std::string where(const DbfTable& t, std::string_view field) {
  return t.path() + ", field " + std::string(field);
}

// The descriptor of a field the run needs; an error naming the table and
// the field when the table lacks it.
const FieldDesc& needed(const DbfTable& t, std::string_view name) {
  const int f = t.field_index(name);
  if (f < 0) throw RuntimeError("field not found", where(t, xb::upper(name)));
  return t.fields()[size_t(f)];
}

void require(const DbfTable& t, std::string_view name, Kind kind) {
  const FieldDesc& f = needed(t, name);
  if (kind_of(f) == kind) return;
  throw RuntimeError(std::string("type mismatch: a ") + kind_name(f) + " field where a " +
                         (kind == Kind::Text ? "character" : "numeric") + " one is needed",
                     where(t, f.name));
}

// A key field: character or numeric.
const FieldDesc& key_field(const DbfTable& t, std::string_view name) {
  const FieldDesc& f = needed(t, name);
  if (kind_of(f) == Kind::Other)
    throw RuntimeError(std::string("type mismatch: a ") + kind_name(f) +
                           " field where a character or numeric one is needed",
                       where(t, f.name));
  return f;
}

// The same key field in both patent tables: of one kind in both.
void same_kind(const DbfTable& ti, const DbfTable& intclass, std::string_view name) {
  const FieldDesc& a = key_field(ti, name);
  const FieldDesc& b = key_field(intclass, name);
  if (kind_of(a) != kind_of(b))
    throw RuntimeError(std::string("type mismatch: ") + kind_name(b) + " here but " + kind_name(a) +
                           " in " + ti.path(),
                       where(intclass, b.name));
}

// Keys beyond 2^53 in magnitude: from there on a double no longer holds
// every whole number, so two keys that differ in the last digit can read
// as one number. (2^53 itself is refused too: 2^53 + 1 reads as it.)
constexpr double kExactKeys = 9007199254740992.0;

// A numeric field that the run indexes holds a number or blanks in every
// record, and a key's numbers lie below kExactKeys in magnitude. The check
// is the sort that the run's index on the field needs anyway, made now:
// the layer keeps it for that index, and the extreme keys are its ends.
void indexed_numbers_held(const DbfTable& t, std::string_view name, bool key) {
  const int f = t.field_index(name);
  if (f < 0 || kind_of(t.fields()[size_t(f)]) != Kind::Number) return;
  const std::shared_ptr<const xb::SortedEntries> e = xb::numeric_entries(t, f);
  if (!key) return;
  const std::vector<double>& k = e->numbers;
  uint32_t first = UINT32_MAX;  // the lowest record beyond, at either end
  for (size_t p = 0; p < k.size() && !(std::fabs(k[p]) < kExactKeys); ++p)
    first = std::min(first, e->recs[p]);
  for (size_t p = k.size(); p > 0 && !(std::fabs(k[p - 1]) < kExactKeys); --p)
    first = std::min(first, e->recs[p - 1]);
  if (first == UINT32_MAX) return;
  const FieldDesc& fd = t.fields()[size_t(f)];
  throw RuntimeError(
      "key too large to be held exactly as a number (" +
          xb::alltrim(std::string_view(t.record(first) + fd.offset, size_t(fd.width))) + ")",
      where(t, fd.name) + ", record " + std::to_string(first));
}

}  // namespace

void check_patent_tables() {
  const std::unique_ptr<DbfTable> ti = DbfTable::open("ti.dbf");
  key_field(*ti, "patnr");
  key_field(*ti, "nr");
  require(*ti, "fyear", Kind::Number);
  const std::unique_ptr<DbfTable> intclass = DbfTable::open("intclass.dbf");
  same_kind(*ti, *intclass, "patnr");
  same_kind(*ti, *intclass, "nr");
  require(*intclass, "ipc", Kind::Text);
  // The numbers the run reads: intclass's nr is not among them, since the
  // preparation writes it before anything reads it.
  // Each table's keys are sorted by a thread of its own, both at once (the
  // sorts share nothing); a fault in ti is reported before one in intclass,
  // as the checks are listed.
  Beside intclass_sort([&] { indexed_numbers_held(*intclass, "patnr", true); });
  indexed_numbers_held(*ti, "patnr", true);
  indexed_numbers_held(*ti, "nr", true);
  indexed_numbers_held(*ti, "fyear", false);
  intclass_sort.join();
  intclass->close();
  ti->close();
}

void check_class_table() {
  if (!xb::file("ipc.dbf")) return;
  const std::unique_ptr<DbfTable> ipc = DbfTable::open("ipc.dbf");
  require(*ipc, "id", Kind::Number);
  require(*ipc, "ipc", Kind::Text);
  require(*ipc, "label", Kind::Text);
  needed(*ipc, "x");
  needed(*ipc, "y");
  require(*ipc, "weight", Kind::Number);
  require(*ipc, "count", Kind::Number);
  require(*ipc, "cluster", Kind::Number);
  // vos.dbf takes every numeric field by its value, x and y too when they
  // are numeric.
  std::vector<double> values;
  for (size_t f = 0; f < ipc->fields().size(); ++f)
    if (kind_of(ipc->fields()[f]) == Kind::Number) {
      if (!ipc->decode_numbers(int(f), values)) ipc->refuse_non_numbers(values, int(f));
    }
  ipc->close();
}

namespace {

// A level of classes and the cosine table that pairs them.
struct CosineLevel {
  const char* table;
  size_t code_length;  // of the level's class codes, without trailing blanks
  uint32_t offset;     // record number in ipc.dbf less offset: row and column
};
constexpr CosineLevel kCosineLevels[] = {{"cos_ipc3.dbf", 3, 0}, {"cos_ipc4.dbf", 4, 124}};

// The record numbers of ipc.dbf's classes at each level, ascending.
using ClassRecords = std::array<std::vector<uint32_t>, std::size(kCosineLevels)>;

// The classes of ipc.dbf by level; nothing when ipc.dbf is missing, cannot
// be read or has no character field ipc: the first window reports that
// before the diversity could run.
std::optional<ClassRecords> class_records() {
  if (!xb::file("ipc.dbf")) return std::nullopt;
  std::unique_ptr<DbfTable> ipc;
  try {
    ipc = DbfTable::open("ipc.dbf");
  } catch (const RuntimeError&) {
    return std::nullopt;
  }
  const int f = ipc->field_index("ipc");
  if (f < 0 || kind_of(ipc->fields()[size_t(f)]) != Kind::Text) return std::nullopt;
  const FieldDesc& fd = ipc->fields()[size_t(f)];
  ClassRecords records;
  for (uint32_t r = 1; r <= ipc->reccount(); ++r) {
    const std::string_view code(ipc->record(r) + fd.offset, size_t(fd.width));
    const size_t last = code.find_last_not_of(' ');
    const size_t length = last == std::string_view::npos ? 0 : last + 1;
    for (size_t l = 0; l < records.size(); ++l)
      if (length == kCosineLevels[l].code_length) records[l].push_back(r);
  }
  ipc->close();
  return records;
}

// The rows or columns (1 to `limit`) that the level's classes address.
std::vector<uint32_t> addressed(const std::vector<uint32_t>& records, uint32_t offset,
                                uint32_t limit) {
  std::vector<uint32_t> places;
  for (uint32_t r : records)
    if (r > offset && r - offset <= limit) places.push_back(r - offset);
  return places;
}

// The class columns of a cosine table are numeric, and every cell that the
// diversity can read (a class's row, a later class's column) holds a
// number. Columns and rows beyond the classes are not looked at; class
// rows and columns that the table lacks are the diversity's own errors.
void check_cosine_level(const CosineLevel& level, const std::vector<uint32_t>& records) {
  const std::unique_ptr<DbfTable> cos = DbfTable::open(level.table);
  const std::vector<uint32_t> columns =
      addressed(records, level.offset, uint32_t(cos->fields().size()));
  for (uint32_t c : columns) {
    const FieldDesc& f = cos->fields()[c - 1];
    if (kind_of(f) != Kind::Number)
      throw RuntimeError(std::string("type mismatch: a ") + kind_name(f) +
                             " field among the class columns of a table of cosines, whose cells "
                             "are numbers",
                         where(*cos, f.name));
  }
  for (uint32_t r : addressed(records, level.offset, cos->reccount()))
    for (auto c = std::upper_bound(columns.begin(), columns.end(), r); c != columns.end(); ++c)
      cos->get_number(r, int(*c - 1));
  cos->close();
}

}  // namespace

void check_cosine_tables() {
  if (!xb::file("cos_ipc3.dbf") || !xb::file("cos_ipc4.dbf")) return;
  const std::optional<ClassRecords> records = class_records();
  if (!records) return;
  for (size_t l = 0; l < records->size(); ++l) check_cosine_level(kCosineLevels[l], (*records)[l]);
}

}  // namespace tolvaran
