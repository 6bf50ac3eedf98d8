// The two films: short camera moves through ray-traced scenes, one JPEG per
// frame.  The music steps through the frames back and forth, so each frame
// follows the one before it by a small, even move of the camera.
#include "tools/assets/assets.h"
#include <cstdio>

// ---- the first film: a sunlit plaza of mirror and glass balls ----
static Scene plaza()
{
    Scene s;
    s.mats = {
        {v3(0.82, 0.80, 0.76), v3(0.10, 0.10, 0.12), 1, 2.0, 0.18, 0.3, 60, 0},   // 0 floor tiles
        {v3(0.95, 0.95, 0.97), v3(0, 0, 0), 0, 1, 0.85, 1.0, 200, 0},             // 1 chrome
        {v3(0.80, 0.12, 0.08), v3(0, 0, 0), 0, 1, 0.08, 0.8, 80, 0},              // 2 red lacquer
        {v3(0.10, 0.30, 0.85), v3(0, 0, 0), 0, 1, 0.08, 0.8, 80, 0},              // 3 blue lacquer
        {v3(0.95, 0.70, 0.20), v3(0, 0, 0), 0, 1, 0.35, 1.0, 120, 0},             // 4 gold
        {v3(0.75, 0.72, 0.66), v3(0.45, 0.42, 0.40), 2, 0.6, 0.0, 0.2, 20, 0},    // 5 marble
        {v3(0.15, 0.65, 0.30), v3(0, 0, 0), 0, 1, 0.08, 0.8, 80, 0},              // 6 green
    };
    s.planes.push_back({v3(0, 1, 0), 0, 0});
    s.spheres.push_back({v3(0, 2.2, 0), 2.2, 1});
    const int ring = 7;
    for (int i = 0; i < ring; i++) {
        double a = 6.2831853 * i / ring + 0.3;
        int mat = i % 4 == 0 ? 4 : i % 4 == 1 ? 2 : i % 4 == 2 ? 3 : 6;
        double r = 0.75 + 0.2 * (i % 3);
        s.spheres.push_back({v3(5.2 * std::cos(a), r, 5.2 * std::sin(a)), r, mat});
    }
    // Marble plinths with small chrome balls, further out.
    // Their angles keep them out of the camera's line to the big ball.
    static const double plinth_angle[5] = {-0.55, 2.25, 3.3, 4.35, 5.35};
    for (int i = 0; i < 5; i++) {
        double a = plinth_angle[i];
        V3 c = v3(9 * std::cos(a), 0, 9 * std::sin(a));
        s.boxes.push_back({c + v3(-0.8, 0, -0.8), c + v3(0.8, 2.4, 0.8), 5});
        s.spheres.push_back({c + v3(0, 3.0, 0), 0.6, 1});
    }
    s.sun_dir = v3(-0.5, 0.55, 0.35);
    s.sun_size = 0.03;
    s.sun_colour = v3(2.9, 2.6, 2.2);
    s.sky_zenith = v3(0.10, 0.28, 0.75);
    s.sky_horizon = v3(0.65, 0.78, 0.95);
    s.ground_colour = v3(0.35, 0.32, 0.28);
    s.cloud_cover = 0.45;
    s.cloud_height = 300;
    s.cloud_seed = 21;
    s.fog = 0.002;
    s.fog_colour = v3(0.5, 0.6, 0.78);
    s.exposure = 0.5;                  // rich colour, bright tiles and sky kept below white
    return s;
}

