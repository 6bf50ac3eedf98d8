// host/setup_web.cpp: the browser's set-up screen, built in place of
// setup.cpp by the web build.  The music layer's set-up screen has no place
// in a page.  The start-up asks for it only when the sound output found first is
// not one that needs no questions, which in the browser means the page has
// no working Web Audio; that is reported as a failure of the layer.
#include "music/music.h"
#include "host/host.h"   // music_setup_dialog, music_setup_can_ask

int music_setup_dialog(int32_t* confirmed)
{
    *confirmed = 0;
    return music_error(MUSIC_ERR_SETUP,
                       "Unable to start the set-up screen: there is none in the browser, "
                       "and the page found no sound output (Web Audio)");
}

// Nobody can answer a set-up screen in a page.
int music_setup_can_ask()
{
    return 0;
}
