#include "src/assignments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "src/areas.h"
#include "src/beside.h"
#include "xbase/value.h"
#include "xbase/workarea.h"

namespace tolvaran {

using namespace xb;

namespace {

// The numbers of distinct codes (up to four bytes, read as one number): an
// open table, kept at most half full, so that the millions of assignments
// find their code's number in a probe or two.
class CodeNumbers {
 public:
  // The number of `code`; a code met for the first time gets `next`.
  uint32_t number(uint32_t code, uint32_t next) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (size_t i = slot(code);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.number == 0) {
        s = {code, next + 1};
        ++used_;
        return next;
      }
      if (s.code == code) return s.number - 1;
    }
  }

 private:
  struct Slot {
    uint32_t code = 0;
    uint32_t number = 0;  // the code's number + 1; 0: an empty slot
  };
  size_t slot(uint32_t code) const {
    return size_t((uint64_t(code) * 0x9E3779B97F4A7C15ULL) >> 40) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old(std::max<size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.number != 0) {
        size_t i = slot(s.code);
        while (slots_[i].number != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
      }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// The class code of every assignment, by position in intclass's order.
void read_codes(Assignments& a, const WorkArea& intclass, const std::vector<bool>& orphans) {
  const DbfTable& t = *intclass.table;
  const FieldDesc& ipc = t.fields()[size_t(t.field_index("ipc"))];
  const size_t width = std::min<size_t>(size_t(ipc.width), 4);
  CodeNumbers numbers;
  std::vector<uint32_t> by_record(size_t(t.reccount()) + 1, kOrphan);
  a.codes.clear();
  for (uint32_t r = 1; r <= t.reccount(); ++r) {
    if (r < orphans.size() && orphans[r]) continue;
    const char* p = t.record(r) + ipc.offset;
    const uint32_t next = uint32_t(a.codes.size());
    by_record[r] = numbers.number(uint32_t(load_bytes(p, width)), next);
    if (by_record[r] == next) a.codes.emplace_back(p, width);
  }
  const std::vector<uint32_t>& recs = intclass.controlling()->recs();
  a.code.resize(recs.size());
  for (size_t p = 0; p < recs.size(); ++p) a.code[p] = by_record[recs[p]];
}

// Every run of records with exactly equal nr values in intclass's order,
// with the ti entries a seek of its nr matches. Their divisors are counted
// once the codes are read (count_assignments).
void find_groups(Assignments& a, const WorkArea& intclass, const WorkArea& ti) {
  const int nr = intclass.table->field_index("nr");
  const size_t size = intclass.controlling()->recs().size();
  a.groups.clear();
  // A group to each nr: at most one to each patent and one to the blank nr
  // of the orphans. Room for all of them at once, so that the list is not
  // moved (and its pages taken anew) as it grows.
  a.groups.reserve(size_t(ti.table->reccount()) + 1);
  for (size_t first = 0; first < size;) {
    Value group_nr, v;
    read_at(intclass, nr, first, group_nr);
    PatentGroup g{uint32_t(first), uint32_t(first), 1, 0, 0};
    for (; g.end < size; ++g.end) {
      read_at(intclass, nr, g.end, v);
      if (!exact_equal(v, group_nr)) break;
    }
    const Matches patents = matching_entries(*ti.controlling(), group_nr);
    g.patents = uint32_t(patents.first);
    g.patents_end = uint32_t(patents.end);
    a.groups.push_back(g);
    first = g.end;
  }
}

// Each group's divisor: its assignments that are not orphans, plus one.
void count_assignments(Assignments& a) {
  for (PatentGroup& g : a.groups)
    for (uint32_t p = g.first; p < g.end; ++p)
      if (a.code[p] != kOrphan) ++g.n;
}

void read_years(Assignments& a, const WorkArea& ti) {
  const int fyear = ti.table->field_index("fyear");
  const std::vector<uint32_t>& recs = ti.controlling()->recs();
  a.years.resize(recs.size());
  for (size_t p = 0; p < recs.size(); ++p) a.years[p] = ti.table->get_number(recs[p], fyear);
}

// Calls visit(year, group) for the year of each patent of the groups
// [from, to), in group order.
template <class Visit>
void each_group_year(const Assignments& a, uint32_t from, uint32_t to, Visit visit) {
  for (uint32_t g = from; g < to; ++g)
    for (uint32_t p = a.groups[g].patents; p < a.groups[g].patents_end; ++p) visit(a.years[p], g);
}
// The same for every group.
template <class Visit>
void each_group_year(const Assignments& a, Visit visit) {
  each_group_year(a, 0, uint32_t(a.groups.size()), visit);
}

// Calls part(k) for k from 0 to parts - 1, each on a thread of its own but
// the first, all at once. The parts must raise nothing.
template <class Part>
void in_parts(size_t parts, Part part) {
  std::vector<std::thread> threads;
  for (size_t k = 1; k < parts; ++k) threads.emplace_back(part, k);
  part(0);
  for (std::thread& t : threads) t.join();
}

// The years of the groups' patents when they are whole numbers over a span
// of at most four times their count (as real years are): the lowest and
// the span. Such years are put in order by counting them.
struct YearSpan {
  int64_t first = 0;
  size_t span = 0;
};
std::optional<YearSpan> whole_year_span(const Assignments& a, size_t entries) {
  double lo = 0, hi = 0;
  bool whole = true, any = false;
  each_group_year(a, [&](double y, uint32_t) {
    whole = whole && y == std::trunc(y) && std::abs(y) < 1e15;
    lo = any ? std::min(lo, y) : y;
    hi = any ? std::max(hi, y) : y;
    any = true;
  });
  if (!whole || !any || hi - lo >= 4.0 * double(entries)) return std::nullopt;
  return YearSpan{int64_t(lo), size_t(int64_t(hi) - int64_t(lo)) + 1};
}

// The groups' years put in order by counting them: the groups are cut into
// runs of consecutive groups that count their years at once, and then place
// them at once, each year's places going to the runs in group order, so
// that each year keeps its groups in group order. One run when the span is
// long (each run counts over the whole span).
constexpr size_t kYearRuns = 4;
constexpr size_t kShortSpan = 65536;
void count_into_order(Assignments& a, const YearSpan& s, size_t entries) {
  const size_t runs = s.span <= kShortSpan ? kYearRuns : 1;
  const uint64_t n = a.groups.size();
  auto from = [&](size_t k) { return uint32_t(n * k / runs); };
  auto slot = [&](double y) { return size_t(int64_t(y) - s.first); };
  std::vector<std::vector<size_t>> at(runs, std::vector<size_t>(s.span, 0));
  in_parts(runs, [&](size_t k) {
    each_group_year(a, from(k), from(k + 1), [&](double y, uint32_t) { ++at[k][slot(y)]; });
  });
  // Each count becomes the run's first place in its year.
  size_t place = 0;
  for (size_t y = 0; y < s.span; ++y)
    for (std::vector<size_t>& counts : at) place += std::exchange(counts[y], place);
  a.by_year.resize(entries);
  in_parts(runs, [&](size_t k) {
    each_group_year(a, from(k), from(k + 1), [&](double y, uint32_t g) {
      a.by_year[at[k][slot(y)]++] = {y, g};
    });
  });
}

void groups_by_year(Assignments& a) {
  a.by_year.clear();
  size_t entries = 0;
  for (const PatentGroup& g : a.groups) entries += g.patents_end - g.patents;
  // Made in group order and kept in it within each year.
  if (const std::optional<YearSpan> s = whole_year_span(a, entries)) {
    count_into_order(a, *s, entries);
    return;
  }
  a.by_year.reserve(entries);
  each_group_year(a, [&](double y, uint32_t g) { a.by_year.push_back({y, g}); });
  // Sorting by year alone, stably, leaves each year's groups in group order.
  std::stable_sort(a.by_year.begin(), a.by_year.end(),
                   [](const auto& x, const auto& y) { return x.year < y.year; });
}

// The codes, the groups and the years, all three at once: the codes read
// intclass's records, the groups intclass's nr and ti's order, the years
// ti's fyear, and each part fills its own list. A fault is raised as
// reading them one after another raises it: the codes', then the groups',
// then the years'.
void read_parts(Assignments& a, const WorkArea& intclass, const WorkArea& ti,
                const std::vector<bool>& orphans) {
  Beside groups([&] { find_groups(a, intclass, ti); });
  Beside years([&] { read_years(a, ti); });
  read_codes(a, intclass, orphans);
  groups.join();
  years.join();
}

}  // namespace

Matches matching_entries(const Order& o, const Value& key) {
  if ((o.keytype == Type::Num) != key.is_num()) return {0, 0};
  Matches m;
  m.first = m.end = o.lower_bound(key);
  const Order::Sought sought = o.prepare(key);
  while (m.end < o.recs().size() && o.compare(m.end, sought) == 0) ++m.end;
  return m;
}

void read_at(const WorkArea& a, int f, size_t p, Value& out) {
  const Order& o = *a.controlling();
  if (!o.read(*a.table, f, p, out)) a.table->get(o.recs()[p], f, out);
}

Value field_at(const WorkArea& a, std::string_view name, size_t p) {
  Value v;
  read_at(a, a.table->field_index(name), p, v);
  return v;
}

const Assignments& assignments(const std::vector<bool>& orphans) {
  static Assignments a;
  const WorkArea& intclass = area(kIntclassArea);
  const WorkArea& ti = area(kPatentArea);
  if (a.intclass_order == intclass.controlling()->entries &&
      a.ti_order == ti.controlling()->entries)
    return a;
  read_parts(a, intclass, ti, orphans);
  {
    // The divisors and the year order read the groups and write apart.
    Beside divisors([&] { count_assignments(a); });
    groups_by_year(a);
    divisors.join();
  }
  a.intclass_order = intclass.controlling()->entries;
  a.ti_order = ti.controlling()->entries;
  return a;
}

}  // namespace tolvaran
