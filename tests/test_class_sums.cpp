// The sums of a class level kept outside the table: every addition must give
// the value that a field write of the same sum gives, the overflow must come
// at the same addition with the same error, and the table must be left as
// the field writes leave it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/class_sums.h"
#include "support/fixtures.h"
#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace {

using fixtures::Col;
using fixtures::ScratchDir;
using xb::DbfTable;
using xb::Value;

// One class table with a weight and a count field of the given shapes and
// three classes; the sums go to record 2.
struct Shape {
  int weight_width, weight_dec, count_width;
  std::string weight, count;  // stored at the start
};

std::unique_ptr<DbfTable> class_table(const std::string& path, const Shape& s) {
  fixtures::write_table(path,
                        {{"ipc", 'C', 4},
                         {"weight", 'N', s.weight_width, s.weight_dec},
                         {"count", 'N', s.count_width}},
                        {{"A01", "0", "0"}, {"A02", s.weight, s.count}, {"A03", "0", "0"}});
  return DbfTable::open(path);
}

std::string records(const DbfTable& t) {
  return std::string(t.record(1), size_t(t.record_length()) * t.reccount());
}

// The same additions made by field writes, as the counting once made them:
// each reads the stored value, adds, and writes the sum.
struct FieldWrites {
  DbfTable& t;
  int weight = t.field_index("weight"), count = t.field_index("count");
  void add(uint32_t r, double share) {
    t.put(r, weight, Value::number(t.get_number(r, weight) + share));
    t.put(r, count, Value::number(t.get_number(r, count) + 1));
  }
};

// The same class table twice in a scratch directory: one whose sums are
// kept in ClassSums, one written field by field.
struct TwoTables {
  ScratchDir dir;
  std::unique_ptr<DbfTable> kept, written;
  tolvaran::ClassSums sums;
  FieldWrites writes;
  explicit TwoTables(const Shape& s)
      : kept(class_table("kept.dbf", s)),
        written(class_table("written.dbf", s)),
        sums(*kept),
        writes{*written} {}
  ~TwoTables() {
    kept->close();
    written->close();
  }
};

