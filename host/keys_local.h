// host/keys_local.h: what the window (display.cpp) and the keyboard
// (keys.cpp) share inside the host room.  Not for use outside host/.
#pragma once
#include <cstdint>

// --- keys.cpp, called by the window ---
void host_key_note(int code);          // a key on the window (code), or the window closed (-1)

// --- keys.cpp, called by the set-up screen (setup.cpp) ---
int host_fatal_signals(int* sigs);     // the catchable signals whose default action ends the program, into sigs[0..NSIG); returns their count
int host_is_fault_signal(int sig);     // 1 for those that also report a fault of the program (SIGSEGV, ...)

// --- display.cpp, called by the keyboard ---
int host_display_pump();               // handles the window's pending events; 0 when no window is open
int host_display_wait_event(int ms);   // waits up to ms for a window event and handles it; 0 when no window
