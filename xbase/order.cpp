#include "xbase/order.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "xbase/coding.h"
#include "xbase/error.h"
#include "xbase/in_use.h"
#include "xbase/lowfile.h"

namespace xb {

namespace {

constexpr char kMagic[8] = {'T', 'V', 'I', 'D', 'X', '0', '1', '\0'};
constexpr size_t kFixedHeader = 20;
// The record numbers of an index file are written from memory and read
// back into it whole, as this machine holds them; the file is little-endian.
static_assert(std::endian::native == std::endian::little,
              "index files hold their record numbers as little-endian memory");

const char* key_bytes(const DbfTable& t, const Order& o, uint32_t r) {
  return t.record(r) + t.fields()[size_t(o.keyfield)].offset;
}

double key_number(const DbfTable& t, const Order& o, uint32_t r) {
  return t.get_number(r, o.keyfield);
}

// Entry order: key, then record number.
bool entry_less(const DbfTable& t, const Order& o, uint32_t a, uint32_t b) {
  if (o.keytype == Type::Num) {
    double ka = key_number(t, o, a), kb = key_number(t, o, b);
    if (ka != kb) return ka < kb;
  } else {
    int c = std::memcmp(key_bytes(t, o, a), key_bytes(t, o, b), size_t(o.keywidth));
    if (c != 0) return c < 0;
  }
  return a < b;
}

// Half a unit in the key's last decimal place.
double half_unit(int dec) {
  static const double kHalves[] = {0.5,   0.05,  0.005, 5e-4,  5e-5,  5e-6,  5e-7,
                                   5e-8,  5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14,
                                   5e-15, 5e-16, 5e-17, 5e-18, 5e-19};
  return dec >= 0 && dec <= 18 ? kHalves[dec] : 0.5 / std::pow(10.0, dec);
}

// Order-preserving unsigned form of a number's value.
uint64_t sortable_bits(double k) {
  if (k == 0) k = 0;  // -0 sorts as 0
  uint64_t bits;
  std::memcpy(&bits, &k, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}

// The digits of radix sorting, 11 bits each: the counters of a pass stay
// in the processor's cache.
constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t(1) << kDigitBits;
constexpr uint64_t kDigitMask = kBuckets - 1;

// How many keys have each digit, for every pass over the bits of the keys
// from `low` upwards, counted in one read of the keys.
class DigitCounts {
 public:
  DigitCounts(const std::vector<uint64_t>& keys, int low)
      : low_(low),
        passes_((64 - low + kDigitBits - 1) / kDigitBits),
        count_(size_t(passes_) * kBuckets) {
    for (uint64_t k : keys)
      for (int pass = 0; pass < passes_; ++pass) ++count_[index(pass, k)];
  }
  int passes() const { return passes_; }
  size_t digit(int pass, uint64_t key) const {
    return (key >> (low_ + pass * kDigitBits)) & kDigitMask;
  }
  // Where the keys of each digit start in the pass's output; nullptr when
  // every one of the n keys has the digit of `any_key`: the pass is left out.
  uint32_t* places(int pass, uint64_t any_key, size_t n) {
    uint32_t* c = &count_[size_t(pass) * kBuckets];
    if (c[digit(pass, any_key)] == n) return nullptr;
    uint32_t sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t here = c[b];
      c[b] = sum;
      sum += here;
    }
    return c;
  }

 private:
  size_t index(int pass, uint64_t key) const { return size_t(pass) * kBuckets + digit(pass, key); }
  int low_;
  int passes_;
  std::vector<uint32_t> count_;
};

// Stable radix sort of record numbers by 64-bit keys.
void radix_sort(std::vector<uint64_t>& keys, std::vector<uint32_t>& recs) {
  const size_t n = keys.size();
  if (n < 4096) {
    // A small table is sorted directly: the passes' counters would cost more.
    std::vector<std::pair<uint64_t, uint32_t>> pairs(n);
    for (size_t i = 0; i < n; ++i) pairs[i] = {keys[i], recs[i]};
    std::sort(pairs.begin(), pairs.end());  // equal keys keep ascending record numbers
    for (size_t i = 0; i < n; ++i) keys[i] = pairs[i].first, recs[i] = pairs[i].second;
    return;
  }
  DigitCounts digits(keys, 0);
  std::vector<uint64_t> keys2(n);
  std::vector<uint32_t> recs2(n);
  for (int pass = 0; pass < digits.passes(); ++pass) {
    uint32_t* place = digits.places(pass, keys[0], n);
    if (!place) continue;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t at = place[digits.digit(pass, keys[i])]++;
      keys2[at] = keys[i];
      recs2[at] = recs[i];
    }
    keys.swap(keys2);
    recs.swap(recs2);
  }
}

// Stable radix sort of items whose key is held in the bits from `low`
// upwards (the bits below carry a record number, already ascending): only
// the key's bits are sorted, in one array.
void radix_sort_packed(std::vector<uint64_t>& items, int low) {
  const size_t n = items.size();
  if (n < 4096) {
    std::sort(items.begin(), items.end());
    return;
  }
  DigitCounts digits(items, low);
  std::vector<uint64_t> items2(n);
  for (int pass = 0; pass < digits.passes(); ++pass) {
    uint32_t* place = digits.places(pass, items[0], n);
    if (!place) continue;
    for (uint64_t k : items) items2[place[digits.digit(pass, k)]++] = k;
    items.swap(items2);
  }
}

// Sorts the records by numeric keys (values[r - 1] is record r's key).
// Whole numbers within 2^32 of the smallest (the usual keys: patent
// numbers, years) are sorted by that distance packed above the record
// number, so only the digits they differ in are sorted, in one array; other
// numbers by their order-preserving bits.
void sort_by_numbers(const std::vector<double>& values, std::vector<uint32_t>& recs) {
  constexpr double kSpan = 4294967296.0;  // 2^32
  double lo = values.empty() ? 0 : values[0], hi = lo;
  bool whole = true;
  for (double v : values) {
    whole = whole && v == std::floor(v);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (whole && hi - lo < kSpan) {
    std::vector<uint64_t> items(values.size());
    for (size_t i = 0; i < values.size(); ++i) items[i] = uint64_t(values[i] - lo) << 32 | recs[i];
    radix_sort_packed(items, 32);
    for (size_t i = 0; i < items.size(); ++i) recs[i] = uint32_t(items[i]);
    return;
  }
  std::vector<uint64_t> keys(values.size());
  for (size_t i = 0; i < values.size(); ++i) keys[i] = sortable_bits(values[i]);
  radix_sort(keys, recs);
}

}  // namespace

Order::Sought Order::prepare(const Value& sought) const {
  Sought s{&sought};
  if (keytype == Type::Num) {
    const double tol = half_unit(keydec);
    s.lo = sought.num - tol;
    s.hi = sought.num + tol;
    return s;
  }
  // The sought bytes that fall within the key's first eight, big-endian
  // from the top like the keys' heads.
  const size_t m = std::min({size_t(8), sought.str.size(), size_t(keywidth)});
  s.head = __builtin_bswap64(load_bytes(sought.str.data(), m));
  s.mask = m == 0 ? 0 : ~uint64_t(0) << (64 - 8 * m);
  s.head_decides = sought.str.size() <= 8 && sought.str.size() <= size_t(keywidth);
  return s;
}

// A sought text that the first eight bytes do not decide.
int Order::compare_text(size_t p, const Sought& sought) const {
  const SortedEntries& e = *entries;
  const std::string& str = sought.value->str;
  const size_t w = size_t(keywidth);
  const char* k = e.bytes.data() + p * w;
  const size_t n = std::min(w, str.size());
  int c = std::memcmp(k, str.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  // A sought text longer than the key matches only when what lies beyond
  // the key's width is blank.
  if (str.size() > w && str.find_first_not_of(' ', w) != std::string::npos) return -1;
  return 0;
}

size_t Order::lower_bound(const Value& value) const {
  const Sought sought = prepare(value);
  SortedEntries::SeekMemo* memo = nullptr;
  if (keytype == Type::Char && sought.head_decides) {
    std::vector<SortedEntries::SeekMemo>& seeks = entries->seeks;
    if (seeks.empty()) seeks.resize(SortedEntries::kSeekMemos);
    const uint64_t h = (sought.head ^ sought.mask * 0x9E3779B97F4A7C15ULL) * 0xC2B2AE3D27D4EB4FULL;
    memo = &seeks[h >> 54];  // 1024 memos
    if (memo->position != SIZE_MAX && memo->head == sought.head && memo->mask == sought.mask)
      return hint = memo->position;
  }
  const size_t n = recs().size();
  size_t lo = 0, hi = n;
  // Seeks mostly come in ascending keys (a relation following its parent
  // through the same order): start from where the last one ended.
  if (hint < n) {
    if (compare(hint, sought) < 0) {
      lo = hint + 1;
      for (size_t step = 1;; step *= 2) {
        const size_t probe = hint + step;
        if (probe >= n) break;
        if (compare(probe, sought) >= 0) {
          hi = probe;
          break;
        }
        lo = probe + 1;
      }
    } else {
      hi = hint;
      if (hint > 0 && compare(hint - 1, sought) < 0) lo = hint;
    }
  }
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (compare(mid, sought) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  hint = lo;
  if (memo) *memo = {sought.head, sought.mask, lo};
  return lo;
}

size_t Order::position_of(const DbfTable& t, uint32_t r, size_t near) const {
  const std::vector<uint32_t>& e = recs();
  const size_t n = e.size();
  if (r < 1 || r > t.reccount()) return n;
  // A record near the current position (the start of a group walked a
  // moment ago) is found without a search.
  constexpr size_t kNear = 64;
  for (size_t d = 0; d <= kNear; ++d) {
    if (near >= d && near - d < n && e[near - d] == r) return near - d;
    if (near + d < n && e[near + d] == r) return near + d;
  }
  // Otherwise by (key, record number), the entries' order.
  size_t lo = 0, hi = n;
  if (keytype == Type::Num) {
    const double k = t.get_number(r, keyfield);
    const std::vector<double>& keys = entries->numbers;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (keys[mid] < k || (keys[mid] == k && e[mid] < r))
        lo = mid + 1;
      else
        hi = mid;
    }
  } else {
    const size_t w = size_t(keywidth);
    const char* k = key_bytes(t, *this, r);
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(entries->bytes.data() + mid * w, k, w);
      if (c < 0 || (c == 0 && e[mid] < r))
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  return lo < n && e[lo] == r ? lo : n;
}

namespace {

void set_number(Value& out, double n, const FieldDesc& fd) {
  out.type = Type::Num;
  out.num = n;
  out.width = fd.width;
  out.dec = fd.dec;
}

void set_field_value(Value& out, const FieldDesc& fd, const SortedEntries::Column& c, size_t p) {
  if (is_numeric(fd.type)) return set_number(out, c.numbers[p], fd);
  out.type = Type::Char;
  out.str.assign(c.bytes.data() + p * size_t(c.width), size_t(c.width));
}

// Visits the records of the entries in entry order, which lies scattered
// over the table: the records some entries ahead are fetched meanwhile.
template <class Visit>
void in_entry_order(const DbfTable& t, const std::vector<uint32_t>& recs, Visit visit) {
  constexpr size_t kAhead = 16;
  for (size_t p = 0; p < recs.size(); ++p) {
    if (p + kAhead < recs.size()) t.prefetch(recs[p + kAhead]);
    visit(p, t.record(recs[p]));
  }
}

// Field f of every entry's record, in entry order.
SortedEntries::Column read_column(const DbfTable& t, const SortedEntries& e, int f) {
  const FieldDesc& fd = t.fields()[size_t(f)];
  SortedEntries::Column c;
  c.field = f;
  c.writes = t.cache().writes[size_t(f)];
  c.width = fd.width;
  const size_t w = size_t(fd.width);
  if (is_numeric(fd.type)) {
    // From the records' own bytes, which every write keeps current. The
    // column is read whole: a field that holds no number in any record is
    // refused now (the first such record).
    c.numbers.resize(e.recs.size());
    uint32_t bad = UINT32_MAX;
    in_entry_order(t, e.recs, [&](size_t p, const char* rec) {
      c.numbers[p] = parse_numeric(rec + fd.offset, fd.width);
      if (std::isnan(c.numbers[p])) [[unlikely]]
        bad = std::min(bad, e.recs[p]);
    });
    if (bad != UINT32_MAX) t.not_a_number(bad, f);
  } else {
    c.bytes.resize(e.recs.size() * w);
    in_entry_order(t, e.recs, [&](size_t p, const char* rec) {
      std::memcpy(&c.bytes[p * w], rec + fd.offset, w);
    });
  }
  return c;
}

}  // namespace

// What read() does not find ready: the first reads of a number or text
// field through this order (its column is made once the field is read
// often), and the first read after a write to a field this order holds a
// column of.
bool Order::read_rarely(const DbfTable& t, int f, size_t p, Value& out) const {
  const SortedEntries& e = *entries;
  const FieldDesc& fd = t.fields()[size_t(f)];
  if (e.uses.size() != t.fields().size()) e.uses.assign(t.fields().size(), {});
  SortedEntries::FieldUse& use = e.uses[size_t(f)];
  if (use.column >= 0) {
    // A field written while it is read here is read from the table.
    use.changing = true;
    e.columns[size_t(use.column)] = SortedEntries::Column{};
    use.column = -1;
    return false;
  }
  if (use.changing || ++use.reads <= 64 + e.recs.size() / 16) return false;
  use.column = int(e.columns.size());
  e.columns.push_back(read_column(t, e, f));
  set_field_value(out, fd, e.columns.back(), p);
  return true;
}

namespace {

// The keys of the entries, in entry order.
void read_keys(const DbfTable& t, const Order& o, SortedEntries& e) {
  if (o.keytype == Type::Num) {
    e.numbers.resize(e.recs.size());
    for (size_t p = 0; p < e.recs.size(); ++p) e.numbers[p] = key_number(t, o, e.recs[p]);
    return;
  }
  const size_t w = size_t(o.keywidth);
  const int offset = t.fields()[size_t(o.keyfield)].offset;
  e.bytes.resize(e.recs.size() * w);
  e.heads.resize(e.recs.size());
  in_entry_order(t, e.recs, [&](size_t p, const char* rec) {
    const char* k = rec + offset;
    std::memcpy(&e.bytes[p * w], k, w);
    e.heads[p] = __builtin_bswap64(load_bytes(k, std::min<size_t>(w, 8)));
  });
}

// The entries of every record sorted by key. Numeric keys are read straight
// from the records (one pass through the file, no column kept) and come out
// of the sort in entry order with them.
std::shared_ptr<const SortedEntries> sorted_entries(const DbfTable& t, const Order& o) {
  auto e = std::make_shared<SortedEntries>();
  e->key_writes = t.cache().writes[size_t(o.keyfield)];
  const uint32_t n = t.reccount();
  e->recs.resize(n);
  for (uint32_t r = 1; r <= n; ++r) e->recs[r - 1] = r;
  if (o.keytype == Type::Num) {
    std::vector<double> values;
    if (!t.decode_numbers(o.keyfield, values)) t.refuse_non_numbers(values, o.keyfield);
    sort_by_numbers(values, e->recs);
    e->numbers.resize(n);
    for (uint32_t i = 0; i < n; ++i) e->numbers[i] = values[e->recs[i] - 1];
    return e;
  }
  // Character keys: a radix sort on eight bytes after the beginning that
  // every key shares, then each run of equal such bytes put in order by the
  // rest of the key.
  const size_t w = size_t(o.keywidth);
  size_t shared = w;
  for (uint32_t r = 2; r <= n && shared > 0; ++r) {
    const char* first = key_bytes(t, o, 1);
    const char* k = key_bytes(t, o, r);
    size_t i = 0;
    while (i < shared && k[i] == first[i]) ++i;
    shared = i;
  }
  std::vector<uint64_t> heads(n);
  for (uint32_t r = 1; r <= n; ++r) {
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key_bytes(t, o, r));
    uint64_t h = 0;
    for (size_t i = shared; i < shared + 8; ++i) h = h << 8 | (i < w ? k[i] : 0);
    heads[r - 1] = h;
  }
  radix_sort(heads, e->recs);
  const size_t rest = shared + 8;
  if (w > rest) {
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && heads[j] == heads[i]) ++j;
      if (j - i > 1)
        std::stable_sort(
            e->recs.begin() + long(i), e->recs.begin() + long(j), [&](uint32_t a, uint32_t b) {
              return std::memcmp(key_bytes(t, o, a) + rest, key_bytes(t, o, b) + rest, w - rest) <
                     0;
            });
      i = j;
    }
  }
  read_keys(t, o, *e);
  return e;
}

// Entries read from an index file, with their keys.
std::shared_ptr<const SortedEntries> make_entries(const DbfTable& t, const Order& o,
                                                  std::vector<uint32_t> recs) {
  auto e = std::make_shared<SortedEntries>();
  e->recs = std::move(recs);
  e->key_writes = t.cache().writes[size_t(o.keyfield)];
  read_keys(t, o, *e);
  return e;
}

bool same_key(const TableCache::SortedOrder& s, const Order& o) {
  return s.keyfield == o.keyfield && s.keytype == char(o.keytype) && s.keywidth == o.keywidth &&
         s.keydec == o.keydec;
}

// The cached entries of o's key, when they are still those of the table.
const TableCache::SortedOrder* cached_order(const DbfTable& t, const Order& o) {
  const TableCache& c = t.cache();
  for (const auto& s : c.orders)
    if (same_key(s, o) && s.reccount == t.reccount() && s.writes == c.writes[size_t(o.keyfield)])
      return &s;
  return nullptr;
}

void remember_order(const DbfTable& t, const Order& o) {
  TableCache& c = t.cache();
  std::erase_if(c.orders, [&](const TableCache::SortedOrder& s) { return same_key(s, o); });
  c.orders.push_back({o.keyfield, char(o.keytype), o.keywidth, o.keydec, t.reccount(),
                      c.writes[size_t(o.keyfield)], o.entries});
}

}  // namespace

