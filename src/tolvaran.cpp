#include "src/tolvaran.h"

namespace tolvaran {

int run(int, char**) { return 0; }

}  // namespace tolvaran
