// Byte encoding of the files this layer reads and writes: little-endian
// integers at a place in a buffer, and the first bytes of a text as one
// number.
//
// The put/get functions work byte by byte and hold on any machine. Code
// that instead moves whole integers between memory and a file, or reads
// bytes as one integer in a single load, relies on this machine being
// little-endian and says so with a static_assert where it does.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xb {

inline void put_u16(char* p, uint16_t v) {
  p[0] = char(v & 0xFF);
  p[1] = char(v >> 8);
}

inline void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

inline uint16_t get_u16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint16_t(b[0] | b[1] << 8);
}

inline uint32_t get_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The first n (at most 8) bytes at p as a little-endian number, without
// reading past them. Built in registers from whole loads (two that may
// overlap): bytes gathered through memory would stall the load that reads
// them back.
static_assert(std::endian::native == std::endian::little,
              "load_bytes reads bytes as a little-endian number in whole loads");
inline uint64_t load_bytes(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    return first | uint64_t(last) << ((n - 4) * 8);
  }
  if (n == 0) return 0;
  auto byte = [&](size_t i) { return uint64_t(static_cast<unsigned char>(p[i])) << (i * 8); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

}  // namespace xb