void sort_order(const DbfTable& t, Order& o) {
  o.hint = 0;
  if (const TableCache::SortedOrder* s = cached_order(t, o)) {
    o.entries = s->entries;
    return;
  }
  o.entries = sorted_entries(t, o);
  remember_order(t, o);
}

std::shared_ptr<const SortedEntries> numeric_entries(const DbfTable& t, int f) {
  const FieldDesc& fd = t.fields()[size_t(f)];
  Order o;
  o.keyfield = f;
  o.keytype = Type::Num;
  o.keywidth = fd.width;
  o.keydec = fd.dec;
  sort_order(t, o);
  return o.entries;
}

namespace {

RuntimeError index_write_error(int err, const std::string& file) {
  return RuntimeError(std::string("cannot write index file (") + std::strerror(err) + ")", file);
}

// Writes the header and the record numbers of an index file to fd and
// closes it; the error number of what failed, or 0. The record numbers go
// straight from memory: the file holds them as this machine does.
int write_index_file(int fd, const std::string& head, const std::vector<uint32_t>& recs) {
  int err = write_all(fd, head) ? 0 : errno;
  if (err == 0)
    err = write_all(fd, {reinterpret_cast<const char*>(recs.data()), 4 * recs.size()}) ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// A large index file is written by a thread of its own while the program
// goes on: its record numbers are shared, not copied, and its disk space
// is taken before the program goes on, so a full disk is still met where
// the index is built. Reading an index file back, building one of the
// same name again and closing the tables wait for what is pending; a
// write that fails after all is reported there.
class IndexWriter {
 public:
  struct Job {
    int fd;
    std::string file;
    std::string head;
    std::shared_ptr<const SortedEntries> entries;
    InUse in_use;  // Use::Writing until the file is written and closed
  };

  ~IndexWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    jobs_.push_back(std::move(job));
    wake_.notify_all();
  }

  // Waits until no job for `file` is pending (every job when empty), then
  // raises the first failure not yet reported.
  void wait(const std::string& file = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
      return std::none_of(jobs_.begin(), jobs_.end(),
                          [&](const Job& j) { return file.empty() || j.file == file; }) &&
             (file.empty() ? !busy_ : busy_file_ != file);
    });
    if (failed_) {
      RuntimeError e = *failed_;
      failed_.reset();
      throw e;
    }
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      busy_file_ = job.file;
      lock.unlock();
      std::optional<RuntimeError> error = write_job(job);
      job.in_use.release();
      lock.lock();
      if (error && !failed_) failed_ = std::move(error);
      busy_ = false;
      busy_file_.clear();
      done_.notify_all();
    }
  }

  static std::optional<RuntimeError> write_job(const Job& job) {
    const int err = write_index_file(job.fd, job.head, job.entries->recs);
    if (err != 0) return index_write_error(err, job.file);
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  std::string busy_file_;
  bool stopping_ = false;
  std::optional<RuntimeError> failed_;
  std::thread thread_;
};

