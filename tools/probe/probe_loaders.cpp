// Probe commands over the loaders and the sprite routines.
#include "tools/probe/probe.h"
#include "engine3d/engine3d.h"
#include "image/image.h"
#include "raster/raster.h"
#include "video/video.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Bytes of a sprite file for a W x H sprite: W x H x 3, nothing when either
// is not positive.  A sprite over the probe's cap is a usage error.
static size_t sprite_bytes(int64_t w, int64_t h)
{
    // Must come before the casts below, which would turn a negative side into a huge unsigned one.
    if (w <= 0 || h <= 0)
        return 0;
    // Cannot wrap for sides that came from 32-bit integers: 2147483647 squared times 3 is about
    // 1.38e19, under the 1.84e19 that 64 bits hold.
    uint64_t n = (uint64_t)w * (uint64_t)h * 3;
    if (n > SPRITE_MAX_BYTES)
        usage_error("molvern-probe: a %lld x %lld sprite is larger than the %llu bytes a sprite file may hold",
                    (long long)w, (long long)h, (unsigned long long)SPRITE_MAX_BYTES);
    return (size_t)n;
}

int cmd_jpg(int argc, char** argv)
{
    expect_args(argc, 2, 2, "jpg FILE OUT");
    // The whole block is written to OUT, not just the decoded picture, so the file is 589,824
    // bytes for any picture size. The non-zero fill lets bytes the decoder left alone stand out
    // from black pixels.
    std::vector<uint8_t> block(PICTURE_BYTES, 0xA5);
    int32_t w = 0, h = 0;
    Report report;
    // loader_fail ends the run, so OUT is not touched after a failed decode.
    if (loadjpg(argv[1], block.data(), block.size(), &w, &h, &report))
        loader_fail(report);
    std::printf("%d %d\n", w, h);
    write_whole(argv[2], block.data(), block.size());
    return 0;
}

int cmd_raw320(int argc, char** argv)
{
    expect_args(argc, 2, 2, "raw320 FILE OUT");
    // 320 x 200 x 1 bytes. The loader is given no capacity, so this size has to agree with what it
    // writes.
    std::vector<uint8_t> buffer(64000, 0);
    Report report;
    if (loadraw_320_200(argv[1], buffer.data(), &report))
        loader_fail(report);
    write_whole(argv[2], buffer.data(), buffer.size());
    return 0;
}

int cmd_asc(int argc, char** argv)
{
    expect_args(argc, 2, 2, "asc FILE BAKE");
    // Parsed before the load, so a bad number ends the run before the file is opened.
    int32_t bake = arg_int(argv[2]);
    static Mesh mesh;   // zero, as the demo's records are
    Report report;
    if (load_asc(argv[1], &mesh, bake, &report))
        loader_fail(report);
    // Counts first, then the v lines, then the f lines. Floats go out as their bits, so two runs
    // can be compared exactly, without rounding.
    std::printf("counts %d %d\n", mesh.vertex_count, mesh.face_count);
    for (int32_t i = 0; i < mesh.vertex_count; i++) {
        const Vertex& v = mesh.vertices[i];
        const float f[6] = {v.x, v.y, v.z, v.nx, v.ny, v.nz};
        std::printf("v %d", i);
        for (float x : f) {
            std::putchar(' ');
            print_float(x);
        }
        std::printf(" %d %d %d\n", v.use_count, v.u, v.v);
    }
    for (int32_t j = 0; j < mesh.face_count; j++) {
        const Face& f = mesh.faces[j];
        // The space at the end separates the first normal component, because print_float writes no
        // separator.
        std::printf("f %d %d %d %d ", j, f.a, f.b, f.c);
        print_float(f.nx);
        std::putchar(' ');
        print_float(f.ny);
        std::putchar(' ');
        print_float(f.nz);
        std::putchar('\n');
    }
    free_object(&mesh);
    return 0;
}

