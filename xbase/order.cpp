#include "xbase/order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "xbase/coding.h"
#include "xbase/sort.h"

namespace xb {

namespace {

const char* key_bytes(const DbfTable& t, const Order& o, uint32_t r) {
  return t.record(r) + t.fields()[size_t(o.keyfield)].offset;
}

double key_number(const DbfTable& t, const Order& o, uint32_t r) {
  return t.get_number(r, o.keyfield);
}

// Half a unit in the key's last decimal place.
double half_unit(int dec) {
  static const double kHalves[] = {0.5,   0.05,  0.005, 5e-4,  5e-5,  5e-6,  5e-7,
                                   5e-8,  5e-9,  5e-10, 5e-11, 5e-12, 5e-13, 5e-14,
                                   5e-15, 5e-16, 5e-17, 5e-18, 5e-19};
  return dec >= 0 && dec <= 18 ? kHalves[dec] : 0.5 / std::pow(10.0, dec);
}

}  // namespace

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

// Visits the records of the entries in entry order.
template <class Visit>
void in_entry_order(const DbfTable& t, const std::vector<uint32_t>& recs, Visit visit) {
  for (size_t p = 0; p < recs.size(); ++p) visit(p, t.record(recs[p]));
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
    // From the records' own bytes, which every write keeps current, decoded
    // in record order (the table's decoding runs through the file, by
    // several threads) and then put in entry order. The column is read
    // whole: a field that holds no number in any record is refused now
    // (the first such record).
    std::vector<double> values;
    if (!t.decode_numbers(f, values)) t.refuse_non_numbers(values, f);
    c.numbers.resize(e.recs.size());
    for (size_t p = 0; p < e.recs.size(); ++p) c.numbers[p] = values[e.recs[p] - 1];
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
  if (use.changing || ++use.reads <= column_after_reads(e.recs.size())) return false;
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
    // Keys that were sorted by counting them are written out in entry
    // order from their counts; others are read in entry order.
    sort_by_numbers(values, e->recs, &e->numbers);
    if (e->numbers.size() == n) return e;
    e->numbers.resize(n);
    for (uint32_t i = 0; i < n; ++i) e->numbers[i] = values[e->recs[i] - 1];
    return e;
  }
  sort_by_text(t, o.keyfield, size_t(o.keywidth), e->recs);
  read_keys(t, o, *e);
  return e;
}

}  // namespace

std::shared_ptr<const SortedEntries> make_entries(const DbfTable& t, const Order& o,
                                                  std::vector<uint32_t> recs) {
  auto e = std::make_shared<SortedEntries>();
  e->recs = std::move(recs);
  e->key_writes = t.cache().writes[size_t(o.keyfield)];
  read_keys(t, o, *e);
  return e;
}

namespace {

bool same_key(const TableCache::SortedOrder& s, const Order& o) {
  return s.keyfield == o.keyfield && s.keytype == char(o.keytype) && s.keywidth == o.keywidth &&
         s.keydec == o.keydec;
}

}  // namespace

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

}  // namespace xb
