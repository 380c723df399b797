#include "xbase/dbf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "xbase/error.h"
#include "xbase/signals.h"
#include "xbase/table_caches.h"
#include "xbase/table_slots.h"

namespace xb {

namespace {

// The layout of a dBASE III table file (integers little-endian): a file
// header, one field descriptor per field, the byte kHeaderEnd, then the
// records from the header length on, each a deletion mark and the fields.
//
// File header: where each item lies, and why it is there.
constexpr size_t kVersionAt = 0;  // kVersion, or kVersionMemo with a memo field
constexpr uint8_t kVersion = 0x03;
constexpr uint8_t kVersionMemo = 0x83;
constexpr size_t kDateAt = 1;           // year - 1900, month, day: the last header write
constexpr size_t kRecordCountAt = 4;    // u32: the records that count, whatever the file length
constexpr size_t kHeaderLengthAt = 8;   // u16: where record 1 starts
constexpr size_t kRecordLengthAt = 10;  // u16: the deletion mark and the field widths
// 1 in every table this layer creates, as in every table the program has
// ever left (rao.dbf, temp.dbf, vos.dbf), so that they keep their bytes from
// one version to the next; later header writes leave it as it is. No reader
// gives it a meaning: this layer opens tables with any value there.
constexpr size_t kCreationMarkAt = 31;
constexpr char kCreationMark = 1;
constexpr uint32_t kFileHeaderSize = 32;  // the first field descriptor follows

// Field descriptor, one per field in field order.
constexpr size_t kNameAt = 0;  // the name, the rest of its bytes zero
constexpr size_t kNameSize = 11;
constexpr size_t kTypeAt = 11;   // the type letter
constexpr size_t kWidthAt = 16;  // the width; of a character field its low byte
// The decimals; of a character field the high byte of its width, which may
// then reach 65535.
constexpr size_t kDecimalsAt = 17;
constexpr uint32_t kDescriptorSize = 32;
constexpr char kHeaderEnd = 0x0D;  // after the last descriptor

// The record count goes into a table's header in one store, after the
// record it counts: the handler of a signal that reads the header (see
// table_slots.h) finds the count before or after, never a part of each.
static_assert(std::endian::native == std::endian::little, "table headers are little-endian");
void store_record_count(char* header, uint32_t count) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(header + kRecordCountAt), count, __ATOMIC_RELEASE);
}

// Field names compare without regard to case, in ASCII.
char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Short texts compared byte by byte, cheaper than a call for a few bytes.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The date of a header write: year - 1900, month, day, local time.
void put_date(char* p) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  p[0] = char(tm.tm_year);
  p[1] = char(tm.tm_mon + 1);
  p[2] = char(tm.tm_mday);
}

std::string sys_error(const char* what) {
  return std::string(what) + " (" + std::strerror(errno) + ")";
}

// The file is made and its header written with the signals that end the
// process held: one that comes meanwhile finds the table complete.
void write_new_table(const std::string& path, const std::string& header) {
  FatalSignalsHeld held;
  // Refused before anything is emptied when the name leads to a file the
  // run is using.
  int fd = open_output(path, 0, 0644, true);
  if (fd < 0) throw RuntimeError(sys_error("cannot create table"), path);
  forget_cache(path);
  ssize_t n = ::write(fd, header.data(), header.size());
  int saved = errno;
  ::close(fd);
  if (n != ssize_t(header.size())) {
    ::unlink(path.c_str());  // leave no file that is not a table
    errno = n < 0 ? saved : ENOSPC;
    throw RuntimeError(sys_error("cannot write table"), path);
  }
}

}  // namespace

uint8_t DbfTable::version_for(const std::vector<FieldDesc>& fields) {
  for (const auto& f : fields)
    if (f.type == 'M') return kVersionMemo;
  return kVersion;
}

