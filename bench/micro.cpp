// tolvaran-micro: micro-benchmarks of the table layer's hot operations on
// generated tables (Google Benchmark).
//
//   tolvaran-micro [--records=N] [Google Benchmark flags, e.g. --benchmark_filter=Order]
//
// Before the benchmarks run, two tables are written into a fresh temporary
// directory (the working directory while they run; removed at the end):
//
//   pat.dbf  N records: PATNR N(10,0) (distinct, in random order),
//            FYEAR N(4,0) (1990 to 2019), CKEY C(12) (distinct, random order)
//   asg.dbf  N records: PATNR N(10,0) referring to pat.dbf, 1 to 5 records
//            (3 on average) per referred patent, in random order
//
// N is 1,000,000 unless --records says otherwise. The benchmarks that walk
// a whole table compare what they saw with what the generated data holds
// and stop with an error when it differs, so a fast wrong result does not
// pass for a figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/value.h"
#include "xbase/workarea.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFirstYear = 1990;
constexpr int kYears = 30;
constexpr int kSoughtYear = 2005;

// What the generated tables hold, kept to check the benchmarks' results.
struct Data {
  uint32_t records = 1'000'000;
  std::vector<int64_t> patnr;  // pat.dbf, by record
  std::vector<int> year;       // pat.dbf, by record
  std::vector<int64_t> refs;   // asg.dbf's PATNR, by record
  // asg records whose patent lies in kSoughtYear.
  uint64_t refs_in_sought_year = 0;
  // pat records of kSoughtYear.
  uint64_t patents_in_sought_year = 0;
  int64_t patnr_sum = 0;
};

Data& data() {
  static Data d;
  return d;
}

std::string ckey_text(uint64_t k) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%011llu", static_cast<unsigned long long>(k));
  return buf;
}

void make_tables(uint32_t n) {
  Data& d = data();
  d.records = n;
  std::mt19937_64 rng(20240601);

  // Distinct patent numbers with gaps, in random order.
  d.patnr.resize(n);
  for (uint32_t i = 0; i < n; ++i) d.patnr[i] = 1'000'000 + int64_t(i) * 7;
  std::shuffle(d.patnr.begin(), d.patnr.end(), rng);
  std::vector<uint64_t> ckeys(n);
  std::iota(ckeys.begin(), ckeys.end(), uint64_t{0});
  std::shuffle(ckeys.begin(), ckeys.end(), rng);
  d.year.resize(n);
  std::uniform_int_distribution<int> pick_year(kFirstYear, kFirstYear + kYears - 1);
  for (auto& y : d.year) y = pick_year(rng);

  {
    auto t = xb::DbfTable::create(
        "pat.dbf", {{"PATNR", 'N', 10, 0}, {"FYEAR", 'N', 4, 0}, {"CKEY", 'C', 12, 0}});
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = t->append_blank();
      t->put(r, 0, xb::Value::number(double(d.patnr[i])));
      t->put(r, 1, xb::Value::number(d.year[i]));
      t->put(r, 2, xb::Value::chr(ckey_text(ckeys[i])));
    }
    t->close();
  }

  // Assignments: patents taken in random order, 1 to 5 records each.
  std::vector<uint32_t> who(n);
  std::iota(who.begin(), who.end(), 0u);
  std::shuffle(who.begin(), who.end(), rng);
  std::uniform_int_distribution<int> pick_count(1, 5);
  d.refs.clear();
  std::vector<uint32_t> ref_rec;
  for (uint32_t i = 0; d.refs.size() < n; ++i) {
    const int k = std::min<int>(pick_count(rng), int(n - d.refs.size()));
    for (int j = 0; j < k; ++j) ref_rec.push_back(who[i]);
    d.refs.resize(ref_rec.size());
  }
  std::shuffle(ref_rec.begin(), ref_rec.end(), rng);
  d.refs_in_sought_year = 0;
  for (size_t i = 0; i < ref_rec.size(); ++i) {
    d.refs[i] = d.patnr[ref_rec[i]];
    d.refs_in_sought_year += d.year[ref_rec[i]] == kSoughtYear;
  }
  d.patents_in_sought_year = uint64_t(std::count(d.year.begin(), d.year.end(), kSoughtYear));
  d.patnr_sum = std::accumulate(d.patnr.begin(), d.patnr.end(), int64_t{0});
  {
    auto t = xb::DbfTable::create("asg.dbf", {{"PATNR", 'N', 10, 0}});
    for (int64_t p : d.refs) t->put(t->append_blank(), 0, xb::Value::number(double(p)));
    t->close();
  }
}

