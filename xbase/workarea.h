// Work areas: numbered slots 1 to 12, each holding at most one open table
// with its orders, filter, relation and current record. One area is
// current at a time, and the table operations below apply to it.
//
// A relation positions its child for the parent's current record. The
// seek is made when the child area is next used (any operation on it,
// area(), fld() of it), with the parent's record at that time: a parent
// walking many records positions its child only where the child is looked
// at. The parent's relation cannot change, nor its key field be written,
// before the child is positioned.
//
// A move to the first visible record (dbgotop) is made the same way, when
// the area is next used, and not at all when the area is first put on
// another record (a seek, a move by number, an index built): the filter is
// then not tested on the records it hides.
//
// Expressions that the operations evaluate (filter conditions, index keys,
// relation keys, per-record actions) are callables. A filter and a key are
// evaluated with their own area current, a relation key with the parent's;
// inside them, fld() reads the current area's current record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/order.h"
#include "xbase/value.h"

namespace xb {

using Cond = std::function<bool()>;
using Expr = std::function<Value()>;
using Action = std::function<void()>;

inline constexpr int kAreas = 12;

struct Relation {
  int child = 0;  // work area number
  Expr key;       // evaluated with the parent's area current
};

struct WorkArea {
  int number = 0;
  std::unique_ptr<DbfTable> table;
  std::vector<Order> orders;  // the first one controls the order
  Cond filter;                // empty: every record visible
  std::optional<Relation> relation;
  uint32_t recno = 1;  // reccount + 1 on the end-of-file record
  size_t pos = 0;      // position in the controlling order
  bool found = false;
  // Positioning by a relation is made when the area is next used, not at
  // every move of its parent: the number of the parent whose relation must
  // first put this area on its record; 0 when the position is current.
  int pending_parent = 0;
  // A move to the first visible record is made when the area is next used,
  // not when it is asked for: a move that only leads to another one
  // (building an index, a seek, a relation's positioning) costs no walk
  // past the records that the filter hides.
  bool pending_top = false;

  const Order* controlling() const { return orders.empty() ? nullptr : &orders.front(); }
  bool at_eof() const { return !table || recno > table->reccount() || recno < 1; }
};

// --- selecting and opening
void dbselectar(int area);
void dbselectar(std::string_view area);  // "1" .. "12", or a letter A .. L
WorkArea& area(int number);              // RuntimeError outside 1 .. 12
WorkArea& current();
int alias(std::string_view name);  // "d" -> 4: letters A .. L name areas 1 .. 12
// Opens a table in the current area (".dbf" added when the name has no
// extension), closing what the area held. RuntimeError naming the file when
// it cannot be opened.
void dbusearea(std::string_view name);
void dbclosearea();
// Closes every area, writing every changed table's header. Raises the
// first error met, after every area is closed.
void dbcloseall();

// --- orders
// The profile phase that index builds are charged to (see profile.h).
inline constexpr std::string_view kIndexBuildPhase = "index builds";
// Builds an index of the current table on a key (a field of the table,
// named by keytext), writes it to name + ".idx", makes it the only order,
// and moves to the first visible record.
void dbcreatein(std::string_view name, std::string_view keytext, const Expr& key);
void ordlistcle();
// Reads name + ".idx" back and makes it the only order (on the first
// visible record).
void dbsetindex(std::string_view name);

// --- filter and relation
// The texts of a filter and of a relation's key are the expressions as the
// program writes them, for the reader of the calling code: nothing reads
// them back.
void dbsetfilte(Cond cond, std::string_view text);
void dbclearfil();
void dbclearrel();
void dbsetrelat(std::string_view child_alias, Expr key, std::string_view text);

// --- navigation
bool dbseek(const Value& key);
bool found();
void dbgotop();
void dbgobottom();
void dbgoto(int64_t recno);
void dbskip(int n = 1);
bool eof();
uint32_t recno();
uint32_t lastrec();
// Runs action on every visible record from the first; ends on end of file.
void dbeval(const Action& action);
void dbappend();

// --- fields
// A field of the current area's current record (end-of-file record: blank
// or 0). RuntimeError when the table has no such field.
Value fld(std::string_view name);
Value fld(int area_number, std::string_view name);
// Writes a field of the current area's current record by the storage rules.
void replace(std::string_view name, const Value& v);
// The name of field n (1-based); empty outside 1 .. number of fields.
std::string field(int n);
// Field n (1-based) of the current area's current record, read by its
// number; RuntimeError outside 1 .. number of fields.
Value fieldget(int n);

// --- creating and copying tables
// With an empty source: creates the structure table name + ".dbf" (fields
// FIELD_NAME C10, FIELD_TYPE C1, FIELD_LEN N3, FIELD_DEC N4) and opens it.
// With a source: creates name + ".dbf" from the source structure table's
// rows and opens it in the current area.
void __dbcreate(std::string_view name, std::string_view source = {});
// Copies the fields and visible records of the current table to a new
// table name + ".dbf"; the current area ends on its end-of-file record.
void __dbcopy(std::string_view name);

// The file name a table name denotes: ".dbf" added without an extension.
std::string table_file(std::string_view name);

}  // namespace xb
