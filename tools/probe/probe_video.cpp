// Probe commands over the whole-picture operations.
#include "tools/probe/probe.h"
#include "video/video.h"

int cmd_fade(int argc, char** argv)
{
    expect_args(argc, 4, 4, "fade CURRENT TARGET N OUT");
    std::vector<uint8_t> current = read_picture(argv[1]);
    std::vector<uint8_t> target = read_picture(argv[2]);
    int32_t n = arg_int(argv[3]);
    // A step that changes nothing would change nothing again (each step
    // depends on CURRENT and TARGET alone), and every byte reaches its target
    // within 255 steps: N of 2^31 ends as soon as the picture stands still.
    std::vector<uint8_t> scratch(PICTURE_BYTES), before(PICTURE_BYTES);
    for (int32_t i = 0; i < n; i++) {
        before = current;
        fade_step(current.data(), target.data(), scratch.data());
        if (current == before)
            break;
    }
    write_whole(argv[4], current.data(), current.size());
    return 0;
}

int cmd_flipbyte(int argc, char** argv)
{
    expect_args(argc, 2, 2, "flipbyte VALUE OUT");
    // A negative value wraps modulo 2^32: -1 becomes 4294967295.
    uint32_t value = (uint32_t)arg_int(argv[1]);
    std::vector<uint8_t> picture(PICTURE_BYTES);
    flipByte(value, picture.data());
    write_whole(argv[2], picture.data(), picture.size());
    return 0;
}

int cmd_avg(int argc, char** argv)
{
    expect_args(argc, 3, 3, "avg A B OUT");
    std::vector<uint8_t> a = read_picture(argv[1]);
    std::vector<uint8_t> b = read_picture(argv[2]);
    std::vector<uint8_t> out(PICTURE_BYTES);
    avg_512_384(a.data(), b.data(), out.data());
    write_whole(argv[3], out.data(), out.size());
    return 0;
}
