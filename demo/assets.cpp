// Asset loading: the picture bank, the single pictures, the sprites cut from
// four temporary sheets, and the five meshes.  Everything is loaded once,
// before the display is set up, in a fixed file order, and kept until exit.
#include "demo/demo.h"
#include "effects/effects.h"
#include "image/image.h"
#include <cstdio>
#include <cstdlib>

// ---- module state ----
Picture picture_bank[BANK_ENTRIES];   // 41 Pictures, indexed by the scenes; textures fill 196,608 bytes of theirs
Picture pic_molvern3, pic_bye, pic_nesehorn, pic_rose4u;   // one Picture each
Sprite creds_0, creds_1, creds_2, creds_3, creds_4;         // pixel blocks from the heap, never freed
Sprite sprites2_0, sprites2_1, sprites2_2, sprites2_3, sprites2_4, sprites2_5;
Sprite qman_0, qman_1, qman_2, qman_3;
Sprite lens_0, lens_1;
Mesh mesh_skrott, mesh_hodefon, mesh_piss_a, mesh_piss_b, mesh_distlogo;   // arrays from the heap
static Picture sheet;                 // the one sprite sheet, reused for each of the four in turn

// A sheet's rectangle: left and top inclusive, right and bottom exclusive.
struct Cut {
    Sprite* sprite;
    int32_t x1, y1, x2, y2;
};

static const Cut creds_cuts[] = {
    {&creds_0, 0, 0, 270, 350},     {&creds_1, 330, 55, 490, 90},  {&creds_2, 300, 90, 490, 130},
    {&creds_3, 272, 140, 502, 180}, {&creds_4, 315, 195, 490, 230},
};
static const Cut sprites2_cuts[] = {
    {&sprites2_0, 30, 330, 490, 370}, {&sprites2_1, 30, 290, 486, 322},
    {&sprites2_2, 25, 250, 448, 281}, {&sprites2_3, 20, 205, 175, 242},
    {&sprites2_4, 314, 205, 480, 252}, {&sprites2_5, 265, 14, 462, 189},
};
static const Cut qman_cuts[] = {
    {&qman_0, 200, 5, 350, 45}, {&qman_1, 200, 55, 400, 95},
    {&qman_2, 183, 121, 460, 365}, {&qman_3, 0, 0, 170, 384},
};
static const Cut lens_cuts[] = {
    {&lens_0, 15, 185, 320, 290}, {&lens_1, 10, 305, 233, 377},
};

static void load(const char* path, uint8_t* destination)
{
    loadjpg(path, destination, PICTURE_BYTES, nullptr, nullptr);
}

// Decodes one sheet and cuts its sprites in order, before the next file is
// read.  One static buffer serves all four sheets: a fresh heap block each
// time would cost its page faults again on every sheet.
static void cut_sheet(const char* path, const Cut* cuts, int count)
{
    load(path, sheet);
    for (int k = 0; k < count; k++)
        getsprite_vbe(cuts[k].x1, cuts[k].y1, cuts[k].x2, cuts[k].y2, cuts[k].sprite, sheet);
}

void load_objects()
{
    std::printf(">>> for faen!!\n");
    degtbl();
    mekktbl();
    load_asc("asc/skrott.asc", &mesh_skrott, 0);
    load_asc("asc/hodefon.asc", &mesh_hodefon, 0);
    load_asc("asc/piss.asc", &mesh_piss_a, 1);
    load_asc("asc/piss.asc", &mesh_piss_b, 1);
    load_asc("asc/distlogo.asc", &mesh_distlogo, 0);
}

void load_pictures()
{
    load("jpg/film/en.jpg", picture_bank[0]);
    load("jpg/film/to.jpg", picture_bank[1]);
    load("jpg/film/tre.jpg", picture_bank[2]);
    load("jpg/film/fire.jpg", picture_bank[3]);

    // The textures fill their entries from the top end down.
    load("jpg/text02.jpg", picture_bank[40]);
    load("jpg/text03.jpg", picture_bank[39]);
    load("jpg/text09.jpg", picture_bank[38]);
    load("jpg/text06.jpg", picture_bank[37]);
    load("jpg/text05.jpg", picture_bank[36]);

    cut_sheet("jpg/creds.jpg", creds_cuts, 5);
    load("jpg/molvern3.jpg", pic_molvern3);
    load("jpg/bye.jpg", pic_bye);
    cut_sheet("jpg/sprites2.jpg", sprites2_cuts, 6);
    load("jpg/nesehorn.jpg", pic_nesehorn);
    load("jpg/rose4u.jpg", pic_rose4u);
    cut_sheet("jpg/qman.jpg", qman_cuts, 4);
    cut_sheet("jpg/lens.jpg", lens_cuts, 2);

    char path[] = "jpg/film/3a.jpg";
    for (int n = 0; n < 20; n++) {          // the first film, 3a to 3t
        path[10] = (char)('a' + n);
        load(path, picture_bank[4 + n]);
    }
    static const char second_film[] = "ACEGIKMOSUWY";
    char frame[] = "jpg/film/A.jpg";
    for (int n = 0; n < 12; n++) {
        frame[9] = second_film[n];
        load(frame, picture_bank[24 + n]);
    }
}

void release_meshes()
{
    free_object(&mesh_piss_a);
    free_object(&mesh_piss_b);
    free_object(&mesh_hodefon);
    free_object(&mesh_skrott);
}
