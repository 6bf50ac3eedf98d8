// web/main.cpp: the page's program.  With no argument it is the demo as
// the native executable runs it (the page never passes the demo an
// argument: that would ask for the set-up screen); with "render" it is the
// deterministic run of web/render.cpp.
#include "demo/demo.h"
#include "web/render.h"
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    int status = argc > 1 && !std::strcmp(argv[1], "render") ? web_render_main(argc - 2, argv + 2)
                                                              : demo_main(1, argv);
    // The run may have yielded to the browser many times, after which a
    // return from main reaches nobody; exit() ends the runtime, flushes the
    // last line and tells the page the status.
    std::exit(status);
}
