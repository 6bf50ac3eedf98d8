// demo/sync.h: the cue values with a meaning of their own in every scene,
// apart from demo.h so that the music's generator can send them by name
// without the rooms' headers.
#pragma once

enum {
    SYNC_FREEZE = 144,   // the final scene fades to the closing picture and stands
    SYNC_END = 145,      // the final scene ends the run (END_MARK)
};
