// tolvaran-gen: writes a synthetic data set for tolvaran into a directory:
// the patents (ti.dbf), their class assignments (intclass.dbf), the class
// map (ipc.dbf) and the cosine tables of both class levels (cos_ipc3.dbf,
// cos_ipc4.dbf).
//
//   tolvaran-gen --size small|medium|large|xlarge|demo --out DIR [--seed N] [--char-keys]
//                [--weight-dec N] [--count-width N] [--stored-counts] [--cosines both|one|short]
//
// The variant options shape the class map and the cosine tables for
// comparisons of two builds where the storage of numbers decides a result:
// --weight-dec sets the decimals of ipc.dbf's weight (default 4),
// --count-width the width of its count (default 8; a narrow one overflows
// during a window), --stored-counts gives the classes counts other than 0,
// and --cosines writes both cosine tables (the default), only cos_ipc3.dbf,
// or a cos_ipc4.dbf short of its last 30 rows.
//
// The class map and the cosine tables are the same for every size and seed;
// the patents and assignments follow from the size and the seed alone. The
// project's table layer writes every table, record by record (the large
// set takes about a second). Every header carries the date 1 January after
// the data's last year, so a seed gives the same bytes on any day.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ipc_classes.h"
#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace gen {
namespace {

// ---------------------------------------------------------------------------
// Random numbers: xoshiro256** seeded through splitmix64. Only integer
// operations and exactly rounded double operations are used, so a seed
// gives the same data with every compiler and library.

class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& w : s_) w = splitmix(seed);
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, n).
  uint64_t below(uint64_t n) {
    return uint64_t((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  // Uniform in [0, 1).
  double unit() { return double(next() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::array<uint64_t, 4> s_{};
};

template <typename T>
void shuffle(std::vector<T>& v, Rng& rng) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.below(i)]);
}

// A discrete distribution over 0..n-1 by Walker's alias method: one draw
// costs one random number whatever n is.
class Discrete {
 public:
  explicit Discrete(const std::vector<double>& weights)
      : prob_(weights.size()), alias_(weights.size()) {
    const size_t n = weights.size();
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<double> scaled(n);
    std::vector<uint32_t> small, large;
    for (size_t i = 0; i < n; ++i) {
      scaled[i] = weights[i] * double(n) / sum;
      (scaled[i] < 1.0 ? small : large).push_back(uint32_t(i));
    }
    while (!small.empty() && !large.empty()) {
      const uint32_t s = small.back(), l = large.back();
      small.pop_back();
      prob_[s] = scaled[s];
      alias_[s] = l;
      scaled[l] = (scaled[l] + scaled[s]) - 1.0;
      if (scaled[l] < 1.0) {
        large.pop_back();
        small.push_back(l);
      }
    }
    for (uint32_t i : large) prob_[i] = 1.0, alias_[i] = i;
    for (uint32_t i : small) prob_[i] = 1.0, alias_[i] = i;
  }
  uint32_t sample(Rng& rng) const {
    const uint64_t x = rng.next();
    const auto i = uint32_t(((x >> 32) * prob_.size()) >> 32);
    const double u = double(x & 0xFFFFFFFFULL) * 0x1.0p-32;
    return u < prob_[i] ? i : alias_[i];
  }

 private:
  std::vector<double> prob_;
  std::vector<uint32_t> alias_;
};

// ---------------------------------------------------------------------------
// The class map.

constexpr int kSections = 8;  // A to H
constexpr size_t kClasses3 = kClasses.size();
constexpr size_t kClasses4 = subclass_total();
constexpr uint64_t kMapSeed = 0x746F6C766172616EULL;

struct ClassMap {
  std::vector<std::string> code4;  // "A01B"
  std::vector<uint32_t> parent;    // four-character class -> three-character class
  std::vector<int> section3;       // three-character class -> section 0..7
  int section4(size_t c) const { return section3[parent[c]]; }
};

ClassMap make_class_map() {
  ClassMap m;
  for (size_t i = 0; i < kClasses3; ++i) {
    m.section3.push_back(kClasses[i].code[0] - 'A');
    for (char letter : kClasses[i].subclasses) {
      m.code4.push_back(std::string(kClasses[i].code) + letter);
      m.parent.push_back(uint32_t(i));
    }
  }
  return m;
}

// Short descriptions that tell the subclasses of one class apart.
constexpr std::array<std::string_view, 20> kAspects{
    "methods",  "apparatus", "materials",  "processes", "devices",   "components", "systems",
    "details",  "testing",   "control",    "uses",      "treatment", "tools",      "circuits",
    "machines", "equipment", "production", "sensors",   "analysis",  "assemblies"};

// Section centres on the map, one per section letter.
constexpr std::array<std::array<double, 2>, kSections> kCentres{{{0.95, 0.10},
                                                                 {0.62, 0.78},
                                                                 {-0.05, 1.02},
                                                                 {-0.70, 0.66},
                                                                 {-1.00, -0.08},
                                                                 {-0.66, -0.74},
                                                                 {0.04, -0.98},
                                                                 {0.74, -0.62}}};

struct Table {
  std::string name;
  uint64_t records = 0;
  double seconds = 0;
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The header date bytes: year - 1900, month, day.
using HeaderDate = std::array<char, 3>;

// Sets the date of the last header write, which the table layer stored as
// the day of the run.
void stamp_date(const std::string& path, const HeaderDate& date) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::pwrite(fd, date.data(), date.size(), 1) == ssize_t(date.size());
  if (fd >= 0) ::close(fd);
  if (!ok)
    throw xb::RuntimeError(std::string("cannot write table (") + std::strerror(errno) + ")", path);
}

// ipc.dbf: the 124 three-character classes, then the 630 four-character
// classes, with map coordinates grouped by section and a cluster per section.
struct MapShape {
  int weight_dec = 4;
  int count_width = 8;
  bool stored_counts = false;
};

void write_ipc(const std::string& path, const ClassMap& map, const MapShape& shape,
               const HeaderDate& date) {
  auto t = xb::DbfTable::create(path, {{"id", 'N', 4, 0},
                                       {"ipc", 'C', 4, 0},
                                       {"label", 'C', 60, 0},
                                       {"x", 'N', 10, 4},
                                       {"y", 'N', 10, 4},
                                       {"weight", 'N', 12, shape.weight_dec},
                                       {"count", 'N', shape.count_width, 0},
                                       {"cluster", 'N', 4, 0}});
  Rng rng(kMapSeed);
  std::vector<std::array<double, 2>> pos3(kClasses3);
  for (auto& p : pos3) p = {rng.unit() - 0.5, rng.unit() - 0.5};
  auto add = [&](std::string_view code, const std::string& label, double x, double y, int section) {
    const uint32_t r = t->append_blank();
    t->put(r, 0, xb::Value::number(r));
    t->put(r, 1, xb::Value::chr(code));
    t->put(r, 2, xb::Value::chr(label));
    t->put(r, 3, xb::Value::number(x));
    t->put(r, 4, xb::Value::number(y));
    t->put(r, 5, xb::Value::number(0));
    // Stored counts other than 0 stay small, so that a narrow count field
    // still holds them.
    t->put(r, 6, xb::Value::number(shape.stored_counts ? double(r % 7) : 0));
    t->put(r, 7, xb::Value::number(section + 1));
  };
  for (size_t i = 0; i < kClasses3; ++i) {
    const auto& centre = kCentres[size_t(map.section3[i])];
    pos3[i] = {centre[0] + 0.5 * pos3[i][0], centre[1] + 0.5 * pos3[i][1]};
    add(kClasses[i].code, std::string(kClasses[i].label), pos3[i][0], pos3[i][1], map.section3[i]);
  }
  size_t c = 0;
  for (size_t i = 0; i < kClasses3; ++i) {
    for (size_t k = 0; k < kClasses[i].subclasses.size(); ++k, ++c) {
      const std::string label = std::string(kClasses[i].label) + ": " +
                                std::string(kAspects[(i * 7 + k) % kAspects.size()]);
      const double x = pos3[i][0] + 0.16 * (rng.unit() - 0.5);
      const double y = pos3[i][1] + 0.16 * (rng.unit() - 0.5);
      add(map.code4[c], label, x, y, map.section3[i]);
    }
  }
  t->close();
  stamp_date(path, date);
}

// Cosine similarities in ten-thousandths: 1 on the diagonal, symmetric, high
// within a class, lower within a section, mostly zero across sections.
std::vector<uint16_t> cosines(size_t n, const std::vector<uint32_t>& parent,
                              const std::vector<int>& section, Rng& rng) {
  std::vector<uint16_t> q(n * n);
  for (size_t i = 0; i < n; ++i) {
    q[i * n + i] = 10000;
    for (size_t j = i + 1; j < n; ++j) {
      double v;
      if (parent[i] == parent[j])
        v = 0.30 + 0.45 * rng.unit();
      else if (section[i] == section[j])
        v = 0.04 + 0.26 * rng.unit();
      else
        v = rng.unit() < 0.6 ? 0.0 : 0.06 * rng.unit();
      q[i * n + j] = q[j * n + i] = uint16_t(v * 10000.0);
    }
  }
  return q;
}

void write_cosines(const std::string& path, size_t n, size_t rows, const std::vector<uint16_t>& q,
                   const HeaderDate& date) {
  std::vector<xb::FieldDesc> fields;
  for (size_t c = 1; c <= n; ++c) {
    std::string name = "C";
    name += std::to_string(c);
    fields.push_back({name, 'N', 8, 4});
  }
  auto t = xb::DbfTable::create(path, fields);
  for (size_t r = 0; r < rows; ++r) {
    const uint32_t rec = t->append_blank();
    for (size_t c = 0; c < n; ++c) t->put(rec, int(c), xb::Value::number(q[r * n + c] / 10000.0));
  }
  t->close();
  stamp_date(path, date);
}

// ---------------------------------------------------------------------------
// Patents and assignments.

struct Size {
  std::string_view name;
  uint32_t patents;
  int first_year, last_year;
};
constexpr std::array<Size, 5> kSizes{{{"demo", 3000, 2005, 2014},
                                      {"small", 5000, 1990, 2019},
                                      {"medium", 100000, 1990, 2019},
                                      {"large", 1000000, 1990, 2019},
                                      {"xlarge", 10000000, 1990, 2019}}};

struct Options {
  Size size{};
  std::string out;
  uint64_t seed = 1;
  bool char_keys = false;
  // Variants of the class map and the cosine tables.
  int weight_dec = 4;
  int count_width = 8;
  bool stored_counts = false;
  std::string cosines = "both";
};

// Rows the short cos_ipc4.dbf lacks: enough that classes near the end of
// the map fall outside it.
constexpr size_t kShortRows = 30;

// Patent i (0-based, in year order): its key, its number and its year.
constexpr uint64_t kFirstNr = 4000001;
uint64_t patnr_of(uint32_t i) { return 1000000000ULL + uint32_t(i * 2654435761U); }
uint64_t nr_of(uint32_t i) { return kFirstNr + i; }

// The first patent index of every year and one past the last: yearly
// numbers that grow linearly to three times the first year's.
std::vector<uint32_t> year_starts(const Size& s) {
  const uint64_t span = uint64_t(s.last_year - s.first_year + 1);
  const uint64_t total = 2 * span * (span - 1);  // sum of (span - 1) + 2t over t < span
  std::vector<uint32_t> starts{0};
  uint64_t cum = 0;
  for (uint64_t t = 0; t < span; ++t) {
    cum += (span - 1) + 2 * t;
    starts.push_back(uint32_t(uint64_t(s.patents) * cum / total));
  }
  return starts;
}

// An assignment packed into 64 bits: patent index (32), four-character class
// (10), main group (7; 0 for a code written as the subclass alone) and
// subgroup (14).
uint64_t pack(uint32_t patent, uint32_t cls, uint32_t group, uint32_t sub) {
  return uint64_t(patent) | uint64_t(cls) << 32 | uint64_t(group) << 42 | uint64_t(sub) << 49;
}

// The code as written in intclass: "H01L 21/00", "G06F 3/0482", or "G06F".
size_t code_text(const ClassMap& map, uint64_t a, char* out) {
  const std::string& c4 = map.code4[(a >> 32) & 0x3FF];
  std::memcpy(out, c4.data(), 4);
  const auto group = uint32_t((a >> 42) & 0x7F), sub = uint32_t(a >> 49);
  if (group == 0) return 4;
  char* p = out + 4;
  *p++ = ' ';
  p = std::to_chars(p, out + 15, group).ptr;
  *p++ = '/';
  // Two digits, or four for a subgroup of 100 and above ("21/0256").
  const int digits = sub < 100 ? 2 : 4;
  for (int d = digits - 1, v = int(sub); d >= 0; --d, v /= 10) p[d] = char('0' + v % 10);
  return size_t(p + digits - out);
}

// Subclasses that hold many patents in real offices.
constexpr std::array<std::string_view, 16> kLarge{"A61K", "G06F", "H01L", "H04L", "A61B", "H04N",
                                                  "G01N", "A61P", "B65D", "C08L", "G06Q", "H04W",
                                                  "B60R", "F16H", "C12N", "H01M"};

class PatentModel {
 public:
  PatentModel(const ClassMap& map, Rng& rng) : map_(map) {
    // Zipf-Mandelbrot popularity, 1 / (rank + 2) for ranks from 1, over
    // the classes in an order drawn from the seed: the subclasses that are
    // large in real offices first, then all others.
    std::vector<uint32_t> rank, rest;
    for (uint32_t c = 0; c < kClasses4; ++c)
      (std::find(kLarge.begin(), kLarge.end(), map.code4[c]) != kLarge.end() ? rank : rest)
          .push_back(c);
    if (rank.size() != kLarge.size()) throw std::logic_error("a large subclass is not in the map");
    shuffle(rank, rng);
    shuffle(rest, rng);
    rank.insert(rank.end(), rest.begin(), rest.end());
    std::vector<double> w(kClasses4);
    for (size_t r = 0; r < kClasses4; ++r) w[rank[r]] = 1.0 / double(r + 3);
    all_.emplace_back(w);
    for (size_t c3 = 0; c3 < kClasses3; ++c3) within_class_.push_back(restricted(w, c3, false));
    for (int s = 0; s < kSections; ++s) within_section_.push_back(restricted(w, size_t(s), true));
    // Assignments per patent, 1 to 10, in thousandths: mean 3.03.
    per_patent_.emplace_back(std::vector<double>{240, 250, 200, 120, 70, 50, 30, 20, 10, 10});
  }

  // Appends the assignments of patent i.
  void assign(uint32_t i, Rng& rng, std::vector<uint64_t>& out) const {
    const uint32_t k = per_patent_[0].sample(rng) + 1;
    const uint32_t first = all_[0].sample(rng);
    out.push_back(pack(i, first, 0, 0) | code_suffix(rng));
    for (uint32_t j = 1; j < k; ++j) {
      const double u = rng.unit();
      uint32_t c;
      if (u < 0.5)
        c = pick(within_class_[map_.parent[first]], rng);
      else if (u < 0.8)
        c = pick(within_section_[size_t(map_.section4(first))], rng);
      else
        c = all_[0].sample(rng);
      out.push_back(pack(i, c, 0, 0) | code_suffix(rng));
    }
  }

 private:
  struct Subset {
    std::vector<uint32_t> members;
    Discrete dist;
  };
  Subset restricted(const std::vector<double>& w, size_t key, bool by_section) const {
    std::vector<uint32_t> members;
    std::vector<double> weights;
    for (uint32_t c = 0; c < kClasses4; ++c) {
      if ((by_section ? size_t(map_.section4(c)) : size_t(map_.parent[c])) != key) continue;
      members.push_back(c);
      weights.push_back(w[c]);
    }
    Discrete d(weights);
    return {std::move(members), std::move(d)};
  }
  static uint32_t pick(const Subset& s, Rng& rng) { return s.members[s.dist.sample(rng)]; }

  // Main group and subgroup: one code in ten is the subclass alone; small
  // group numbers are the common ones; subgroup 00 for almost half, two
  // digits for most others, four digits for one in eight.
  static uint64_t code_suffix(Rng& rng) {
    if (rng.below(10) == 0) return 0;
    const double u = rng.unit();
    const auto group = uint32_t(1 + 98 * u * u);
    const uint64_t v = rng.below(100);
    const auto sub = uint32_t(v < 45 ? 0 : v < 88 ? 2 + rng.below(98) : 100 + rng.below(900));
    return pack(0, 0, group, sub);
  }

  const ClassMap& map_;
  std::vector<Discrete> all_, per_patent_;
  std::vector<Subset> within_class_, within_section_;
};

// patnr and nr: N(10,0) numbers, or with --char-keys C(12) texts: patnr
// "PA" and ten digits, nr its digits left-aligned.
struct KeyFormat {
  bool chars;
  std::vector<xb::FieldDesc> fields() const {
    const char type = chars ? 'C' : 'N';
    const int width = chars ? 12 : 10;
    return {{"patnr", type, width, 0}, {"nr", type, width, 0}};
  }
  xb::Value patnr(uint64_t v) const {
    if (!chars) return xb::Value::number(double(v));
    std::array<char, 12> t;
    t.fill('0');
    t[0] = 'P', t[1] = 'A';
    for (size_t q = t.size(); v != 0; v /= 10) t[--q] = char('0' + v % 10);
    return xb::Value::chr(std::string_view(t.data(), t.size()));
  }
  xb::Value nr(uint64_t v) const {
    return chars ? xb::Value::chr(std::to_string(v)) : xb::Value::number(double(v));
  }
};

void write_patents(const Options& o, const ClassMap& map, const HeaderDate& date,
                   std::vector<Table>& report) {
  Rng rng(o.seed);
  const PatentModel model(map, rng);
  const std::vector<uint32_t> starts = year_starts(o.size);
  const KeyFormat keys{o.char_keys};

  auto t0 = Clock::now();
  std::vector<uint64_t> assignments;
  assignments.reserve(size_t(o.size.patents) * 31 / 10 + 16);
  for (uint32_t i = 0; i < o.size.patents; ++i) model.assign(i, rng, assignments);
  std::vector<uint32_t> order(o.size.patents);
  std::iota(order.begin(), order.end(), 0);
  shuffle(order, rng);
  shuffle(assignments, rng);
  report.push_back({"(drawing and shuffling)", 0, seconds_since(t0)});

  t0 = Clock::now();
  {
    std::vector<xb::FieldDesc> fields = keys.fields();
    fields.push_back({"fyear", 'N', 4, 0});
    const std::string path = o.out + "/ti.dbf";
    auto t = xb::DbfTable::create(path, fields);
    for (uint32_t i : order) {
      const uint32_t r = t->append_blank();
      t->put(r, 0, keys.patnr(patnr_of(i)));
      t->put(r, 1, keys.nr(nr_of(i)));
      const auto year = size_t(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin());
      t->put(r, 2, xb::Value::number(o.size.first_year + int(year) - 1));
    }
    report.push_back({"ti.dbf", t->reccount(), seconds_since(t0)});
    t->close();
    stamp_date(path, date);
  }

  t0 = Clock::now();
  {
    std::vector<xb::FieldDesc> fields = keys.fields();
    fields.push_back({"ipc", 'C', 15, 0});
    const std::string path = o.out + "/intclass.dbf";
    auto t = xb::DbfTable::create(path, fields);
    char code[16];
    for (uint64_t a : assignments) {
      const uint32_t r = t->append_blank();
      t->put(r, 0, keys.patnr(patnr_of(uint32_t(a))));
      // nr stays blank: the program fills it from ti.
      t->put(r, 2, xb::Value::chr(std::string_view(code, code_text(map, a, code))));
    }
    report.push_back({"intclass.dbf", t->reccount(), seconds_since(t0)});
    t->close();
    stamp_date(path, date);
  }
}

void generate(const Options& o) {
  std::filesystem::create_directories(o.out);
  const HeaderDate date{char(o.size.last_year + 1 - 1900), 1, 1};
  const ClassMap map = make_class_map();
  std::vector<Table> report;

  auto t0 = Clock::now();
  write_ipc(o.out + "/ipc.dbf", map, {o.weight_dec, o.count_width, o.stored_counts}, date);
  report.push_back({"ipc.dbf", kClasses3 + kClasses4, seconds_since(t0)});

  t0 = Clock::now();
  Rng rng(kMapSeed + 1);
  const std::vector<uint32_t> self3 = [] {
    std::vector<uint32_t> v(kClasses3);
    std::iota(v.begin(), v.end(), 0);
    return v;
  }();
  const std::vector<int> section4 = [&] {
    std::vector<int> v;
    for (size_t c = 0; c < kClasses4; ++c) v.push_back(map.section4(c));
    return v;
  }();
  write_cosines(o.out + "/cos_ipc3.dbf", kClasses3, kClasses3,
                cosines(kClasses3, self3, map.section3, rng), date);
  const std::vector<uint16_t> q4 = cosines(kClasses4, map.parent, section4, rng);
  if (o.cosines != "one")
    write_cosines(o.out + "/cos_ipc4.dbf", kClasses4,
                  o.cosines == "short" ? kClasses4 - kShortRows : kClasses4, q4, date);
  report.push_back({"cos_ipc3.dbf, cos_ipc4.dbf", kClasses3 + kClasses4, seconds_since(t0)});

  write_patents(o, map, date, report);

  double total = 0;
  for (const Table& t : report) {
    std::printf("%-28s %10llu records %8.2f s\n", t.name.c_str(), (unsigned long long)t.records,
                t.seconds);
    total += t.seconds;
  }
  std::printf("%-28s %27.2f s\n", "total", total);
}

// ---------------------------------------------------------------------------
// Command line.

constexpr const char* kUsage =
    "usage: tolvaran-gen --size small|medium|large|xlarge|demo --out DIR [--seed N] "
    "[--char-keys]\n"
    "                    [--weight-dec N] [--count-width N] [--stored-counts] "
    "[--cosines both|one|short]\n";

struct UsageError {
  std::string text;
};

// A whole number from lo to hi given to option `name`.
int small_number(std::string_view v, std::string_view name, int lo, int hi) {
  int n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n < lo || n > hi)
    throw UsageError{std::string(name) + " needs a whole number from " + std::to_string(lo) +
                     " to " + std::to_string(hi) + ", not '" + std::string(v) + "'"};
  return n;
}

