// Placeholder keyboard.
#include "host/host.h"
#include <cstdio>

int host_key_waiting() { return 0; }
int host_read_key() { return std::getchar(); }
void host_terminal_restore() {}