// ---- the second film: along a colonnade over still water at dusk ----
static Scene colonnade()
{
    Scene s;
    s.mats = {
        {v3(0.05, 0.06, 0.08), v3(0, 0, 0), 0, 1, 0.55, 0.0, 1, 0},               // 0 dark water
        {v3(0.78, 0.70, 0.60), v3(0.5, 0.42, 0.36), 2, 0.5, 0.0, 0.15, 20, 0},    // 1 sandstone
        {v3(1.0, 0.55, 0.20), v3(0, 0, 0), 0, 1, 0.2, 1.0, 100, 2.5},            // 2 glowing orb
        {v3(0.9, 0.9, 0.95), v3(0, 0, 0), 0, 1, 0.9, 1.0, 200, 0},                // 3 chrome
    };
    s.planes.push_back({v3(0, 1, 0), 0, 0});
    for (int i = 0; i < 9; i++) {
        double z = -6.0 * i;
        for (int side = -1; side <= 1; side += 2) {
            double x = side * 4.0;
            s.boxes.push_back({v3(x - 0.6, 0, z - 0.6), v3(x + 0.6, 5.0, z + 0.6), 1});
            s.boxes.push_back({v3(x - 0.85, 5.0, z - 0.85), v3(x + 0.85, 5.4, z + 0.85), 1});
            s.spheres.push_back({v3(x, 5.95, z), 0.55, i % 2 ? 3 : 2});
        }
        if (i % 3 == 1)
            s.spheres.push_back({v3(0, 1.0 + 0.3 * i / 3, z - 3), 1.0, 3});
    }
    // Dusk: the sun just above the far end, a deep blue sky turning orange
    // at the horizon, the columns lit from behind, the orbs glowing.
    s.sun_dir = v3(0.05, 0.06, -1.0);
    s.sun_size = 0.05;
    s.sun_colour = v3(3.0, 1.3, 0.45);
    s.sky_zenith = v3(0.03, 0.04, 0.15);
    s.sky_horizon = v3(0.9, 0.38, 0.16);
    s.ground_colour = v3(0.06, 0.04, 0.04);
    s.cloud_cover = 0.45;
    s.cloud_height = 250;
    s.cloud_seed = 5;
    s.fog = 0.004;
    s.fog_colour = v3(0.4, 0.2, 0.14);
    s.exposure = 0.8;
    return s;
}

void write_films(const std::string& dir, int scale, const std::string& wide_dir)
{
    Image img = make_image(512 * scale, 384 * scale);
    // A wide frame's camera frames the same 512 x 384 and sees on past it;
    // the frame itself is its centre, traced once.
    const int margin = REMASTER_WIDE_EXTRA * scale;
    Image wide = wide_dir.empty() ? Image{} : make_image(img.w + 2 * margin, img.h);
    const int side = samples_at(2, scale);
    auto shoot = [&](const Scene& s, const Camera& cam, const std::string& name) {
        render(s, cam, img, side);
        write_jpeg(dir + name, img, 90, false);
        if (wide_dir.empty())
            return;
        render(s, cam, wide, side, margin, &img);
        write_jpeg(wide_dir + name, wide, 90, false);
    };
    Scene a = plaza();
    for (int i = 0; i < 20; i++) {
        double k = i / 19.0;
        double ang = 0.45 + 0.8 * k;                 // a slow arc round the big ball, small steps
        double rad = 15.5 - 2.0 * k;
        Camera cam{v3(rad * std::cos(ang), 2.6 + 1.6 * k, rad * std::sin(ang)), v3(0, 1.6, 0), 50, 0};
        char name[16];
        std::snprintf(name, sizeof name, "/3%c.jpg", 'a' + i);
        shoot(a, cam, name);
    }
    Scene b = colonnade();
    // The music runs the second film round and round (frames 1 to 12, then
    // 1 again): the camera sways on a closed path, so frame 12 leads into
    // frame 1 by the same small step as every other.
    const char* letters = "ACEGIKMOSUWY";
    for (int i = 0; i < 12; i++) {
        double a = 6.2831853071795865 * i / 12;
        Camera cam{v3(1.1 * std::sin(a), 2.4 + 0.35 * std::sin(2 * a), 1.0 - 1.4 * std::cos(a)),
                   v3(0.4 * std::sin(a + 0.8), 2.5, -30), 62, 0.03 * std::sin(a)};
        shoot(b, cam, std::string("/") + letters[i] + ".jpg");
    }
}
