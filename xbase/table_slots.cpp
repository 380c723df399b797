#include "xbase/table_slots.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <csignal>

#include "xbase/signals.h"

namespace xb {

namespace {

// The record count is read as the machine's own 32-bit number.
static_assert(std::endian::native == std::endian::little, "table headers are little-endian");

constexpr off_t kRecordCountOffset = 4;

struct TableSlot {
  volatile int fd = -1;
  volatile std::sig_atomic_t grows = 0;
  uint32_t header_len = 0;
  int reclen = 0;
};
constexpr int kSlots = 64;
TableSlot g_slots[kSlots];

// Cuts every table that grew to the records its header counts.
void cut_grown_tables() {
  for (TableSlot& s : g_slots) {
    const int fd = s.fd;
    if (fd < 0 || !s.grows) continue;
    uint32_t count = 0;
    if (pread(fd, &count, sizeof count, kRecordCountOffset) != ssize_t(sizeof count)) continue;
    (void)ftruncate(fd, off_t(s.header_len) + off_t(count) * s.reclen);
  }
}

}  // namespace

int take_table_slot(int fd, uint32_t header_len, int reclen) {
  add_signal_cleanup(cut_grown_tables);
  for (int i = 0; i < kSlots; ++i)
    if (g_slots[i].fd < 0) {
      g_slots[i].grows = 0;
      g_slots[i].header_len = header_len;
      g_slots[i].reclen = reclen;
      std::atomic_signal_fence(std::memory_order_seq_cst);  // the lengths before the descriptor
      g_slots[i].fd = fd;
      return i;
    }
  return -1;
}

void table_slot_grows(int slot) {
  if (slot >= 0) g_slots[slot].grows = 1;
}

void release_table_slot(int slot) {
  if (slot >= 0) g_slots[slot].fd = -1;
}

}  // namespace xb
