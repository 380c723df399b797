// Sorting record numbers by the two kinds of key an order has, numbers and
// texts, with a stable radix sort on 64-bit forms of the keys. Equal keys
// keep their records in ascending record number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xbase/dbf.h"

namespace xb {

// Both sort recs, which holds records 1 to n in ascending order, in place.

// Sorts the records by numeric keys (values[r - 1] is record r's key).
// `sorted_keys`, when given, receives the keys in the records' new order when the
// sort can give them without reading them again, and is left empty else.
void sort_by_numbers(const std::vector<double>& values, std::vector<uint32_t>& recs,
                     std::vector<double>* sorted_keys = nullptr);
// Sorts the records of t by the first `width` bytes of field f, compared
// unsigned.
void sort_by_text(const DbfTable& t, int f, size_t width, std::vector<uint32_t>& recs);

}  // namespace xb
