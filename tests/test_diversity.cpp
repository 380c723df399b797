// The diversity of one level from its counts and a cosine table held in
// memory: the values are worked by hand from D = 2 x sum over pairs i < j
// of p_i p_j (1 - c_ij), with counts and cosines chosen so that every
// step is exact in binary and the results can be compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "src/diversity.h"
#include "xbase/error.h"

namespace {

using tolvaran::CosineLookup;
using tolvaran::CountedClass;
using tolvaran::rao_level_value;
using Cells = std::vector<std::vector<double>>;
using Read = std::pair<int64_t, int64_t>;  // row, column

const double kNaN = std::nan("");

// A cosine table in memory: cells[r - 1][c - 1] is row r, column c. Every
// cell read is logged.
class Grid final : public CosineLookup {
 public:
  Grid(Cells cells, uint32_t offset = 0, int64_t columns = -1)
      : CosineLookup(offset, "ipc.dbf holds 3 three-character classes"),
        cells_(std::move(cells)),
        columns_(columns >= 0 ? columns : int64_t(cells_.empty() ? 0 : cells_[0].size())) {}

  std::vector<Read> reads;

 private:
  std::string table() const override { return "cos.dbf"; }
  int64_t select() override { return int64_t(cells_.size()); }
  int64_t go(int64_t row) override {
    row_ = row;
    return columns_;
  }
  double read(int64_t column) override {
    reads.push_back({row_, column});
    return cells_.at(size_t(row_ - 1)).at(size_t(column - 1));
  }

  Cells cells_;
  int64_t columns_;
  int64_t row_ = 0;
};

TEST(Diversity, ValueOfALevel) {
  struct Case {
    const char* name;
    std::vector<CountedClass> classes;  // {record number, count}
    double vsum;
    Cells cells;
    uint32_t offset;
    double value;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      // No pair: nothing read, 0.
      {"one class", {{1, 5}}, 5, {{kNaN}}, 0, 0, {}},
      {"every count 0, vsum 0", {{1, 0}, {2, 0}}, 0, {}, 0, 0, {}},
      // p = 1/4, 3/4: 2 x 1/4 x 3/4 x (1 - 0) = 3/8.
      {"two classes, cosine 0", {{1, 1}, {2, 3}}, 4, {{1, 0}, {0, 1}}, 0, 0.375, {{1, 2}}},
      // p = 1/4, 1/4, 1/2. Pairs read above the diagonal:
      //   (1,2): 1/16 x (1 - 1/2) = 1/32
      //   (1,3): 1/8 x (1 - 1/4) = 3/32
      //   (2,3): 1/8 x (1 - 3/4) = 1/32
      // sum 5/32, value 5/16. The diagonal of 1/2 would add p_k^2 / 2 per
      // class; the cells below it (3/4, 0, 0) would give 2 x 17/64.
      {"three classes, only cells above the diagonal",
       {{1, 1}, {2, 1}, {3, 2}},
       4,
       {{0.5, 0.5, 0.25}, {0.75, 0.5, 0.75}, {0, 0, 0.5}},
       0,
       0.3125,
       {{1, 2}, {1, 3}, {2, 3}}},
      // Classes 1, 3 and 5 have count 0: their rows and columns hold NaN,
      // and class 5 lies outside the table, yet none of them is read. The
      // one pair (2,4): 2 x 1/4 x 3/4 x (1 - 1/2) = 3/16.
      {"zero counts skipped",
       {{1, 0}, {2, 1}, {3, 0}, {4, 3}, {5, 0}},
       4,
       {{kNaN, kNaN, kNaN, kNaN},
        {kNaN, kNaN, kNaN, 0.5},
        {kNaN, kNaN, kNaN, kNaN},
        {kNaN, kNaN, kNaN, kNaN}},
       0,
       0.1875,
       {{2, 4}}},
      // Records 125 and 126 are row and column 1 and 2:
      // 2 x 1/4 x 3/4 x (1 - 1/2) = 3/16.
      {"offset 124", {{125, 1}, {126, 3}}, 4, {{1, 0.5}, {0.5, 1}}, 124, 0.1875, {{1, 2}}},
      // A negative count takes part: p = -1, 2; 2 x (-2) x (1 - 1/2) = -2.
      {"negative count", {{1, -1}, {2, 2}}, 1, {{1, 0.5}, {0.5, 1}}, 0, -2, {{1, 2}}},
      {"all cosines 1",
       {{1, 1}, {2, 1}, {3, 2}},
       4,
       {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
       0,
       0,
       {{1, 2}, {1, 3}, {2, 3}}},
      // All cosines 0: 1 - sum p_k^2 = 1 - (1/16 + 1/16 + 1/4) = 5/8.
      {"all cosines 0",
       {{1, 1}, {2, 1}, {3, 2}},
       4,
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       0,
       0.625,
       {{1, 2}, {1, 3}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid(c.cells, c.offset);
    EXPECT_EQ(rao_level_value(c.classes, c.vsum, grid), c.value);
    EXPECT_EQ(grid.reads, c.reads);
  }
}

// Each error is raised at the pair that meets it, after the cells of the
// pairs before it have been read.
TEST(Diversity, ErrorsOfALevel) {
  struct Case {
    const char* name;
    std::vector<CountedClass> classes;
    double vsum;
    Grid grid;
    std::string error;
    std::vector<Read> reads;
  };
  Case cases[] = {
      // The division fails before the table is looked at: it has no rows.
      {"vsum 0 with a pair",
       {{1, 1}, {2, -1}},
       0,
       Grid({}),
       "attempted division by zero: vos.dbf, field COUNT",
       {}},
      {"a row outside",
       {{1, 1}, {2, 1}, {3, 1}},
       3,
       Grid({{1, 0, 0}}),
       "cosine table has no row 2: cos.dbf (rows: 1); ipc.dbf holds 3 three-character classes",
       {{1, 2}, {1, 3}}},
      {"a row before the first",
       {{124, 1}, {125, 1}},
       2,
       Grid({{1, 0}, {0, 1}}, 124),
       "cosine table has no row 0: cos.dbf (rows: 2); ipc.dbf holds 3 three-character classes",
       {}},
      {"a column outside",
       {{1, 1}, {2, 1}, {3, 1}},
       3,
       Grid({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 2),
       "only dates or numerics can be added to numerics: cos.dbf, column 3 (columns: 2), record "
       "1; ipc.dbf holds 3 three-character classes",
       {{1, 2}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      rao_level_value(c.classes, c.vsum, c.grid);
      ADD_FAILURE() << "no error";
    } catch (const xb::RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(c.grid.reads, c.reads);
  }
}

}  // namespace
