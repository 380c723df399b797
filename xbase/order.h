// Orders (indexes) over a table: record numbers sorted by one key.
//
// An order keeps the record numbers in key order (4 bytes a record) and
// the keys in the same order (8 bytes a number; a text's width plus an
// 8-byte head), so that a seek reads consecutive memory. Index files
// (index_file.h) hold the record numbers only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/value.h"

namespace xb {

// The sorted entries of an order with their keys in entry order, so that
// a seek reads consecutive memory instead of records scattered over the
// table, and the fields that are read often while an area walks this order,
// also in entry order. Shared with the table's run-wide cache: asking again
// for the same key over the same unchanged table costs no sort.
struct SortedEntries {
  std::vector<uint32_t> recs;   // record numbers in key order
  std::vector<double> numbers;  // numeric keys, in entry order
  std::string bytes;            // character keys, in entry order, keywidth bytes each
  // Character keys: the first eight bytes of each key as one big-endian
  // number (zero bytes past a narrower key), so that most comparisons of a
  // seek are one integer comparison.
  std::vector<uint64_t> heads;
  uint64_t key_writes = 0;  // the key field's write count when the keys were read

  struct Column {
    int field = -1;
    uint64_t writes = 0;  // the field's write count when it was read in
    int width = 0;
    std::vector<double> numbers;  // numeric fields
    std::string bytes;            // character fields, width bytes each
  };
  mutable std::vector<Column> columns;
  // What this order knows of each field of its table.
  struct FieldUse {
    int column = -1;        // its place in columns, or -1
    bool changing = false;  // written while read through this order: read from the table
    uint64_t reads = 0;     // reads through this order
  };
  mutable std::vector<FieldUse> uses;
};

struct Order {
  std::string file;     // index file name, with ".idx"
  std::string keytext;  // the key's text: a field name
  int keyfield = -1;    // the key field's number in the table
  Type keytype = Type::Char;
  int keywidth = 0;
  int keydec = 0;
  std::shared_ptr<const SortedEntries> entries = std::make_shared<const SortedEntries>();
  // Where the last seek ended: a seek of a later key gallops on from there.
  // The program seeks in ascending keys through orders of a million
  // entries; tolvaran-micro's seek takes 26 ns in ascending keys against
  // 450 ns in random ones on 1,000,000 entries.
  mutable size_t hint = 0;

  const std::vector<uint32_t>& recs() const { return entries->recs; }

  // A sought value made ready for comparing with this order's keys.
  struct Sought {
    const Value* value;
    double lo = 0, hi = 0;      // numeric keys: the values that match
    uint64_t head = 0;          // character keys: the sought bytes compared
    uint64_t mask = 0;          //   with a key's head, and which of them count
    bool head_decides = false;  // a match of the heads is a match
  };
  Sought prepare(const Value& sought) const;
  // Compares the key of entry p with a sought value by the seek's matching
  // rule: <0 the key sorts before every match, 0 it matches, >0 after.
  // `sought` must have the order's key kind.
  int compare(size_t p, const Sought& sought) const {
    const SortedEntries& e = *entries;
    if (keytype == Type::Num) {
      const double k = e.numbers[p];
      if (k < sought.lo) return -1;
      if (k > sought.hi) return 1;
      return 0;
    }
    const uint64_t head = e.heads[p] & sought.mask;
    if (head != sought.head) return head < sought.head ? -1 : 1;
    if (sought.head_decides) return 0;
    return compare_text(p, sought);
  }
  // Position of the first entry that matches or sorts after `sought`.
  size_t lower_bound(const Value& sought) const;
  // Position of record r in the order (recs().size() when absent); looks
  // near position `near` first.
  size_t position_of(const DbfTable& t, uint32_t r, size_t near) const;
  // Field f of the record at entry p, read from this order's own copy of
  // the field when it has one (made once the field is read often through
  // the order). False when the caller must read the table.
  bool read(const DbfTable& t, int f, size_t p, Value& out) const {
    // Numbers and texts without a call: from the keys, or from a column
    // this order holds. Fields of other kinds are read from the table.
    const SortedEntries& e = *entries;
    const FieldDesc& fd = t.fields()[size_t(f)];
    const bool number = is_numeric(fd.type);
    if (!number && fd.type != 'C') return false;
    const uint64_t writes = t.cache().writes[size_t(f)];
    const bool from_keys = f == keyfield && writes == e.key_writes;
    const SortedEntries::Column* column = nullptr;
    if (!from_keys && size_t(f) < e.uses.size()) {
      const SortedEntries::FieldUse& use = e.uses[size_t(f)];
      if (use.changing) return false;
      if (use.column >= 0 && e.columns[size_t(use.column)].writes == writes)
        column = &e.columns[size_t(use.column)];
    }
    if (!from_keys && !column) return read_rarely(t, f, p, out);
    if (number) {
      out.type = Type::Num;
      out.num = from_keys ? e.numbers[p] : column->numbers[p];
      out.width = fd.width;
      out.dec = fd.dec;
    } else {
      out.type = Type::Char;
      const size_t w = size_t(fd.width);
      out.str.assign((from_keys ? e.bytes.data() : column->bytes.data()) + p * w, w);
    }
    return true;
  }

 private:
  int compare_text(size_t p, const Sought& sought) const;
  bool read_rarely(const DbfTable& t, int f, size_t p, Value& out) const;
};

// Sorts every record of t by the key field, or takes the sorted entries
// of the same key from the table's cache when the key field has not been
// written since (character keys byte by byte,
// numeric keys by value; equal keys in ascending record number).
void sort_order(const DbfTable& t, Order& o);
// The entries of every record sorted by numeric field f, as an index on
// that field alone holds them: sorted now, or taken from the table's cache,
// and kept there, so that an index built on the field later in the run is
// not sorted again. A field that holds no number raises RuntimeError naming
// the first record that holds one.
std::shared_ptr<const SortedEntries> numeric_entries(const DbfTable& t, int f);

// Entry order: key, then record number.
bool entry_less(const DbfTable& t, const Order& o, uint32_t a, uint32_t b);
// Entries read from an index file, with their keys.
std::shared_ptr<const SortedEntries> make_entries(const DbfTable& t, const Order& o,
                                                  std::vector<uint32_t> recs);
// The cached entries of o's key, when they are still those of the table.
const TableCache::SortedOrder* cached_order(const DbfTable& t, const Order& o);
// Keeps o's entries in the table's cache, in place of any of the same key.
void remember_order(const DbfTable& t, const Order& o);

}  // namespace xb