IndexWriter& index_writer() {
  static IndexWriter writer;
  return writer;
}

// Index files from this size on are written by the writer thread.
constexpr size_t kWrittenAside = size_t(1) << 20;

}  // namespace

void finish_index_writes() { index_writer().wait(); }

void write_index(const Order& o) {
  index_writer().wait(o.file);
  const size_t head = kFixedHeader + o.keytext.size();
  const std::vector<uint32_t>& recs = o.recs();
  std::string buf(head, '\0');
  std::memcpy(&buf[0], kMagic, sizeof kMagic);
  put_u32(&buf[8], uint32_t(recs.size()));
  buf[12] = o.keytype == Type::Num ? 'N' : 'C';
  put_u16(&buf[14], uint16_t(o.keywidth));
  put_u16(&buf[16], uint16_t(o.keydec));
  put_u16(&buf[18], uint16_t(o.keytext.size()));
  std::memcpy(&buf[kFixedHeader], o.keytext.data(), o.keytext.size());
  // The file is written over in place and cut to its new length, not
  // emptied first: a file system may send a file that was emptied and
  // written again to the disk at once when it is closed, and the program
  // writes the same index files again in every window.
  struct stat st {};
  int fd = open_output(o.file, 0, 0644, false, &st);
  if (fd < 0)
    throw RuntimeError(std::string("cannot create index file (") + std::strerror(errno) + ")",
                       o.file);
  const size_t size = buf.size() + 4 * recs.size();
  if (::ftruncate(fd, off_t(size)) != 0) {
    const int err = errno;
    ::close(fd);
    throw index_write_error(err, o.file);
  }
  if (size >= kWrittenAside) {
    // The disk space first, here; a file system that cannot reserve it
    // gets the file written here.
    const int err = ::posix_fallocate(fd, 0, off_t(size));
    if (err == 0) {
      index_writer().add({fd, o.file, std::move(buf), o.entries, InUse(st, o.file, Use::Writing)});
      return;
    }
    if (err != EOPNOTSUPP && err != EINVAL) {
      ::close(fd);
      throw index_write_error(err, o.file);
    }
  }
  if (const int err = write_index_file(fd, buf, recs); err != 0)
    throw index_write_error(err, o.file);
}

