// dBASE III table files.
//
// A table is mapped into memory when it is opened, so opening costs the
// same whatever the record count, and a record is reached in O(1). Every
// field is checked to lie inside its record when the header is read, so a
// field read never leaves the record. Writes go straight into the mapping
// (the file on disk); the header (record count, date) is written whenever
// records are added and when the table is closed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/coding.h"
#include "xbase/in_use.h"
#include "xbase/value.h"

struct stat;

namespace xb {

struct SortedEntries;

struct FieldDesc {
  std::string name;  // as stored in the header (upper case in tables this layer writes)
  char type = 'C';   // C, N, F, D, L, M
  int width = 0;
  int dec = 0;
  int offset = 0;  // from the start of the record (the deletion mark is byte 0)
};

// Whether a field of this type holds a number: N, and F, which is stored
// and read the same way.
inline bool is_numeric(char type) { return type == 'N' || type == 'F'; }

// The kind of value a field of this type reads as and takes.
inline Type value_type(char type) {
  switch (type) {
    case 'N':
    case 'F':
      return Type::Num;
    case 'L':
      return Type::Logical;
    case 'D':
      return Type::Date;
    case 'M':
      return Type::Memo;
    default:
      return Type::Char;
  }
}

// Reads of a field after which it is read for every record at once, into
// a column of numbers (a table's, by record number) or of field values (an
// order's, in entry order): a few dozen reads plus one for every sixteen
// records, so that a field read here and there stays in the records and
// one read all along (the window filter reads ti's fyear at every record
// in every window; the preparation reads ti's nr along ti's patnr order)
// is read in one pass. Without the table's columns the whole program took
// 7 % longer on 1,000,000 patents, without the order's 13 % (medians of 7
// to 11 paired runs).
inline size_t column_after_reads(size_t records) { return 64 + records / 16; }

// What the layer learns about a table file during a run, kept across its
// closing and reopening (the program reopens the same tables in every
// window): decoded numeric columns and sorted orders. Only this process
// writes the tables while it runs, so a cache stays valid until this
// process writes the field it concerns or makes the file anew.
struct TableCache {
  // Decoded numeric fields, one value per record; empty until built.
  std::vector<std::vector<double>> numbers;
  // Reads of each numeric field since the table was opened; a column is
  // decoded whole once a field is read often.
  std::vector<uint64_t> reads;
  // Writes to each field during the run; an order built on a field is
  // valid while the count it was built at stands.
  std::vector<uint64_t> writes;
  struct SortedOrder {
    int keyfield;
    char keytype;
    int keywidth, keydec;
    uint32_t reccount;
    uint64_t writes;  // the key field's write count when it was sorted
    std::shared_ptr<const SortedEntries> entries;
  };
  std::vector<SortedOrder> orders;
  // The file as it was when last opened or closed by this process.
  uint64_t file_size = 0;
  int64_t modified_ns = 0;
  uint32_t reccount = 0, header_len = 0;
  int reclen = 0;
};

class DbfTable {
 public:
  // Opens an existing table; raises RuntimeError naming the file when it
  // cannot be opened or is not a dBASE III table.
  static std::unique_ptr<DbfTable> open(const std::string& path);
  // Writes a new table with these fields and no record, replacing a file of
  // that name, and opens it. A file that is the same file as one in use by
  // the run is refused (in_use.h) and left as it was.
  static std::unique_ptr<DbfTable> create(const std::string& path, std::vector<FieldDesc> fields);

  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Writes the header of a changed table and unmaps the file.
  void close();

  const std::string& path() const { return path_; }
  uint32_t reccount() const { return reccount_; }
  const std::vector<FieldDesc>& fields() const { return fields_; }
  int record_length() const { return reclen_; }
  // Field number (0-based) of a name, matched without regard to case; -1.
  int field_index(std::string_view name) const;
  // Record recno (1 to reccount): its bytes, record_length() long.
  const char* record(uint32_t recno) const {
    return base_ + header_len_ + (recno - 1) * size_t(reclen_);
  }
  bool deleted(uint32_t recno) const { return record(recno)[0] == '*'; }
  // Whether records are being written (the table was written since it
  // was opened).
  bool writing() const { return writable_; }
  // Asks the processor to fetch record recno (1 to reccount) ahead of its
  // use.
  void prefetch(uint32_t recno) const { __builtin_prefetch(record(recno), 0, 3); }

