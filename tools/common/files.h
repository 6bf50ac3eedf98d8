// The tools' output files now live in the output room; this name stays for
// the tools that still include it.
#pragma once
#include "output/output.h"