// The error of an addition, if it raised one.
template <typename F>
std::optional<std::string> error_of(F add) {
  try {
    add();
  } catch (const xb::RuntimeError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

TEST(ClassSums, SmallSharesGiveTheStoredValuesOfFieldWrites) {
  struct Case {
    Shape shape;
    int n;  // the share is 1/n
    int additions;
  };
  const Case cases[] = {
      {{6, 1, 8, "0", "0"}, 3, 400},     // 0.3, 0.6, 0.9, 1.2: each third rounded down
      {{6, 1, 8, "0", "0"}, 6, 400},     // 0.2 each time: 1/6 rounds up
      {{6, 2, 8, "0", "0"}, 7, 400},     // 0.14 each time
      {{6, 2, 8, "0", "0"}, 201, 300},   // 1/201 stores 0.00: the weight stays 0
      {{6, 2, 8, "0", "0"}, 200, 300},   // 1/200 = 0.005 rounds up to 0.01
      {{6, 1, 8, "0.4", "7"}, 21, 300},  // 0.4 + 1/21 stores 0.4: stays there
      {{8, 2, 8, "1.5", "12"}, 3, 900},
  };
  for (const Case& c : cases) {
    TwoTables t(c.shape);
    std::unique_ptr<DbfTable>& kept = t.kept;
    std::unique_ptr<DbfTable>& written = t.written;
    tolvaran::ClassSums& sums = t.sums;
    FieldWrites& writes = t.writes;
    const std::string before = records(*kept);
    const int place = sums.place(2);
    for (int i = 1; i <= c.additions; ++i) {
      sums.add(place, 1.0 / c.n);
      writes.add(2, 1.0 / c.n);
      ASSERT_EQ(sums.weight(place), written->get_number(2, writes.weight))
          << "1/" << c.n << ", addition " << i;
      ASSERT_EQ(sums.count(place), written->get_number(2, writes.count));
    }
    EXPECT_EQ(records(*kept), before) << "nothing is written before the sums are stored";
    sums.store();
    EXPECT_EQ(records(*kept), records(*written)) << "1/" << c.n;
  }
}

TEST(ClassSums, OverflowComesAtTheAdditionOfTheFieldWrite) {
  struct Case {
    std::string name;
    Shape shape;
    int n;
  };
  const Case cases[] = {
      // 9.50 + 0.50 = 10.00 needs five characters.
      {"weight", {4, 2, 8, "0", "0"}, 2},
      // The weight of the addition fits; its count, 100, does not.
      {"count", {6, 2, 2, "0", "95"}, 4},
      // 1/3 rounds to 0.3: 9.9 + 0.3 is the first that does not fit.
      {"weight after rounding", {3, 1, 8, "0", "0"}, 3},
  };
  for (const Case& c : cases) {
    TwoTables t(c.shape);
    std::unique_ptr<DbfTable>& kept = t.kept;
    std::unique_ptr<DbfTable>& written = t.written;
    tolvaran::ClassSums& sums = t.sums;
    FieldWrites& writes = t.writes;
    // A first class that received sums too must be stored when the
    // counting ends with the error.
    const int other = sums.place(1);
    sums.add(other, 0.5);
    writes.add(1, 0.5);
    const int place = sums.place(2);
    std::optional<std::string> kept_error, written_error;
    int at = 0;
    while (!written_error && at < 1000) {
      ++at;
      written_error = error_of([&] { writes.add(2, 1.0 / c.n); });
      kept_error = error_of([&] { sums.add(place, 1.0 / c.n); });
      if (!written_error) {
        ASSERT_FALSE(kept_error) << c.name << ": addition " << at;
      }
    }
    ASSERT_TRUE(written_error) << c.name;
    ASSERT_TRUE(kept_error) << c.name << ": no error at addition " << at;
    // Same text, naming the table's field and record (the file names differ).
    const auto without_path = [](std::string s) { return s.substr(0, s.find(": ")); };
    EXPECT_EQ(without_path(*kept_error), without_path(*written_error)) << c.name;
    EXPECT_NE(kept_error->find(std::string(", field ") + (c.name == "count" ? "COUNT" : "WEIGHT") +
                               ", record 2"),
              std::string::npos)
        << *kept_error;
    EXPECT_EQ(records(*kept), records(*written)) << c.name;
  }
}

// The storage rule without a field: whether a number fits, and the value
// its text reads back as, agree with the text written into a field.
TEST(NumericStorage, AgreesWithTheTextOfAFieldWrite) {
  std::mt19937_64 g(5);
  for (int i = 0; i < 300000; ++i) {
    const int dec = int(g() % 19);
    const int width = 1 + int(g() % 24);
    const double magnitude = std::pow(10.0, double(g() % 30) - 10);
    const double n = (double(g() % 2000001) - 1000000) / 1000000 * magnitude;
    const xb::StoredNumber s = xb::numeric_storage(n, width, dec);
    std::string field(size_t(width), '?');
    double scaled = 0;
    ASSERT_EQ(s.fits, xb::number_into(n, width, dec, field.data(), scaled))
        << n << " in " << width << "," << dec;
    if (!s.fits) continue;
    ASSERT_EQ(s.scaled, scaled);
    ASSERT_EQ(s.value, xb::parse_numeric(field.data(), width)) << field;
    std::string again(size_t(width), '?');
    xb::stored_number_text(s, width, dec, again.data());
    ASSERT_EQ(again, field);
  }
}

// At every power of ten the text gains a digit: 10^k - 1 fits k digits,
// 10^k needs one more, for every number of digits up to the 64-bit ones.
TEST(NumericStorage, FitsUpToEveryPowerOfTen) {
  double below = 9;  // 10^k - 1, exact up to 10^15
  for (int k = 1; k <= 19; ++k, below = below * 10 + 9) {
    const double power = std::pow(10.0, k);
    if (k <= 15) {
      EXPECT_TRUE(xb::numeric_storage(below, k, 0).fits) << k;
      EXPECT_FALSE(xb::numeric_storage(below, k - 1, 0).fits) << k;
    }
    EXPECT_TRUE(xb::numeric_storage(power, k + 1, 0).fits) << k;
    EXPECT_FALSE(xb::numeric_storage(power, k, 0).fits) << k;
    EXPECT_TRUE(xb::numeric_storage(-power, k + 2, 0).fits) << k;
    EXPECT_FALSE(xb::numeric_storage(-power, k + 1, 0).fits) << k;
  }
  EXPECT_TRUE(xb::numeric_storage(0, 1, 0).fits);
  EXPECT_FALSE(xb::numeric_storage(0, 3, 2).fits);  // "0.00" needs four
  EXPECT_TRUE(xb::numeric_storage(0, 4, 2).fits);
}

}  // namespace