std::unique_ptr<DbfTable> DbfTable::open(const std::string& path) {
  std::unique_ptr<DbfTable> t(new DbfTable);
  t->path_ = path;
  t->fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (t->fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    t->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (t->fd_ < 0) throw RuntimeError(sys_error("cannot open table"), path);
  struct stat st {};
  if (fstat(t->fd_, &st) != 0) throw RuntimeError(sys_error("cannot read table"), path);
  const uint64_t size = uint64_t(st.st_size);
  if (size < kFileHeaderSize + 1)
    throw RuntimeError("not a dBASE III table: shorter than its header", path);
  t->map(false, size_t(size));
  const auto* b = reinterpret_cast<const unsigned char*>(t->base_);
  const uint8_t version = b[kVersionAt];
  if (version != kVersion && version != kVersionMemo)
    throw RuntimeError("not a dBASE III table: version byte " + std::to_string(version), path);
  t->reccount_ = get_u32(t->base_ + kRecordCountAt);
  t->header_len_ = get_u16(t->base_ + kHeaderLengthAt);
  t->reclen_ = get_u16(t->base_ + kRecordLengthAt);
  if (t->header_len_ > size)
    throw RuntimeError("not a dBASE III table: header longer than the file", path);

  int offset = 1;
  uint32_t d = kFileHeaderSize;
  for (; d + kDescriptorSize <= t->header_len_ && b[d] != kHeaderEnd; d += kDescriptorSize) {
    FieldDesc f;
    const char* name = t->base_ + d + kNameAt;
    f.name.assign(name, strnlen(name, kNameSize));
    f.type = char(std::toupper(b[d + kTypeAt]));
    f.width = b[d + kWidthAt];
    f.dec = b[d + kDecimalsAt];
    if (f.type == 'C') f.width += 256 * f.dec, f.dec = 0;
    if (std::strchr("CNFDLM", f.type) == nullptr || f.type == 0)
      throw RuntimeError("unsupported field type '" + std::string(1, f.type) + "'",
                         path + ", field " + f.name);
    if (f.width == 0) throw RuntimeError("field of width 0", path + ", field " + f.name);
    f.offset = offset;
    offset += f.width;
    t->fields_.push_back(std::move(f));
  }
  if (t->fields_.empty()) throw RuntimeError("not a dBASE III table: no fields", path);
  // The descriptors end in 0x0D; a header length beyond it may cover zero
  // bytes only, or every record would be read out of place.
  bool padded = d < t->header_len_ && b[d] == uint8_t(kHeaderEnd);
  for (uint32_t i = d + 1; padded && i < t->header_len_; ++i) padded = b[i] == 0;
  if (!padded) throw RuntimeError("header length disagrees with its field descriptors", path);
  if (offset != t->reclen_)
    throw RuntimeError("record length " + std::to_string(t->reclen_) +
                           " disagrees with its field descriptors (" + std::to_string(offset) + ")",
                       path);
  if (uint64_t(t->header_len_) + uint64_t(t->reccount_) * uint64_t(t->reclen_) > size)
    throw RuntimeError(
        "file is shorter than its record count says (" + std::to_string(t->reccount_) + " records)",
        path);
  t->slot_ = take_table_slot(t->fd_, t->header_len_, t->reclen_);
  t->in_use_ = InUse(st, path, Use::Table);
  t->attach_cache();
  return t;
}

std::unique_ptr<DbfTable> DbfTable::create(const std::string& path, std::vector<FieldDesc> fields) {
  if (fields.empty()) throw RuntimeError("cannot create a table without fields", path);
  int offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldDesc& f = fields[i];
    f.name = upper(f.name);
    f.type = char(std::toupper(static_cast<unsigned char>(f.type)));
    if (f.name.empty() || f.name.size() > kNameSize)
      throw RuntimeError("invalid field name '" + f.name + "'", path);
    for (size_t j = 0; j < i; ++j)
      if (fields[j].name == f.name) throw RuntimeError("duplicate field name " + f.name, path);
    const int max_width = f.type == 'C' ? 65535 : 255;
    if (f.width < 1 || f.width > max_width || f.dec < 0 || f.dec > 255)
      throw RuntimeError("invalid width or decimals", path + ", field " + f.name);
    f.offset = offset;
    offset += f.width;
  }
  if (offset > 65535) throw RuntimeError("record longer than 65535 bytes", path);

  const uint32_t header_len = uint32_t(kFileHeaderSize + kDescriptorSize * fields.size() + 1);
  std::string header(header_len, '\0');
  header[kVersionAt] = char(version_for(fields));
  put_date(&header[kDateAt]);
  put_u32(&header[kRecordCountAt], 0);
  put_u16(&header[kHeaderLengthAt], uint16_t(header_len));
  put_u16(&header[kRecordLengthAt], uint16_t(offset));
  header[kCreationMarkAt] = kCreationMark;
  for (size_t i = 0; i < fields.size(); ++i) {
    char* d = &header[kFileHeaderSize + kDescriptorSize * i];
    const FieldDesc& f = fields[i];
    std::memcpy(d + kNameAt, f.name.data(), f.name.size());
    d[kTypeAt] = f.type;
    if (f.type == 'C') {
      d[kWidthAt] = char(f.width & 0xFF);
      d[kDecimalsAt] = char(f.width >> 8);
    } else {
      d[kWidthAt] = char(f.width);
      d[kDecimalsAt] = char(f.dec);
    }
  }
  header[header_len - 1] = kHeaderEnd;

  write_new_table(path, header);
  return open(path);
}