  // The value of field f in record recno; recno 0 or beyond the count is the
  // end-of-file record, whose fields read blank (texts) or 0 (numbers).
  Value get(uint32_t recno, int f) const {
    Value v;
    get(recno, f, v);
    return v;
  }
  // The same into `out`: numbers without a call.
  void get(uint32_t recno, int f, Value& out) const {
    const FieldDesc& fd = fields_[size_t(f)];
    if (is_numeric(fd.type)) {
      out.type = Type::Num;
      out.num = get_number(recno, f);
      out.width = fd.width;
      out.dec = fd.dec;
      return;
    }
    get_other(recno, fd, out);
  }
  // Numeric fields only: the number field f holds in recno (0 when blank).
  // A field that holds no number raises RuntimeError naming the table, the
  // field and the record.
  double get_number(uint32_t recno, int f) const {
    if (recno < 1 || recno > reccount_) return 0;
    const std::vector<double>& column = cache_->numbers[size_t(f)];
    if (recno > column.size()) return read_number(recno, f);
    const double v = column[recno - 1];
    if (std::isnan(v)) [[unlikely]]
      not_a_number(recno, f);
    return v;
  }
  // Numeric field f of every record into `values`, values[r - 1] for
  // record r; NaN for a field that holds no number (nothing is raised: a
  // record is refused when it is read). False when there is such a field.
  // A large table is decoded by several threads at once; a column the
  // table's cache keeps is copied.
  bool decode_numbers(int f, std::vector<double>& values) const;
  // The error for numeric field f of record recno, which holds no number:
  // a RuntimeError naming the table, the field and the record, with the
  // field's bytes.
  [[noreturn]] void not_a_number(uint32_t recno, int f) const;
  // Raises not_a_number for the first record whose value in `values`
  // (values[r - 1] for record r, as decode_numbers gives them) is NaN.
  void refuse_non_numbers(const std::vector<double>& values, int f) const;
  // The run-wide cache of this table's file.
  TableCache& cache() const { return *cache_; }
  // Stores v into field f of record recno by the field's rules (texts
  // padded or cut, numbers by the numeric storage rule). Raises RuntimeError
  // for a value of the wrong kind, a number too wide (the field is left
  // blank) or a text whose cut part is not blank (the cut text stays).
  void put(uint32_t recno, int f, const Value& v);
  // Stores into numeric field f of record recno a number already brought
  // under the storage rule for this field's width and decimals (a
  // numeric_storage result that fits).
  void put_stored(uint32_t recno, int f, const StoredNumber& s);
  // Copies the raw bytes of a field (same width) into record recno.
  void put_raw(uint32_t recno, int f, std::string_view bytes);
  void set_deleted(uint32_t recno, bool mark);
  // Appends a blank record and returns its number.
  uint32_t append_blank();

  // The version byte for a new table of these fields: 0x83 with a memo field.
  static uint8_t version_for(const std::vector<FieldDesc>& fields);

 private:
  DbfTable() = default;
  void map(bool writable, size_t length);
  void make_writable();
  // Record recno for writing; the header is written first when this is
  // the table's first change.
  char* wrecord(uint32_t recno) {
    if (recno < 1 || recno > reccount_) [[unlikely]]
      out_of_range(recno);
    if (!changed_) [[unlikely]]
      mark_changed();
    return base_ + header_len_ + (recno - 1) * size_t(reclen_);
  }
  [[noreturn]] void out_of_range(uint32_t recno) const;
  [[noreturn]] void put_error(uint32_t recno, int f, const std::string& what) const;
  // The length of the table's file: the header and the records. The file
  // ends with the last record (with the header's 0x0D when there is none),
  // without the end-of-file byte 0x1A that dBASE writers habitually add:
  // the tables the program leaves have never had one, and readers take the
  // record count from the header, which every reader must honour.
  size_t file_length() const { return header_len_ + size_t(reccount_) * size_t(reclen_); }
  void write_header_counts();
  void mark_changed();
  double read_number(uint32_t recno, int f) const;
  // Numeric field f of every record, decoded once for the run and kept in
  // the table's cache (decode_numbers).
  const std::vector<double>& numbers(int f) const;
  void get_other(uint32_t recno, const FieldDesc& fd, Value& out) const;
  // Notes a write of field f of recno; `stored` is the number the field
  // now reads as, when the writer knows it (NaN: read it from the record).
  void wrote_field(uint32_t recno, int f, double stored = std::numeric_limits<double>::quiet_NaN());
  void attach_cache();
  bool cache_matches(const TableCache& c, const struct stat& st) const;
  void remember_file(const struct stat& st);
  void update_cache_size();
  void grow(uint32_t records);

  std::string path_;
  int fd_ = -1;
  bool writable_ = false;
  bool changed_ = false;
  bool appended_ = false;
  char* base_ = nullptr;
  size_t mapped_ = 0;
  uint32_t reccount_ = 0;
  uint32_t header_len_ = 0;
  int reclen_ = 0;
  std::vector<FieldDesc> fields_;
  int slot_ = -1;  // see table_slots.h
  InUse in_use_;   // while the file is open
  std::shared_ptr<TableCache> cache_;
};

}  // namespace xb
