// The picture hash and the key-wait hook.
#include "base/base.h"

int (*key_wait_hook)();

int key_wait()
{
    return key_wait_hook ? key_wait_hook() : -1;
}

uint64_t fnv1a64(const uint8_t* data, size_t size)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; i++) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}
