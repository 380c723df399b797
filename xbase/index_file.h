// Index files: an order's record numbers kept on disk, in a format of this
// layer's own, little-endian:
//
//   offset  size  content
//   0       8     magic "TVIDX01\0"
//   8       4     record count of the table when the index was built
//   12      1     key type: 'C' (bytes, compared unsigned) or 'N' (number)
//   13      1     0
//   14      2     key width
//   16      2     key decimals
//   18      2     length k of the key text
//   20      k     key text: the name of the key field
//   20+k    4n    record numbers in key order (ties in ascending record number)
#pragma once

#include <cstddef>
#include <string>

#include "xbase/dbf.h"
#include "xbase/order.h"

namespace xb {

// The header's parts, where the table above places them.
namespace idx {
inline constexpr char kMagic[8] = {'T', 'V', 'I', 'D', 'X', '0', '1', '\0'};
inline constexpr size_t kMagicAt = 0;
inline constexpr size_t kCountAt = 8;
inline constexpr size_t kKeyTypeAt = 12;  // the byte after it stays 0
inline constexpr size_t kKeyWidthAt = 14;
inline constexpr size_t kKeyDecAt = 16;
inline constexpr size_t kKeyTextLengthAt = 18;
inline constexpr size_t kFixedHeader = 20;  // the key text starts here
static_assert(kFixedHeader == kKeyTextLengthAt + 2);
}  // namespace idx

// Writes the index file of order o over table t; RuntimeError naming it
// when it cannot be written or is the same file as one in use by the run
// (left as it was then). A file that this run wrote with the same entries
// of the unchanged table, and that is on disk as it was written, is left
// as it is. A large file may still be being written when this returns: see
// finish_index_writes.
void write_index(const DbfTable& t, const Order& o);
// Waits until every index file is written; raises the RuntimeError of one
// whose writing failed after write_index returned.
void finish_index_writes();
// Reads an index file written by write_index for table t; RuntimeError
// naming the file when it is missing, malformed or built for another table.
Order read_index(const DbfTable& t, const std::string& file);

}  // namespace xb