Options parse(int argc, char** argv) {
  Options o;
  bool have_size = false;
  auto value = [&](int& i) -> std::string_view {
    if (i + 1 >= argc) throw UsageError{std::string(argv[i]) + " needs a value"};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--size") {
      const std::string_view v = value(i);
      have_size = false;
      for (const Size& s : kSizes)
        if (s.name == v) o.size = s, have_size = true;
      if (!have_size) throw UsageError{"unknown size '" + std::string(v) + "'"};
    } else if (a == "--out") {
      o.out = value(i);
      if (o.out.empty()) throw UsageError{"--out needs a directory"};
    } else if (a == "--seed") {
      const std::string_view v = value(i);
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.seed);
      if (ec != std::errc() || end != v.data() + v.size() || v.empty())
        throw UsageError{"--seed needs a whole number, not '" + std::string(v) + "'"};
    } else if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--char-keys") {
      o.char_keys = true;
    } else if (a == "--weight-dec") {
      o.weight_dec = small_number(value(i), a, 0, 8);
    } else if (a == "--count-width") {
      o.count_width = small_number(value(i), a, 1, 19);
    } else if (a == "--stored-counts") {
      o.stored_counts = true;
    } else if (a == "--cosines") {
      o.cosines = value(i);
      if (o.cosines != "both" && o.cosines != "one" && o.cosines != "short")
        throw UsageError{"--cosines needs both, one or short, not '" + o.cosines + "'"};
    } else {
      throw UsageError{"unknown argument '" + std::string(a) + "'"};
    }
  }
  if (!have_size) throw UsageError{"--size is required"};
  if (o.out.empty()) throw UsageError{"--out is required"};
  return o;
}

}  // namespace
}  // namespace gen

int main(int argc, char** argv) {
  try {
    gen::generate(gen::parse(argc, argv));
  } catch (const gen::UsageError& e) {
    std::fprintf(stderr, "tolvaran-gen: %s\n%s", e.text.c_str(), gen::kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvaran-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