// Opens a table in a work area and makes that area current.
void use(int area, const char* table) {
  xb::dbselectar(area);
  xb::dbusearea(table);
}

// Closes every area when a benchmark ends, also after an error.
struct Areas {
  Areas() = default;
  Areas(const Areas&) = delete;
  Areas& operator=(const Areas&) = delete;
  ~Areas() { xb::dbcloseall(); }
};

// Writes a field of record 1 with the value it holds: the table counts it
// as changed, so no order (or decoded column) of that field built before
// can be taken for current.
void touch(int area, const char* field) {
  xb::DbfTable& t = *xb::area(area).table;
  const int f = t.field_index(field);
  t.put(1, f, t.get(1, f));
}

// --- order build

// Argument: the key field (0 PATNR, 1 FYEAR, 2 CKEY).
constexpr const char* kKeyFields[] = {"PATNR", "FYEAR", "CKEY"};

void BM_OrderBuild(benchmark::State& state) {
  const char* key = kKeyFields[state.range(0)];
  Areas areas;
  use(4, "pat");
  for (auto _ : state) {
    touch(4, key);
    xb::dbcreatein("bench", key, [key] { return xb::fld(key); });
  }
  state.SetLabel(key);
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_OrderBuild)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same key over the unchanged table, asked for again: the layer may
// take the order it built before.
void BM_OrderBuildAgain(benchmark::State& state) {
  const char* key = kKeyFields[state.range(0)];
  Areas areas;
  use(4, "pat");
  xb::dbcreatein("bench", key, [key] { return xb::fld(key); });
  for (auto _ : state) xb::dbcreatein("bench", key, [key] { return xb::fld(key); });
  state.SetLabel(key);
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_OrderBuildAgain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Reading an index file back (the program does so for fyear.idx).
void BM_IndexRead(benchmark::State& state) {
  Areas areas;
  use(4, "pat");
  xb::dbcreatein("benchyr", "FYEAR", [] { return xb::fld("FYEAR"); });
  for (auto _ : state) xb::dbsetindex("benchyr");
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_IndexRead)->Unit(benchmark::kMillisecond);

// --- seeks and relations

// Seeks of patent numbers in PATNR order, in the random order of asg.dbf
// (argument 0) or ascending (argument 1).
void BM_Seek(benchmark::State& state) {
  std::vector<int64_t> keys = data().refs;
  if (state.range(0) == 1) std::sort(keys.begin(), keys.end());
  std::vector<xb::Value> sought;
  sought.reserve(keys.size());
  for (int64_t k : keys) sought.push_back(xb::Value::number(double(k), 10, 0));
  Areas areas;
  use(4, "pat");
  xb::dbcreatein("patnr", "PATNR", [] { return xb::fld("PATNR"); });
  size_t i = 0;
  for (auto _ : state) {
    if (!xb::dbseek(sought[i])) {
      state.SkipWithError("a patent number of asg.dbf not found in pat.dbf");
      break;
    }
    if (++i == sought.size()) i = 0;
  }
  state.SetLabel(state.range(0) == 1 ? "ascending" : "random");
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Seek)->Arg(0)->Arg(1);

// The program's counting pattern: the parent (asg) in PATNR order, related
// on PATNR into the child (pat) in PATNR order under a year filter; one
// iteration steps the parent from top to end of file with dbskip and, at
// every parent record, reads the child's year (the end-of-file record of
// the child, where no patent of the year matched, reads 0).
void BM_RelationSkip(benchmark::State& state) {
  Areas areas;
  use(4, "pat");
  xb::dbcreatein("patnr", "PATNR", [] { return xb::fld("PATNR"); });
  xb::dbsetfilte([] { return xb::fld("FYEAR").num == kSoughtYear; }, "fyear = 2005");
  use(1, "asg");
  xb::dbcreatein("asgnr", "PATNR", [] { return xb::fld("PATNR"); });
  xb::dbsetrelat(
      "d", [] { return xb::fld("PATNR"); }, "patnr");
  for (auto _ : state) {
    uint64_t hits = 0;
    xb::dbgotop();
    while (!xb::eof()) {
      hits += xb::fld(4, "FYEAR").num == kSoughtYear;
      xb::dbskip(1);
    }
    if (hits != data().refs_in_sought_year) {
      state.SkipWithError("the relation found another number of records than the data holds");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_RelationSkip)->Unit(benchmark::kMillisecond);

// A filtered area stepped from top to end of file in PATNR order: the
// filter is tested on every record.
void BM_FilteredSkip(benchmark::State& state) {
  Areas areas;
  use(4, "pat");
  xb::dbcreatein("patnr", "PATNR", [] { return xb::fld("PATNR"); });
  xb::dbsetfilte([] { return xb::fld("FYEAR").num == kSoughtYear; }, "fyear = 2005");
  for (auto _ : state) {
    uint64_t seen = 0;
    xb::dbgotop();
    while (!xb::eof()) {
      ++seen;
      xb::dbskip(1);
    }
    if (seen != data().patents_in_sought_year) {
      state.SkipWithError("the filter passed another number of records than the data holds");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_FilteredSkip)->Unit(benchmark::kMillisecond);

// --- field reads

// Every record in PATNR order, reading PATNR through fld() (argument 1) or
// only stepping (argument 0, the cost of the steps alone).
void BM_FldScan(benchmark::State& state) {
  const bool read = state.range(0) == 1;
  Areas areas;
  use(4, "pat");
  xb::dbcreatein("patnr", "PATNR", [] { return xb::fld("PATNR"); });
  for (auto _ : state) {
    double sum = 0;
    uint64_t seen = 0;
    xb::dbgotop();
    while (!xb::eof()) {
      if (read) sum += xb::fld("PATNR").num;
      ++seen;
      xb::dbskip(1);
    }
    if (seen != data().records || (read && int64_t(sum) != data().patnr_sum)) {
      state.SkipWithError("the scan saw other records than the data holds");
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(read ? "skip + fld" : "skip only");
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_FldScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One field of the current record, by name (numeric, character) and
// through another area's alias.
void BM_Fld(benchmark::State& state) {
  Areas areas;
  use(4, "pat");
  use(1, "asg");
  xb::dbselectar(4);
  xb::dbgoto(data().records / 2);
  const int which = int(state.range(0));
  for (auto _ : state) {
    switch (which) {
      case 0:
        benchmark::DoNotOptimize(xb::fld("PATNR"));
        break;
      case 1:
        benchmark::DoNotOptimize(xb::fld("CKEY"));
        break;
      default:
        benchmark::DoNotOptimize(xb::fld(xb::alias("a"), "PATNR"));
        break;
    }
  }
  constexpr const char* kLabels[] = {"N(10,0)", "C(12)", "other area N(10,0)"};
  state.SetLabel(kLabels[which]);
}
BENCHMARK(BM_Fld)->DenseRange(0, 2);

// The table's own reads, without the work area: get_number over every
// record.
void BM_TableGetNumber(benchmark::State& state) {
  Areas areas;
  use(4, "pat");
  const xb::DbfTable& t = *xb::area(4).table;
  for (auto _ : state) {
    double sum = 0;
    for (uint32_t r = 1; r <= t.reccount(); ++r) sum += t.get_number(r, 0);
    if (int64_t(sum) != data().patnr_sum) {
      state.SkipWithError("get_number read other numbers than the data holds");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * data().records);
}
BENCHMARK(BM_TableGetNumber)->Unit(benchmark::kMillisecond);

// --- numbers

struct NumberCase {
  double n;
  int width;
  int dec;
  const char* label;
};

// Numbers as the program stores and prints them: patent numbers, years,
// weights and diversities with decimals, a value that rounds at a half.
constexpr NumberCase kNumbers[] = {
    {4'711'234, 10, 0, "patnr N(10,0)"},           {2019, 4, 0, "year N(4,0)"},
    {0.3333333333333333, 16, 6, "weight N(16,6)"}, {0.73915, 8, 4, "rao N(8,4)"},
    {-12.345, 10, 2, "negative half N(10,2)"},
};

void BM_NumericFieldText(benchmark::State& state) {
  const NumberCase& c = kNumbers[state.range(0)];
  std::string out;
  for (auto _ : state) {
    const bool fits = xb::numeric_field_text(c.n, c.width, c.dec, out);
    benchmark::DoNotOptimize(fits);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(c.label);
}
BENCHMARK(BM_NumericFieldText)->DenseRange(0, std::size(kNumbers) - 1);

void BM_Str(benchmark::State& state) {
  const NumberCase& c = kNumbers[state.range(0)];
  const xb::Value v = xb::Value::number(c.n, c.width, c.dec);
  for (auto _ : state) benchmark::DoNotOptimize(xb::str(v));
  state.SetLabel(c.label);
}
BENCHMARK(BM_Str)->DenseRange(0, std::size(kNumbers) - 1);

// DbfTable::put of a number into a numeric field (the storage rule plus
// the write), cycling over the records of a scratch table.
void BM_TablePut(benchmark::State& state) {
  const NumberCase& c = kNumbers[state.range(0)];
  constexpr uint32_t kRecords = 4096;
  auto t = xb::DbfTable::create("put.dbf", {{"F", 'N', c.width, c.dec}});
  for (uint32_t i = 0; i < kRecords; ++i) t->append_blank();
  const xb::Value v = xb::Value::number(c.n);
  uint32_t r = 1;
  for (auto _ : state) {
    t->put(r, 0, v);
    if (++r > kRecords) r = 1;
  }
  t->close();
  std::error_code ec;
  fs::remove("put.dbf", ec);
  state.SetLabel(c.label);
}
BENCHMARK(BM_TablePut)->DenseRange(0, std::size(kNumbers) - 1);

// Takes --records=N out of the arguments.
uint32_t records_flag(int& argc, char** argv) {
  uint32_t n = 1'000'000;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view kFlag = "--records=";
    const std::string_view arg = argv[i];
    if (arg.starts_with(kFlag)) {
      n = uint32_t(std::strtoul(argv[i] + kFlag.size(), nullptr, 10));
      if (n < 100) {
        std::fprintf(stderr, "tolvaran-micro: --records needs at least 100\n");
        std::exit(2);
      }
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t records = records_flag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  char tmpl[] = "/tmp/tolvaran-micro-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("tolvaran-micro: mkdtemp");
    return 2;
  }
  const fs::path dir = tmpl;
  const fs::path home = fs::current_path();
  int rc = 0;
  try {
    fs::current_path(dir);
    make_tables(records);
    benchmark::AddCustomContext("records", std::to_string(records));
    benchmark::RunSpecifiedBenchmarks();
  } catch (const xb::RuntimeError& e) {
    std::fprintf(stderr, "tolvaran-micro: %s\n", e.what());
    rc = 2;
  }
  benchmark::Shutdown();
  fs::current_path(home);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
