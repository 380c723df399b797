#include <malloc.h>

#include "src/tolvaran.h"

int main(int argc, char** argv) {
  // The run sorts and decodes the same tables again and again in buffers
  // of many megabytes. Kept in the heap when freed, instead of being given
  // back to the system at once, they are reused without the system
  // clearing their pages anew each time.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return tolvaran::run(argc, argv);
}
