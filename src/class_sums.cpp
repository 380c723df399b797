/*
 * Keeps one class level's weight and count sums for the window and writes them back into the
 * table. A class's record is loaded the first time it is met, and only the sums that were changed
 * are written. When a sum overflows its field, the sums reached so far are stored first, and then
 * the failing field write raises its error.
 */
#include "src/class_sums.h"

#include <stdexcept>
#include <string>

#include "xbase/error.h"

namespace tolvaran {

ClassSums::ClassSums(xb::DbfTable& table)
    : table_(table),
      weight_(field("weight")),
      count_(field("count")),
      place_(size_t(table.reccount()) + 1, -1) {}

ClassSums::Field ClassSums::field(const char* name) const {
  Field f;
  f.number = table_.field_index(name);
  if (f.number < 0) throw xb::RuntimeError("field not found: " + std::string(name), table_.path());
  const xb::FieldDesc& fd = table_.fields()[size_t(f.number)];
  f.width = fd.width;
  f.dec = fd.dec;
  return f;
}

int ClassSums::place(uint32_t recno) {
  // at() throws out_of_range for a recno above reccount.
  int& p = place_.at(recno);
  if (p < 0) {
    p = int(classes_.size());
    Class c{recno, {}, {}};
    c.weight.value.value = table_.get_number(recno, weight_.number);
    c.count.value.value = table_.get_number(recno, count_.number);
    classes_.push_back(c);
  }
  return p;
}

void ClassSums::store() const {
  for (const Class& c : classes_) {
    if (c.weight.added) table_.put_stored(c.recno, weight_.number, c.weight.value);
    if (c.count.added) table_.put_stored(c.recno, count_.number, c.count.value);
  }
}

void ClassSums::overflow(const Class& c, const Field& field, double x) const {
  store();
  // The write that does not fit: it leaves the field blank and raises the
  // error that names the table, the field and the record.
  table_.put(c.recno, field.number, xb::Value::number(x));
  throw std::logic_error("a sum that does not fit was stored");
}

}  // namespace tolvaran
