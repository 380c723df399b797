// The Rao-Stirling diversity of one class level, from the level's counts
// and a cosine lookup, apart from the tables that supply them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvaran {

// The text of a cosine cell that cannot be added to a number: a column
// outside the table, or a cell of another type than numeric.
inline constexpr const char* kNotANumber = "only dates or numerics can be added to numerics";

// A class of the level with a non-zero count: its record number in vos.dbf
// and its count.
struct CountedClass {
  uint32_t recno;
  double count;
};

// A level's cosine table: rows and columns numbered from 1, the class in
// vos.dbf record k at row and column k - offset. The diversity asks for
// the row of class i once, before its first pair, then for the cell of
// every class j after it in that row. A row or column outside the table
// ends the run: counting the pair with a cosine of 0 would give a wrong
// diversity without a word.
class CosineLookup {
 public:
  // `holds` says what ipc.dbf holds for the level, so that an error about
  // a table that does not fit it names both.
  CosineLookup(uint32_t offset, std::string holds) : offset_(offset), holds_(std::move(holds)) {}

  // Puts the table on the row of class i (its vos.dbf record number).
  void row(uint32_t vrecno);
  // The cosine of class i and class j (its vos.dbf record number) in the
  // row that row() put the table on.
  double cell(uint32_t vrecno2);

 protected:
  ~CosineLookup() = default;

  // The table's file, for errors.
  virtual std::string table() const = 0;
  // Makes the table the one read from; its number of rows.
  virtual int64_t select() = 0;
  // Puts the table on `row` (1 to the number of rows); its number of
  // columns.
  virtual int64_t go(int64_t row) = 0;
  // The number in column `column` (1 to the number of columns) of the
  // current row; a cell that holds no number ends the run.
  virtual double read(int64_t column) = 0;

 private:
  uint32_t offset_;
  std::string holds_;
  int64_t row_ = 0;
  int64_t columns_ = 0;
};

// 2 x the sum over the pairs of classes i before j (in the order given)
// of p_i p_j (1 - c_ij), with p_k = count_k / vsum and c_ij the cell of
// row i, column j: the terms added pair by pair, i ascending and for each
// i, j ascending, each formed as (p_i * p_j) * (1 - c_ij). A pair with a
// vsum of 0 ends the run ("attempted division by zero").
double rao_level_value(const std::vector<CountedClass>& classes, double vsum, CosineLookup& cos);

}  // namespace tolvaran