DbfTable::~DbfTable() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; close() is called explicitly on every
    // normal path, so this only runs while an error is already on its way.
  }
}

void DbfTable::map(bool writable, size_t length) {
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  void* p = mmap(nullptr, length, prot, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) throw RuntimeError(sys_error("cannot map table"), path_);
  base_ = static_cast<char*>(p);
  mapped_ = length;
  writable_ = writable;
}

void DbfTable::make_writable() {
  if (writable_) return;
  int flags = fcntl(fd_, F_GETFL);
  if ((flags & O_ACCMODE) != O_RDWR) throw RuntimeError("table is read-only", path_);
  if (mprotect(base_, mapped_, PROT_READ | PROT_WRITE) != 0)
    throw RuntimeError(sys_error("cannot write table"), path_);
  writable_ = true;
}

[[noreturn]] void DbfTable::out_of_range(uint32_t recno) const {
  throw RuntimeError("record " + std::to_string(recno) + " out of range", path_);
}

// The header of a changed table carries the date of the change at once,
// so the file is complete whenever the process ends.
void DbfTable::mark_changed() {
  if (changed_) return;
  write_header_counts();
  changed_ = true;
}

void DbfTable::write_header_counts() {
  make_writable();
  put_date(base_ + kDateAt);
  store_record_count(base_, reccount_);
}

