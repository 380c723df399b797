#include "src/checks.h"

#include <memory>
#include <string>
#include <string_view>

#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/lowfile.h"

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
  ipc->close();
}

void check_cosine_tables() {
  for (const char* path : {"cos_ipc3.dbf", "cos_ipc4.dbf"}) {
    const std::unique_ptr<DbfTable> cos = DbfTable::open(path);
    for (const FieldDesc& f : cos->fields())
      if (kind_of(f) != Kind::Number)
        throw RuntimeError(std::string("type mismatch: a ") + kind_name(f) +
                               " field in a table of cosines, whose cells are numbers",
                           where(*cos, f.name));
    cos->close();
  }
}

}  // namespace tolvaran
