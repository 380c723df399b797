#include "xbase/sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace xb {

namespace {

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

// Order-preserving unsigned form of a number's value.
uint64_t sortable_bits(double k) {
  if (k == 0) k = 0;  // -0 sorts as 0
  uint64_t bits;
  std::memcpy(&bits, &k, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}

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

// Whether v is a whole number; without a call to floor, which the
// processors this is built for do not have as one instruction.
bool is_whole(double v) {
  constexpr double kAllWhole = 4503599627370496.0;  // 2^52: every double from here on is whole
  return !(std::fabs(v) < kAllWhole) || v == double(int64_t(v));
}

// Stable counting sort of record numbers by whole numbers from lo to
// lo + span: one pass counts each number, one places the records. When
// `keys` is given, it receives the numbers in the records' new order, each
// written out from its count: lo + k is the very number counted at k when
// no number is a negative zero and all are below 2^52 in size; otherwise
// `keys` is left empty.
void counting_sort(const std::vector<double>& values, double lo, size_t span,
                   std::vector<uint32_t>& recs, std::vector<double>* keys, bool exact) {
  std::vector<uint32_t> start(span + 1, 0);
  for (double v : values) ++start[size_t(v - lo)];
  uint32_t sum = 0;
  for (uint32_t& c : start) {
    const uint32_t here = c;
    c = sum;
    sum += here;
  }
  std::vector<uint32_t> sorted(values.size());
  for (size_t i = 0; i < values.size(); ++i) sorted[start[size_t(values[i] - lo)]++] = recs[i];
  recs.swap(sorted);
  if (!keys || !exact) return;
  // Each count now stands at the end of its numbers.
  keys->resize(values.size());
  size_t from = 0;
  for (size_t k = 0; k <= span; ++k) {
    std::fill(keys->begin() + long(from), keys->begin() + long(start[k]), lo + double(k));
    from = start[k];
  }
}

}  // namespace

// Whole numbers that span no more than a few times their count (years,
// consecutive numbers) are sorted by counting them. Other whole numbers
// within 2^32 of the smallest (patent numbers) are sorted by that distance
// packed above the record number, so only the digits they differ in are
// sorted, in one array; other numbers by their order-preserving bits.
void sort_by_numbers(const std::vector<double>& values, std::vector<uint32_t>& recs,
                     std::vector<double>* sorted_keys) {
  constexpr double kSpan = 4294967296.0;         // 2^32
  constexpr double kExact = 4503599627370496.0;  // 2^52
  constexpr size_t kCountedSpan = 4;
  double lo = values.empty() ? 0 : values[0], hi = lo;
  bool whole = true, negative_zero = false;
  for (double v : values) {
    whole = whole && is_whole(v);
    negative_zero = negative_zero || (v == 0 && std::signbit(v));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (sorted_keys) sorted_keys->clear();
  if (whole && hi - lo < double(kCountedSpan * values.size())) {
    const bool exact = !negative_zero && std::fabs(lo) < kExact && std::fabs(hi) < kExact;
    counting_sort(values, lo, size_t(hi - lo), recs, sorted_keys, exact);
    return;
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

// A radix sort on eight bytes after the beginning that every key shares,
// then each run of equal such bytes put in order by the rest of the key.
void sort_by_text(const DbfTable& t, int f, size_t width, std::vector<uint32_t>& recs) {
  const int offset = t.fields()[size_t(f)].offset;
  auto key_bytes = [&](uint32_t r) { return t.record(r) + offset; };
  const uint32_t n = t.reccount();
  const size_t w = width;
  size_t shared = w;
  for (uint32_t r = 2; r <= n && shared > 0; ++r) {
    const char* first = key_bytes(1);
    const char* k = key_bytes(r);
    size_t i = 0;
    while (i < shared && k[i] == first[i]) ++i;
    shared = i;
  }
  std::vector<uint64_t> heads(n);
  for (uint32_t r = 1; r <= n; ++r) {
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key_bytes(r));
    uint64_t h = 0;
    for (size_t i = shared; i < shared + 8; ++i) h = h << 8 | (i < w ? k[i] : 0);
    heads[r - 1] = h;
  }
  radix_sort(heads, recs);
  const size_t rest = shared + 8;
  if (w > rest) {
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && heads[j] == heads[i]) ++j;
      if (j - i > 1)
        std::stable_sort(
            recs.begin() + long(i), recs.begin() + long(j), [&](uint32_t a, uint32_t b) {
              return std::memcmp(key_bytes(a) + rest, key_bytes(b) + rest, w - rest) < 0;
            });
      i = j;
    }
  }
}

}  // namespace xb