int cmd_getsprite(int argc, char** argv)
{
    expect_args(argc, 6, 6, "getsprite X1 Y1 X2 Y2 SHEET OUT");
    // The size check below is called only for its usage error, before the sheet is read; its
    // result is dropped. Corners (10, 0) and (42, 20) give 32 x 20 x 3 = 1920 bytes, well under
    // the cap.
    int32_t x1 = arg_int(argv[1]), y1 = arg_int(argv[2]), x2 = arg_int(argv[3]), y2 = arg_int(argv[4]);
    // The cut's own width and height, as it computes them (32-bit wrap).
    sprite_bytes((int32_t)((uint32_t)x2 - (uint32_t)x1), (int32_t)((uint32_t)y2 - (uint32_t)y1));
    std::vector<uint8_t> sheet = read_picture(argv[5]);
    Sprite sprite;
    Report report;
    if (getsprite_vbe(x1, y1, x2, y2, &sprite, sheet.data(), &report))
        loader_fail(report);
    std::printf("%d %d\n", sprite.width, sprite.height);
    // Sized from the sprite's own fields. If either side is not positive the size is 0 and OUT
    // becomes an empty file.
    write_whole(argv[6], sprite.pixels, sprite_bytes(sprite.width, sprite.height));
    // The pixels belong to the caller after a successful cut, and are released with free, not
    // delete.
    std::free(sprite.pixels);
    return 0;
}

int cmd_putsprite_add(int argc, char** argv)
{
    expect_args(argc, 9, 9, "putsprite_add X Y W H SPRITE DIVISOR ENABLE DEST OUT");
    int32_t x = arg_int(argv[1]), y = arg_int(argv[2]), w = arg_int(argv[3]), h = arg_int(argv[4]);
    int32_t divisor = arg_int(argv[6]), enable = arg_int(argv[7]);
    // The file must match W x H exactly: 16 x 8 needs 384 bytes, and a zero or negative side needs
    // an empty file. Every number has been parsed by now, so a bad one is reported before any file
    // is opened.
    std::vector<uint8_t> sprite = read_exact(argv[5], sprite_bytes(w, h));
    std::vector<uint8_t> dest = read_picture(argv[8]);
    putsprite_add(x, y, w, h, sprite.data(), divisor, dest.data(), enable);
    write_whole(argv[9], dest.data(), dest.size());
    return 0;
}

int cmd_putsprite_vbe2(int argc, char** argv)
{
    expect_args(argc, 7, 7, "putsprite_vbe2 X Y W H SPRITE DEST OUT");
    int32_t x = arg_int(argv[1]), y = arg_int(argv[2]), w = arg_int(argv[3]), h = arg_int(argv[4]);
    std::vector<uint8_t> sprite = read_exact(argv[5], sprite_bytes(w, h));
    // DEST is read into memory and the result goes to OUT, so the input file stays as it was
    // unless both names are the same.
    std::vector<uint8_t> dest = read_picture(argv[6]);
    putsprite_vbe2(x, y, w, h, sprite.data(), dest.data());
    write_whole(argv[7], dest.data(), dest.size());
    return 0;
}

int cmd_putsprite_vbe(int argc, char** argv)
{
    expect_args(argc, 7, 7, "putsprite_vbe X Y W H SPRITE DEST320 OUT");
    int32_t x = arg_int(argv[1]), y = arg_int(argv[2]), w = arg_int(argv[3]), h = arg_int(argv[4]);
    std::vector<uint8_t> sprite = read_exact(argv[5], sprite_bytes(w, h));
    // This destination is 320 x 200 with three bytes a pixel, 192,000 in all, so read_picture,
    // which insists on 589,824, would refuse it.
    std::vector<uint8_t> dest = read_exact(argv[6], 320 * 200 * 3);
    putsprite_vbe(x, y, w, h, sprite.data(), dest.data());
    write_whole(argv[7], dest.data(), dest.size());
    return 0;
}
