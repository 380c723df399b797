#include "xbase/workarea.h"

#include <array>
#include <cctype>

#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/index_file.h"
#include "xbase/lowfile.h"
#include "xbase/profile.h"

namespace xb {

namespace {

struct Runtime {
  std::array<WorkArea, kAreas + 1> areas;
  int current = 1;
  Runtime() {
    for (int i = 0; i <= kAreas; ++i) areas[size_t(i)].number = i;
  }
};

Runtime g_runtime;

Runtime& rt() { return g_runtime; }

// Makes an area current for the length of an evaluation.
class Selected {
 public:
  explicit Selected(int number) : saved_(rt().current) { rt().current = number; }
  ~Selected() { rt().current = saved_; }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  int saved_;
};

[[noreturn]] void no_table(const WorkArea& a) {
  throw RuntimeError("no table in use", "work area " + std::to_string(a.number));
}

inline DbfTable& table_of(WorkArea& a) {
  if (!a.table) [[unlikely]]
    no_table(a);
  return *a.table;
}

void set_eof(WorkArea& a) {
  a.recno = a.table ? a.table->reccount() + 1 : 1;
  a.pos = a.controlling() ? a.controlling()->recs().size() : 0;
}

// Whether record r (at order position p) passes the area's filter; the
// area stands on r while the condition is evaluated with the area current.
bool visible(WorkArea& a, uint32_t r, size_t p = 0) {
  if (!a.filter) return true;
  a.recno = r;
  a.pos = p;
  Selected s(a.number);
  return a.filter();
}

void seek_in(WorkArea& a, const Value& key);

// An area without making pending positioning current.
[[noreturn]] void invalid_area(int number) {
  throw RuntimeError("invalid work area " + std::to_string(number));
}

inline WorkArea& slot(int number) {
  if (number < 1 || number > kAreas) [[unlikely]]
    invalid_area(number);
  return rt().areas[size_t(number)];
}

// Marks the child of the area's relation to be positioned for the area's
// current record when the child is next used.
void position_child(WorkArea& parent) {
  if (!parent.relation) return;
  WorkArea& child = slot(parent.relation->child);
  table_of(child);
  child.pending_parent = parent.number;
}

// Puts the child on the record that its parent's current record relates to.
void position_now(WorkArea& parent, WorkArea& child) {
  if (parent.at_eof()) {
    set_eof(child);
    child.found = false;
    position_child(child);
    return;
  }
  Value key;
  {
    Selected s(parent.number);
    key = parent.relation->key();
  }
  seek_in(child, key);
}

void forward(WorkArea& a, size_t p, uint32_t r);

// Makes a pending positioning of the area: by its parent's relation, which
// came after a pending move to the first record, or else that move.
void resolve(WorkArea& a) {
  if (a.pending_parent != 0) {
    WorkArea& parent = slot(a.pending_parent);
    a.pending_parent = 0;
    if (parent.pending_parent != 0 || parent.pending_top) resolve(parent);
    if (parent.table && parent.relation && parent.relation->child == a.number) {
      a.pending_top = false;
      position_now(parent, a);
    }
  }
  if (a.pending_top) {
    a.pending_top = false;
    if (a.table) forward(a, 0, 1);
  }
}

// The current area when it is about to be put on another record: a pending
// move to its first record is dropped, not made.
WorkArea& moving() {
  WorkArea& a = slot(rt().current);
  a.pending_top = false;
  resolve(a);
  return a;
}

// Positions the area's child now: its relation or its record is about to
// change.
void settle_child(WorkArea& parent) {
  if (!parent.relation) return;
  WorkArea& child = slot(parent.relation->child);
  if (child.pending_parent == parent.number) resolve(child);
}

// First visible record at or after order position p (record number r
// without an order); end of file when none.
void forward(WorkArea& a, size_t p, uint32_t r) {
  if (const Order* o = a.controlling()) {
    while (p < o->recs().size() && !visible(a, o->recs()[p], p)) ++p;
    if (p < o->recs().size())
      a.recno = o->recs()[p], a.pos = p;
    else
      set_eof(a);
  } else {
    const uint32_t n = a.table->reccount();
    while (r <= n && !visible(a, r)) ++r;
    if (r <= n)
      a.recno = r;
    else
      set_eof(a);
  }
  position_child(a);
}

void backward_from_end(WorkArea& a) {
  if (const Order* o = a.controlling()) {
    size_t p = o->recs().size();
    while (p > 0 && !visible(a, o->recs()[p - 1], p - 1)) --p;
    if (p > 0)
      a.recno = o->recs()[p - 1], a.pos = p - 1;
    else
      set_eof(a);
  } else {
    uint32_t r = a.table->reccount();
    while (r > 0 && !visible(a, r)) --r;
    if (r > 0)
      a.recno = r;
    else
      set_eof(a);
  }
  position_child(a);
}

bool same_kind(const Order& o, const Value& v) {
  return o.keytype == Type::Num ? v.is_num() : v.is_char();
}

void seek_in(WorkArea& a, const Value& key) {
  DbfTable& t = table_of(a);
  const Order* o = a.controlling();
  if (!o) throw RuntimeError("seek without an index", t.path());
  a.found = false;
  if (same_kind(*o, key)) {
    const Order::Sought sought = o->prepare(key);
    for (size_t p = o->lower_bound(key); p < o->recs().size(); ++p) {
      const uint32_t r = o->recs()[p];
      if (o->compare(p, sought) != 0) break;
      if (visible(a, r, p)) {
        a.recno = r, a.pos = p, a.found = true;
        break;
      }
    }
  }
  if (!a.found) set_eof(a);
  position_child(a);
}

void reset_area(WorkArea& a) {
  a.pending_parent = 0;
  a.pending_top = false;
  a.table.reset();
  a.orders.clear();
  a.filter = nullptr;
  a.relation.reset();
  a.recno = 1;
  a.pos = 0;
  a.found = false;
}

[[noreturn]] void field_not_found(const DbfTable& t, std::string_view name) {
  throw RuntimeError("field not found: " + std::string(name), t.path());
}

// The number of a named field (the message for a missing one kept out of
// the way of the lookup, which is made for nearly every operation).
inline int field_number(const DbfTable& t, std::string_view name) {
  const int f = t.field_index(name);
  if (f < 0) [[unlikely]]
    field_not_found(t, name);
  return f;
}

// Replacing a table that is open in some area would pull the file from
// under it. The file is compared by identity, so that every spelling of
// its name ("a", "./a.dbf", an absolute path) counts.
void ensure_not_open(const std::string& path) {
  if (open_table_at(path)) throw RuntimeError("cannot replace a table that is open", path);
}

std::vector<FieldDesc> structure_fields() {
  return {{"FIELD_NAME", 'C', 10, 0, 0},
          {"FIELD_TYPE", 'C', 1, 0, 0},
          {"FIELD_LEN", 'N', 3, 0, 0},
          {"FIELD_DEC", 'N', 4, 0, 0}};
}

// One field of a table created from a structure table, from the structure
// row the area stands on.
FieldDesc field_from_row(const DbfTable& s, uint32_t r) {
  const std::string where = s.path() + ", record " + std::to_string(r);
  FieldDesc f;
  f.name = alltrim(upper(s.get(r, field_number(s, "FIELD_NAME")).str.substr(0, 10)));
  const std::string type = s.get(r, field_number(s, "FIELD_TYPE")).str;
  f.type = type.empty() ? ' ' : char(std::toupper(static_cast<unsigned char>(type[0])));
  const double len = s.get_number(r, field_number(s, "FIELD_LEN"));
  const double dec = s.get_number(r, field_number(s, "FIELD_DEC"));
  if (f.name.empty()) throw RuntimeError("structure row without a field name", where);
  switch (f.type) {
    case 'N':
    case 'F':
      if (len < 1 || len > 20 || dec < 0 || dec > 18)
        throw RuntimeError("numeric field wider than 20 or with more than 18 decimals", where);
      f.width = int(len), f.dec = int(dec);
      break;
    case 'C':
      f.width = int(dec * 256 + len);
      if (f.width < 1 || f.width > 65535) throw RuntimeError("invalid character width", where);
      break;
    case 'D':
      f.width = 8;
      break;
    case 'L':
      f.width = 1;
      break;
    case 'M':
      f.width = 10;
      break;
    default:
      throw RuntimeError("invalid field type in structure row", where);
  }
  return f;
}

}  // namespace

// --- selecting and opening

WorkArea& area(int number) {
  WorkArea& a = slot(number);
  resolve(a);
  return a;
}

WorkArea& current() {
  WorkArea& a = rt().areas[size_t(rt().current)];  // always a valid number
  if (a.pending_parent != 0 || a.pending_top) resolve(a);
  return a;
}

void dbselectar(int number) {
  area(number);
  rt().current = number;
}

int alias(std::string_view name) {
  if (name.size() == 1) {
    int c = std::toupper(static_cast<unsigned char>(name[0]));
    if (c >= 'A' && c < 'A' + kAreas) return c - 'A' + 1;
  }
  throw RuntimeError("alias not found: " + std::string(name));
}

void dbselectar(std::string_view name) {
  int n = 0;
  bool digits = !name.empty();
  for (char c : name) digits = digits && c >= '0' && c <= '9';
  if (digits && name.size() <= 2) {
    for (char c : name) n = n * 10 + (c - '0');
  } else {
    n = alias(name);
  }
  dbselectar(n);
}

std::string table_file(std::string_view name) { return default_extension(name, ".dbf"); }

void dbclosearea() {
  WorkArea& a = current();
  settle_child(a);
  std::unique_ptr<DbfTable> t = std::move(a.table);
  reset_area(a);
  if (t) t->close();
}

void dbusearea(std::string_view name) {
  dbclosearea();
  WorkArea& a = current();
  a.table = DbfTable::open(table_file(name));
  a.recno = 1;
}

void dbcloseall() {
  std::optional<RuntimeError> first;
  try {
    finish_index_writes();
  } catch (const RuntimeError& e) {
    first = e;
  }
  for (int i = 1; i <= kAreas; ++i) {
    WorkArea& a = rt().areas[size_t(i)];
    std::unique_ptr<DbfTable> t = std::move(a.table);
    reset_area(a);
    try {
      if (t) t->close();
    } catch (const RuntimeError& e) {
      if (!first) first = e;
    }
  }
  rt().current = 1;
  if (first) throw *first;
}

// --- orders

void dbcreatein(std::string_view name, std::string_view keytext, const Expr& key) {
  PhaseTimer timer(profile_phase(kIndexBuildPhase));
  WorkArea& a = moving();
  DbfTable& t = table_of(a);
  a.orders.clear();
  // The key's kind and width come from its value on the end-of-file record.
  set_eof(a);
  const Value blank = key();
  // Every key is one field: the entries are read from the field that the
  // key text names, which is what the key expression yields.
  Order o;
  o.file = std::string(name) + ".idx";
  o.keytext = std::string(keytext);
  o.keyfield = field_number(t, keytext);
  if (blank.is_num()) {
    o.keytype = Type::Num, o.keywidth = blank.width, o.keydec = blank.dec;
  } else if (blank.is_char() || blank.type == Type::Date) {
    o.keytype = Type::Char, o.keywidth = int(blank.str.size());
  } else {
    throw RuntimeError("invalid index key type", o.file);
  }
  sort_order(t, o);
  write_index(t, o);
  a.orders.push_back(std::move(o));
  dbgotop();
}

void ordlistcle() { current().orders.clear(); }

void dbsetindex(std::string_view name) {
  WorkArea& a = current();
  DbfTable& t = table_of(a);
  a.orders.clear();
  a.orders.push_back(read_index(t, std::string(name) + ".idx"));
  dbgotop();
}

// --- filter and relation

void dbsetfilte(Cond cond, std::string_view /*text*/) {
  WorkArea& a = current();
  table_of(a);
  a.filter = std::move(cond);
  a.filter();  // evaluated once on the current record as it is set
}

void dbclearfil() { current().filter = nullptr; }

void dbclearrel() {
  settle_child(current());
  current().relation.reset();
}

void dbsetrelat(std::string_view child_alias, Expr key, std::string_view /*text*/) {
  WorkArea& a = current();
  table_of(a);
  settle_child(a);
  a.relation = Relation{alias(child_alias), std::move(key)};
  position_child(a);
}

// --- navigation

bool dbseek(const Value& key) {
  WorkArea& a = moving();
  seek_in(a, key);
  return a.found;
}

bool found() { return current().found; }

void dbgotop() {
  WorkArea& a = moving();
  table_of(a);
  a.pending_top = true;
  position_child(a);
}

void dbgobottom() {
  WorkArea& a = moving();
  table_of(a);
  backward_from_end(a);
}

void dbgoto(int64_t n) {
  WorkArea& a = moving();
  DbfTable& t = table_of(a);
  if (n < 1 || n > int64_t(t.reccount())) {
    set_eof(a);
  } else {
    a.recno = uint32_t(n);
    if (const Order* o = a.controlling()) a.pos = o->position_of(t, a.recno, a.pos);
  }
  position_child(a);
}

void dbskip(int n) {
  WorkArea& a = current();
  table_of(a);
  for (int i = 0; i < n; ++i) {
    if (a.at_eof()) {
      position_child(a);
      return;
    }
    forward(a, a.pos + 1, a.recno + 1);
  }
}

bool eof() { return current().at_eof(); }

uint32_t recno() {
  WorkArea& a = current();
  return a.table ? a.recno : 0;
}

uint32_t lastrec() {
  WorkArea& a = current();
  return a.table ? a.table->reccount() : 0;
}

void dbeval(const Action& action) {
  dbgotop();
  while (!eof()) {
    action();
    dbskip(1);
  }
}

void dbappend() {
  WorkArea& a = moving();
  DbfTable& t = table_of(a);
  a.recno = t.append_blank();
  a.pos = a.controlling() ? a.controlling()->recs().size() : 0;
  position_child(a);
}

// --- fields

namespace {

// A field of the area's current record; while the area walks an order, from
// the order's own copy of the field when it has one.
void read_field(WorkArea& a, std::string_view name, Value& out) {
  DbfTable& t = table_of(a);
  const int f = field_number(t, name);
  if (const Order* o = a.controlling();
      o && a.pos < o->recs().size() && o->recs()[a.pos] == a.recno && o->read(t, f, a.pos, out))
    return;
  t.get(a.recno, f, out);
}

}  // namespace

Value fld(std::string_view name) {
  Value v;
  read_field(current(), name, v);
  return v;
}

Value fld(int area_number, std::string_view name) {
  Value v;
  read_field(area(area_number), name, v);
  return v;
}

void replace(std::string_view name, const Value& v) {
  WorkArea& a = current();
  settle_child(a);
  DbfTable& t = table_of(a);
  t.put(a.recno, field_number(t, name), v);
}

std::string field(int n) {
  WorkArea& a = current();
  if (!a.table || n < 1 || n > int(a.table->fields().size())) return {};
  return a.table->fields()[size_t(n - 1)].name;
}

Value fieldget(int n) {
  WorkArea& a = current();
  DbfTable& t = table_of(a);
  if (n < 1 || n > int(t.fields().size()))
    throw RuntimeError("no field number " + std::to_string(n), t.path());
  return t.get(a.recno, n - 1);
}

// --- creating and copying tables

void __dbcreate(std::string_view name, std::string_view source) {
  const std::string path = table_file(name);
  std::vector<FieldDesc> fields;
  if (source.empty()) {
    fields = structure_fields();
  } else {
    dbusearea(source);
    const DbfTable& s = *current().table;
    for (uint32_t r = 1; r <= s.reccount(); ++r) fields.push_back(field_from_row(s, r));
  }
  dbclosearea();
  ensure_not_open(path);
  current().table = DbfTable::create(path, std::move(fields));
  current().recno = 1;
}

void __dbcopy(std::string_view name) {
  WorkArea& a = current();
  const DbfTable& src = table_of(a);
  const std::string path = table_file(name);
  ensure_not_open(path);
  std::unique_ptr<DbfTable> dst = DbfTable::create(path, src.fields());
  const auto& fields = src.fields();
  dbeval([&] {
    const uint32_t from = a.recno;
    const uint32_t to = dst->append_blank();
    for (size_t f = 0; f < fields.size(); ++f) {
      const FieldDesc& fd = fields[f];
      if (is_numeric(fd.type))
        dst->put(to, int(f), Value::number(src.get_number(from, int(f)), fd.width, fd.dec));
      else
        dst->put_raw(to, int(f), std::string_view(src.record(from) + fd.offset, size_t(fd.width)));
    }
    if (src.deleted(from)) dst->set_deleted(to, true);
  });
  dst->close();
}

}  // namespace xb