void DbfTable::grow(uint32_t records) {
  const size_t needed = header_len_ + size_t(records) * size_t(reclen_);
  if (needed <= mapped_) return;
  size_t length = std::max(needed, mapped_ + mapped_ / 2 + size_t(reclen_) * 64);
  table_slot_grows(slot_);
  // The room is taken on the disk before it is written through the mapping:
  // on a full disk a write into a mapped hole would end the process.
  if (int e = posix_fallocate(fd_, off_t(mapped_), off_t(length - mapped_)); e != 0) {
    (void)ftruncate(fd_, off_t(file_length()));
    errno = e;
    throw RuntimeError(sys_error("cannot write table"), path_);
  }
  void* p = mremap(base_, mapped_, length, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw RuntimeError(sys_error("cannot map table"), path_);
  base_ = static_cast<char*>(p);
  mapped_ = length;
}

uint32_t DbfTable::append_blank() {
  make_writable();
  grow(reccount_ + 1);
  char* r = base_ + header_len_ + size_t(reccount_) * size_t(reclen_);
  std::memset(r, ' ', size_t(reclen_));
  ++reccount_;
  for (auto& column : cache_->numbers)
    if (!column.empty()) column.push_back(0);  // a blank field reads 0
  appended_ = true;
  mark_changed();
  store_record_count(base_, reccount_);
  return reccount_;
}

void DbfTable::close() {
  if (fd_ < 0) return;
  std::string error;
  if (changed_ && base_) write_header_counts();
  if (base_) munmap(base_, mapped_);
  base_ = nullptr;
  // A table that grew is cut to its last record (file_length()).
  if (appended_ && ftruncate(fd_, off_t(file_length())) != 0)
    error = sys_error("cannot write table");
  update_cache_size();
  release_table_slot(slot_);
  slot_ = -1;
  in_use_.release();
  ::close(fd_);
  fd_ = -1;
  if (!error.empty()) throw RuntimeError(error, path_);
}

int DbfTable::field_index(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (iequal(fields_[i].name, name)) return int(i);
  return -1;
}

void DbfTable::get_other(uint32_t recno, const FieldDesc& fd, Value& out) const {
  const bool eof = recno < 1 || recno > reccount_;
  const char* p = eof ? nullptr : record(recno) + fd.offset;
  const size_t w = size_t(fd.width);
  if (fd.type == 'L') {
    const char c = eof ? ' ' : p[0];
    out.type = Type::Logical;
    out.log = c == 'T' || c == 't' || c == 'Y' || c == 'y';
    return;
  }
  out.type = value_type(fd.type);
  if (eof)
    out.str.assign(w, ' ');
  else
    out.str.assign(p, w);
}

namespace {

int64_t modified_ns(const struct stat& st) {
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// The file as the cache last saw it: size, modification time and layout.
// Another program that rewrites the file between two openings changes at
// least one of them in practice; the cache is then dropped.
bool DbfTable::cache_matches(const TableCache& c, const struct stat& st) const {
  return c.file_size == uint64_t(st.st_size) && c.modified_ns == modified_ns(st) &&
         c.reccount == reccount_ && c.header_len == header_len_ && c.reclen == reclen_ &&
         c.numbers.size() == fields_.size();
}

void DbfTable::attach_cache() {
  struct stat st {};
  const bool known = fstat(fd_, &st) == 0;
  if (known) {
    std::shared_ptr<TableCache> kept = kept_cache(st);
    if (kept && cache_matches(*kept, st)) {
      cache_ = std::move(kept);
      return;
    }
  }
  cache_ = std::make_shared<TableCache>();
  cache_->numbers.resize(fields_.size());
  cache_->reads.resize(fields_.size());
  cache_->writes.resize(fields_.size());
  remember_file(st);
  if (known) keep_cache(st, cache_);
}

void DbfTable::remember_file(const struct stat& st) {
  cache_->file_size = uint64_t(st.st_size);
  cache_->modified_ns = modified_ns(st);
  cache_->reccount = reccount_;
  cache_->header_len = header_len_;
  cache_->reclen = reclen_;
}

void DbfTable::update_cache_size() {
  if (!cache_) return;  // a table refused at opening has none
  struct stat st {};
  if (fstat(fd_, &st) == 0) remember_file(st);
}

// A field read often is decoded whole, once for the run: the program reads
// the same numeric fields of the same tables in every window.
double DbfTable::read_number(uint32_t recno, int f) const {
  const FieldDesc& fd = fields_[size_t(f)];
  double v;
  if (++cache_->reads[size_t(f)] <= column_after_reads(reccount_))
    v = parse_numeric(record(recno) + fd.offset, fd.width);
  else
    v = numbers(f)[recno - 1];
  if (std::isnan(v)) [[unlikely]]
    not_a_number(recno, f);
  return v;
}

const std::vector<double>& DbfTable::numbers(int f) const {
  std::vector<double>& column = cache_->numbers[size_t(f)];
  if (column.size() != reccount_) {
    column.clear();
    std::vector<double> values;
    decode_numbers(f, values);
    column = std::move(values);
  }
  return column;
}

bool DbfTable::decode_numbers(int f, std::vector<double>& values) const {
  const std::vector<double>& kept = cache_->numbers[size_t(f)];
  bool all = true;  // every field holds a number (NaN is the one value unequal to itself)
  if (kept.size() == reccount_) {
    values = kept;
    for (double v : values) all &= v == v;
    return all;
  }
  const FieldDesc& fd = fields_[size_t(f)];
  const size_t n = reccount_;
  values.resize(n);
  auto part = [&](size_t from, size_t to, bool& numbers) {
    bool here = true;
    for (size_t i = from; i < to; ++i) {
      const double v = parse_numeric(record(uint32_t(i + 1)) + fd.offset, fd.width);
      values[i] = v;
      here &= v == v;
    }
    numbers = here;
  };
  // A large table is read in parts by several threads at once: each part
  // is its own stretch of records and of values.
  constexpr size_t kPerThread = size_t(1) << 17;
  constexpr size_t kThreads = 4;
  const size_t threads = std::min<size_t>(
      {kThreads, std::max(1u, std::thread::hardware_concurrency()), n / kPerThread});
  if (threads <= 1) {
    part(0, n, all);
    return all;
  }
  bool numbers[kThreads];
  std::vector<std::thread> helpers;
  const size_t share = n / threads;
  for (size_t k = 1; k < threads; ++k)
    helpers.emplace_back(part, k * share, k + 1 == threads ? n : (k + 1) * share,
                         std::ref(numbers[k]));
  part(0, share, numbers[0]);
  for (std::thread& h : helpers) h.join();
  for (size_t k = 0; k < threads; ++k) all &= numbers[k];
  return all;
}

namespace {

// A field's bytes as they can be shown in a message: a byte outside the
// printable ASCII characters as \xNN.
std::string shown_bytes(const char* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += char(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

}  // namespace

void DbfTable::not_a_number(uint32_t recno, int f) const {
  const FieldDesc& fd = fields_[size_t(f)];
  throw RuntimeError("numeric field holds no number (\"" +
                         shown_bytes(record(recno) + fd.offset, size_t(fd.width)) + "\")",
                     path_ + ", field " + fd.name + ", record " + std::to_string(recno));
}

void DbfTable::refuse_non_numbers(const std::vector<double>& values, int f) const {
  for (size_t k = 0; k < values.size(); ++k)
    if (std::isnan(values[k])) not_a_number(uint32_t(k + 1), f);
}

void DbfTable::wrote_field(uint32_t recno, int f, double stored) {
  ++cache_->writes[size_t(f)];
  std::vector<double>& column = cache_->numbers[size_t(f)];
  if (!column.empty()) {
    const FieldDesc& fd = fields_[size_t(f)];
    column[recno - 1] =
        std::isnan(stored) ? parse_numeric(record(recno) + fd.offset, fd.width) : stored;
  }
}

[[noreturn]] void DbfTable::put_error(uint32_t recno, int f, const std::string& what) const {
  throw RuntimeError(
      what, path_ + ", field " + fields_[size_t(f)].name + ", record " + std::to_string(recno));
}

void DbfTable::put(uint32_t recno, int f, const Value& v) {
  const FieldDesc& fd = fields_[size_t(f)];
  char* p = wrecord(recno) + fd.offset;
  const size_t w = size_t(fd.width);
  if (is_numeric(fd.type)) {
    if (!v.is_num()) put_error(recno, f, "type mismatch: a numeric field takes numbers only");
    const StoredNumber stored = numeric_storage(v.num, fd.width, fd.dec);
    if (!stored.fits) [[unlikely]] {
      // Not the asterisks dBASE writers habitually store: a blank field,
      // which reads 0, and an error that stops the run, so that no output
      // is made from a number the table could not hold.
      std::memset(p, ' ', w);
      wrote_field(recno, f);
      put_error(recno, f,
                "numeric overflow: " + number_text(v.num, 1, fd.dec) + " is wider than the field");
    }
    put_stored(recno, f, stored);
    return;
  }
  if (fd.type == 'L') {
    if (v.type != Type::Logical) put_error(recno, f, "type mismatch: a logical field");
    p[0] = v.log ? 'T' : 'F';
    wrote_field(recno, f);
    return;
  }
  const Type want = value_type(fd.type);
  if (v.type != want) put_error(recno, f, "type mismatch: the field takes another type");
  const size_t n = std::min(w, v.str.size());
  std::memcpy(p, v.str.data(), n);
  std::memset(p + n, ' ', w - n);
  wrote_field(recno, f);
  if (v.str.find_first_not_of(' ', w) != std::string::npos && v.str.size() > w)
    put_error(recno, f, "text too long: cut to the field's width of " + std::to_string(w));
}

void DbfTable::put_stored(uint32_t recno, int f, const StoredNumber& s) {
  const FieldDesc& fd = fields_[size_t(f)];
  stored_number_text(s, fd.width, fd.dec, wrecord(recno) + fd.offset);
  // The column of decoded numbers, when there is one, takes the number the
  // digits read back as.
  wrote_field(recno, f, s.value);
}

void DbfTable::put_raw(uint32_t recno, int f, std::string_view bytes) {
  const FieldDesc& fd = fields_[size_t(f)];
  char* p = wrecord(recno) + fd.offset;
  const size_t n = std::min(size_t(fd.width), bytes.size());
  std::memcpy(p, bytes.data(), n);
  std::memset(p + n, ' ', size_t(fd.width) - n);
  wrote_field(recno, f);
}

void DbfTable::set_deleted(uint32_t recno, bool mark) { wrecord(recno)[0] = mark ? '*' : ' '; }

}  // namespace xb
