// The game program's entry: everything happens in the start-up sequence.
#include "runtime/startup/startup.h"

int main(int argc, char** argv) { return kv::runtime::korvane_main(argc, argv); }