Order read_index(const DbfTable& t, const std::string& file) {
  index_writer().wait(file);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw RuntimeError(std::string("cannot open index file (") + std::strerror(errno) + ")", file);
  std::string buf;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      ::close(fd);
      throw RuntimeError("cannot read index file", file);
    }
    if (n == 0) break;
    buf.append(chunk, size_t(n));
  }
  ::close(fd);
  auto bad = [&](const std::string& why) {
    return RuntimeError("invalid index file: " + why, file);
  };
  if (buf.size() < kFixedHeader || std::memcmp(buf.data(), kMagic, sizeof kMagic) != 0)
    throw bad("not an index file of this program");
  Order o;
  o.file = file;
  const uint32_t count = get_u32(&buf[8]);
  o.keytype = buf[12] == 'N' ? Type::Num : Type::Char;
  o.keywidth = int(get_u16(&buf[14]));
  o.keydec = int(get_u16(&buf[16]));
  const size_t textlen = get_u16(&buf[18]);
  if (buf.size() != kFixedHeader + textlen + 4 * size_t(count)) throw bad("wrong length");
  o.keytext.assign(buf, kFixedHeader, textlen);
  if (count != t.reccount()) throw bad("built for a table of another record count");
  o.keyfield = t.field_index(o.keytext);
  if (o.keyfield < 0) throw bad("its key field " + o.keytext + " is not in the table");
  const FieldDesc& f = t.fields()[size_t(o.keyfield)];
  const bool num = is_numeric(f.type);
  if (num != (o.keytype == Type::Num) || f.width != o.keywidth || (num ? f.dec : 0) != o.keydec)
    throw bad("its key does not match the field " + f.name);
  std::vector<uint32_t> recs(count);
  if (count > 0) std::memcpy(recs.data(), buf.data() + kFixedHeader + textlen, 4 * size_t(count));
  // The file's entries are the sorted entries this run holds for the same
  // key over the unchanged table: share them.
  if (const TableCache::SortedOrder* s = cached_order(t, o); s && s->entries->recs == recs) {
    o.entries = s->entries;
    return o;
  }
  // Otherwise they must stand in strictly ascending (key, record number)
  // order: this finds an index of another table or of older contents, and,
  // with every number in range, that each record is there exactly once.
  for (size_t i = 0; i < recs.size(); ++i) {
    const uint32_t r = recs[i];
    if (r < 1 || r > count) throw bad("record number out of range");
    if (i > 0 && !entry_less(t, o, recs[i - 1], r))
      throw bad("its entries are not in key order: built for other contents");
  }
  o.entries = make_entries(t, o, std::move(recs));
  remember_order(t, o);
  return o;
}

}  // namespace xb
