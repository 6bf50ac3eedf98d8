// The demo's executable: everything it does is demo_main's.
#include "demo/demo.h"

int main(int argc, char** argv)
{
    return demo_main(argc, argv);
}
