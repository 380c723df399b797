#pragma once

namespace tolvaran {

// Runs the program: start-up text, the window-width question, the year
// loop, and the end. Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace tolvaran
