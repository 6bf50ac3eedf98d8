// Placeholder entry point; the real start-up and shutdown replace it.
#include "demo/demo.h"
int main() { return 0; }
