#include "src/diversity.h"

#include "xbase/error.h"

namespace tolvaran {

using xb::RuntimeError;

void CosineLookup::row(uint32_t vrecno) {
  const int64_t rows = select();
  const int64_t row = int64_t(vrecno) - offset_;
  if (row < 1 || row > rows)
    throw RuntimeError("cosine table has no row " + std::to_string(row),
                       table() + " (rows: " + std::to_string(rows) + "); " + holds_);
  row_ = row;
  columns_ = go(row);
}

// A column outside the fields reads as the empty text, which cannot be
// added to a number, as a cell of another type cannot: either ends the run
// with the same text.
double CosineLookup::cell(uint32_t vrecno2) {
  const int64_t column = int64_t(vrecno2) - offset_;
  if (column < 1 || column > columns_)
    throw RuntimeError(kNotANumber, table() + ", column " + std::to_string(column) +
                                        " (columns: " + std::to_string(columns_) + "), record " +
                                        std::to_string(row_) + "; " + holds_);
  return read(column);
}

namespace {

// The classes with a non-zero count, in the order given: only they form
// pairs, so the rows and columns of the others are never read.
std::vector<CountedClass> counted(const std::vector<CountedClass>& classes) {
  std::vector<CountedClass> nonzero;
  for (const CountedClass& c : classes)
    if (c.count != 0) nonzero.push_back(c);
  return nonzero;
}

}  // namespace

double rao_level_value(const std::vector<CountedClass>& classes, double vsum, CosineLookup& cos) {
  const std::vector<CountedClass> pairing = counted(classes);
  double d = 0;
  for (size_t i = 0; i + 1 < pairing.size(); ++i) {
    const uint32_t vrecno = pairing[i].recno;
    const double vcount = pairing[i].count;
    if (vsum == 0) throw RuntimeError("attempted division by zero", "vos.dbf, field COUNT");
    cos.row(vrecno);
    for (size_t j = i + 1; j < pairing.size(); ++j) {
      const uint32_t vrecno2 = pairing[j].recno;
      const double vcount2 = pairing[j].count;
      const double vcos = cos.cell(vrecno2);
      d = d + ((vcount / vsum) * (vcount2 / vsum)) * (1 - vcos);
    }
  }
  return d * 2;
}

}  // namespace tolvaran
