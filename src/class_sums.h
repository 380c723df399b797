// The weights and counts of one class level while a window is counted.
//
// Every class keeps its `weight` and `count` exactly as the fields of its
// record would hold them: each addition goes through the numeric storage
// rule of the field it belongs to (rounded to the field's decimals, tested
// against its width), so the next addition starts from the stored value,
// as it would after a field write. The sums are written into the table
// once, when the level is counted. A sum that does not fit its field ends
// the counting as the field write would: the sums reached so far are
// written first, then the write that fails raises its error, so the table
// is left as a write per addition would have left it.
#pragma once

#include <cstdint>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/value.h"

namespace tolvaran {

class ClassSums {
 public:
  // The classes of `table` (the window's vos.dbf), whose numeric fields
  // `weight` and `count` receive the sums.
  explicit ClassSums(xb::DbfTable& table);

  // The place of the class in record recno; a class met for the first
  // time starts from the weight and count its record holds.
  int place(uint32_t recno);
  uint32_t recno(int place) const { return classes_[size_t(place)].recno; }
  double weight(int place) const { return classes_[size_t(place)].weight.value.value; }
  double count(int place) const { return classes_[size_t(place)].count.value.value; }

  // Adds share to the class's weight, then 1 to its count. When either sum
  // does not fit its field, writes the sums reached so far and raises the
  // field write's RuntimeError.
  void add(int place, double share) {
    Class& c = classes_[size_t(place)];
    add_to(c, c.weight, weight_, share);
    add_to(c, c.count, count_, 1);
  }

  // Writes the weight and count of every class that received an addition
  // into its record.
  void store() const;

 private:
  struct Field {
    int number = -1;
    int width = 0, dec = 0;
  };
  struct Sum {
    xb::StoredNumber value;  // what the field holds
    bool added = false;      // changed since it was read
  };
  struct Class {
    uint32_t recno;
    Sum weight, count;
  };

  void add_to(Class& c, Sum& sum, const Field& field, double addend) {
    const double x = sum.value.value + addend;
    const xb::StoredNumber stored = xb::numeric_storage(x, field.width, field.dec);
    if (!stored.fits) [[unlikely]]
      overflow(c, field, x);
    sum.value = stored;
    sum.added = true;
  }
  [[noreturn]] void overflow(const Class& c, const Field& field, double x) const;
  Field field(const char* name) const;

  xb::DbfTable& table_;
  Field weight_, count_;
  std::vector<int> place_;  // by record number: the class's place, or -1
  std::vector<Class> classes_;
};

}  // namespace tolvaran
