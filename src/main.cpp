/*
 * Entry point: hands the arguments to tolvaran::run and exits with the code it returns.
 */
#include "src/tolvaran.h"

int main(int argc, char** argv) { return tolvaran::run(argc, argv); }
