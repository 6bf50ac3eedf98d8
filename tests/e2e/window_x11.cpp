// The host window on a real X server (Xvfb, 1920 x 1080, no window
// manager), read back from the screen: how each scaling fills it, that
// Alt+Enter covers the screen and comes back, that a too large
// MOLVERN_SCALE is reduced, and that F12 is a screenshot request and not a
// key; the picture ring as the window shows it, frame for frame what the
// renderer writes; and the demo itself on the server, where F12 writes the
// frame as a PNG without ending the run.  Run by tests/e2e/window.cmake under
// xvfb-run; with MOLVERN_START_WM=openbox it starts that window manager on
// the server first.
#include "demo/demo.h"
#include "host/host.h"
#include "video/video.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include "tests/sdl_fixture.h"
#include <X11/Xlib.h>   // after gtest: its macros (None, Bool) clash with gtest's names
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "tests/support.h"
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <dirent.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Source pixel (x, y) gets a colour of its own, never black.
void fill_pattern(uint8_t* fb)
{
    for (int y = 0; y < 384; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t* p = fb + (y * 512 + x) * 3;
            p[0] = (uint8_t)(x & 0xff);
            p[1] = (uint8_t)(y & 0xff);
            p[2] = (uint8_t)(128 | (x >> 8) << 1 | (y >> 8));
        }
}

struct Screen {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;   // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[(size_t)y * w + x]; }
};

// What the X server shows now.
Screen read_screen()
{
    Screen s;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return s;
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img) {
        s.w = a.width;
        s.h = a.height;
        s.rgb.resize((size_t)s.w * s.h);
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
                s.rgb[(size_t)y * s.w + x] = (uint32_t)XGetPixel(img, x, y) & 0xffffff;
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return s;
}

// What the X server shows, after the window has had time to be drawn.
Screen grab()
{
    for (int i = 0; i < 10; i++) {
        host_display_show();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return read_screen();
}

uint32_t source_colour(int x, int y)
{
    return (uint32_t)(128 | (x >> 8) << 1 | (y >> 8)) << 16 | (uint32_t)(y & 0xff) << 8 | (x & 0xff);
}

// Checks that the screen shows the pattern as n x n squares with its top
// left corner at (x0, y0), and, in fullscreen, black everywhere else (a
// window's surroundings are the desktop's, or a window manager's frame).
void expect_whole_squares(const Screen& s, int x0, int y0, int n, bool whole_screen = true)
{
    int wrong = 0;
    for (int y = 0; y < s.h && wrong < 5; y++)
        for (int x = 0; x < s.w && wrong < 5; x++) {
            bool inside = x >= x0 && y >= y0 && x < x0 + 512 * n && y < y0 + 384 * n;
            if (!whole_screen && !inside)
                continue;
            uint32_t want = inside ? source_colour((x - x0) / n, (y - y0) / n) : 0;
            if (s.at(x, y) != want) {
                ADD_FAILURE() << "screen pixel " << x << "," << y << " is " << std::hex << s.at(x, y)
                              << ", not " << want;
                wrong++;
            }
        }
}

// With WINDOW_MANAGER set, waits up to ten seconds for a window manager to
// announce itself on the root window (it is started beside the tests).
bool window_manager_ready()
{
    if (!std::getenv("WINDOW_MANAGER"))
        return true;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool ready = false;
    for (int i = 0; i < 200 && !ready; i++) {
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
        if (check != None) {
            Atom type;
            int format;
            unsigned long items = 0, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                               &items, &after, &data);
            if (data)
                XFree(data);
            ready = items > 0;
        }
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
    return ready;
}

// Why every test is skipped, or null.
const char* skip_reason;

// The window manager MOLVERN_START_WM names, started beside the tests when
// asked for (MOLVERN_TEST_WM=1): now and then the first window never comes
// up while openbox starts, so it is not part of the unattended runs.
class WindowManager : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* wm = std::getenv("MOLVERN_START_WM");
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            skip_reason = "no X server (no xvfb-run): skipped";
            return;
        }
        if (!wm || !*wm)
            return;
        const char* asked = std::getenv("MOLVERN_TEST_WM");
        if (!asked || !*asked) {
            skip_reason = "not asked for (MOLVERN_TEST_WM=1): skipped";
            return;
        }
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            execlp(wm, wm, (char*)nullptr);
            _exit(127);
        }
        setenv("WINDOW_MANAGER", wm, 1);
        int status;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (pid < 0 || waitpid(pid, &status, WNOHANG) == pid) {
            skip_reason = "no window manager to start: skipped";
            pid = -1;
        }
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    pid_t pid = -1;
};

const ::testing::Environment* window_manager = ::testing::AddGlobalTestEnvironment(new WindowManager);

class OnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (skip_reason)
            GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window_manager_ready()) << "no window manager came up";
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("MOLVERN_SCALE");
        unsetenv("MOLVERN_SCALING");
        unsetenv("MOLVERN_FULLSCREEN");
    }
    void TearDown() override { host_display_close(); }
};

TEST_F(OnX, FullscreenAt1080pShowsWholeSquaresOfEveryPixel)
{
    setenv("MOLVERN_FULLSCREEN", "1", 1);
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    fill_pattern(fb);
    Screen s = grab();
    ASSERT_EQ(s.w, 1920);
    ASSERT_EQ(s.h, 1080);
    // 2 x 2 screen pixels for each source pixel, 1024 x 768 in the middle.
    expect_whole_squares(s, 448, 156, 2);
}

TEST_F(OnX, FitAndSmoothFillTheHeight)
{
    const struct {
        const char* scaling;
        bool exact_corners;   // nearest neighbour keeps the corner pixels' colours
    } cases[] = {{"fit", true}, {"smooth", false}};
    for (const auto& c : cases) {
        setenv("MOLVERN_SCALING", c.scaling, 1);
        setenv("MOLVERN_FULLSCREEN", "1", 1);
        uint8_t* fb = host_display_open();
        ASSERT_NE(fb, nullptr);
        fill_pattern(fb);
        Screen s = grab();
        ASSERT_EQ(s.w, 1920);
        // 1440 x 1080 from x = 240: black to the left and right of it.
        EXPECT_EQ(s.at(239, 540), 0u) << c.scaling;
        EXPECT_EQ(s.at(1680, 540), 0u) << c.scaling;
        EXPECT_NE(s.at(240, 540), 0u) << c.scaling;
        EXPECT_NE(s.at(1679, 540), 0u) << c.scaling;
        if (c.exact_corners) {
            EXPECT_EQ(s.at(240, 0), source_colour(0, 0));
            EXPECT_EQ(s.at(1679, 1079), source_colour(511, 383));
        }
        host_display_close();
    }
}

// The first window, frame and title bar included, is inside the usable part
// of the screen (window_x11_wm runs this under a window manager at 1366 x
// 768, where twice 384 rows and a title bar do not fit).
TEST_F(OnX, FirstWindowFitsWithItsFrame)
{
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    SDL_Window* w = the_window();
    ASSERT_NE(w, nullptr);
    grab();
    int x, y, ww, wh, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right);
    SDL_Rect area;
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &area), 0) << SDL_GetError();
    EXPECT_EQ(ww % 512, 0);
    EXPECT_EQ(ww / 512 * 384, wh);
    EXPECT_GE(y - top, area.y) << "title bar above the screen";
    EXPECT_LE(y + wh + bottom, area.y + area.h) << "the picture's bottom off the screen";
    EXPECT_LE(x + ww + right, area.x + area.w);
    EXPECT_GT((ww / 512 + 1) * 384 + top + bottom, area.h) << "a larger window would have fitted";
}

TEST_F(OnX, TooLargeScaleIsReduced)
{
    setenv("MOLVERN_SCALE", "3", 1);   // 1536 x 1152 does not fit 1080 rows
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    fill_pattern(fb);
    SDL_Window* w = the_window();
    ASSERT_NE(w, nullptr);
    int ww, wh, wx, wy;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 1024);
    EXPECT_EQ(wh, 768);
    Screen s = grab();
    SDL_GetWindowPosition(w, &wx, &wy);
    expect_whole_squares(s, wx, wy, 2, false);
}

TEST_F(OnX, AltEnterCoversTheScreenAndComesBack)
{
    setenv("MOLVERN_SCALE", "1", 1);
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    fill_pattern(fb);
    SDL_Window* w = the_window();
    ASSERT_NE(w, nullptr);
    Screen s = grab();
    int wx, wy;
    SDL_GetWindowPosition(w, &wx, &wy);
    expect_whole_squares(s, wx, wy, 1, false);

    // Fullscreen with no window manager: the whole screen, picture centred.
    push_key(SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(host_key_waiting(), 0);
    s = grab();
    expect_whole_squares(s, 448, 156, 2);

    // And back to the window as it was.
    push_key(SDLK_RETURN, KMOD_LALT);
    EXPECT_EQ(host_key_waiting(), 0);
    s = grab();
    expect_whole_squares(s, wx, wy, 1, false);
}

TEST_F(OnX, F12AsksForAShotAndIsNoKey)
{
    uint8_t* fb = host_display_open();
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(host_display_shot_wanted(), 0);
    push_key(SDLK_F12);
    EXPECT_EQ(host_key_waiting(), 0);
    EXPECT_EQ(host_display_shot_wanted(), 1);
    EXPECT_EQ(host_display_shot_wanted(), 0);   // once per press
    push_key(SDLK_F11);                          // any other key still ends the run
    EXPECT_EQ(host_key_waiting(), 1);
}

// The window called "molvern" under `at` (a window manager puts it in a
// frame of its own), or 0.
::Window find_demo_window(Display* d, ::Window at)
{
    ::Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, at, &root, &parent, &kids, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char* name = nullptr;
        if (XFetchName(d, kids[i], &name) && name) {
            if (!std::strcmp(name, "molvern"))
                found = kids[i];
            XFree(name);
        }
        if (!found)
            found = find_demo_window(d, kids[i]);
    }
    if (kids)
        XFree(kids);
    return found;
}

// Windows come and go while the tree is walked: a window gone is no error.
int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0;
}

void send_key(Display* d, ::Window w, KeySym sym)
{
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    for (int type : {KeyPress, KeyRelease}) {
        XEvent e = {};
        e.xkey.type = type;
        e.xkey.display = d;
        e.xkey.window = w;
        e.xkey.root = DefaultRootWindow(d);
        e.xkey.same_screen = True;
        e.xkey.keycode = XKeysymToKeycode(d, sym);
        XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    XFlush(d);
}

// Waits for the child pid to end, up to `ticks` times 50 ms; when it has
// not, kills it and returns false.
bool ends_within(pid_t pid, int ticks, int* status)
{
    for (int i = 0; i < ticks && waitpid(pid, status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, status, WNOHANG) != 0)
        return true;
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

// molvern started on the test's X server with its working directory dir,
// the music on SDL's dummy output and env set on top, standard input from
// /dev/null, standard output into dir/out (and standard error into dir/err
// when `err`), the arguments args after the program's name.
pid_t start_demo(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env,
                 std::vector<const char*> args, bool err = false)
{
    args.insert(args.begin(), "molvern");
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(3);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const auto& e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        freopen("/dev/null", "r", stdin);
        freopen((dir + "/out").c_str(), "w", stdout);
        if (err)
            freopen((dir + "/err").c_str(), "w", stderr);
        execv(MOLVERN_BINARY_DIR "/molvern", const_cast<char* const*>(args.data()));
        _exit(4);
    }
    return pid;
}

// The files called molvern-*, temporaries included when `partial`.
std::vector<std::string> shots_in(const std::string& dir, bool partial)
{
    std::vector<std::string> names;
    if (DIR* dd = opendir(dir.c_str())) {
        while (dirent* e = readdir(dd)) {
            std::string n = e->d_name;
            bool png = n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0;
            if (n.rfind("molvern-", 0) == 0 && (png || partial))
                names.push_back(n);
        }
        closedir(dd);
    }
    return names;
}

TEST_F(OnX, TheDemosF12WritesTheFrameAndTheRunGoesOn)
{
    std::string dir = scratch_dir("window_shot"), tree = dir + "/tree", data = MOLVERN_BINARY_DIR "/data";
    std::string shots_dir = dir + "/molvern";
    ASSERT_EQ(0, std::system(("mkdir -p '" + tree + "' && ln -s '" + data + "/asc' '" + data + "/jpg' '" + tree +
                              "/' && cp '" + data + "/short.xm' '" + tree + "/molvern6.xm'").c_str()));
    pid_t pid = start_demo(dir,
                           {{"MOLVERN_DATA", tree},
                            {"XDG_PICTURES_DIR", dir},   // the shots into dir/molvern
                            {"MOLVERN_FPS", "35"},
                            {"MOLVERN_SCALE", "1"}},
                           {});
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(ignore_x_errors);
    ::Window w = 0;
    for (int i = 0; i < 200 && !w; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        w = find_demo_window(d, DefaultRootWindow(d));
    }
    ASSERT_NE(w, 0u) << "no window";
    // A key sent while the demo is still starting up can be lost on a busy
    // machine (the window is there before the frame loop polls it): F12
    // goes again after each two seconds without a shot, three times at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> shots;
    size_t sent = 0;
    for (int i = 0; i < 120 && shots.empty(); i++) {
        if (i % 40 == 0) {
            send_key(d, w, XK_F12);
            sent++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shots = shots_in(shots_dir, false);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "F12 ended the run";
    send_key(d, w, XK_q);
    EXPECT_TRUE(ends_within(pid, 100, &status)) << "the key did not end the run";
    XCloseDisplay(d);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(shots.empty()) << "no screenshot";
    EXPECT_LE(shots_in(shots_dir, false).size(), sent) << "more screenshots than F12 presses";
    shots = shots_in(shots_dir, true);
    ASSERT_EQ(shots.size(), shots_in(shots_dir, false).size()) << "a temporary left";
    EXPECT_EQ(shots[0].size(), std::strlen("molvern-00000.png")) << shots[0];
    EXPECT_EQ(shots[0].rfind("molvern-", 0), 0u) << shots[0];
    std::vector<uint8_t> png = read_file(shots_dir + "/" + shots[0]);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));
    std::vector<uint8_t> out = read_file(dir + "/out");
    std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("You pushed dah fuckin' button..."), std::string::npos) << text;
}

// The picture ring live: its frames present four pictures each, and the
// window shows each frame once, as it stands at its end: the frame that the
// renderer and the probe write.  The scene chain runs in the window over the
// generated data (the ring ignores the music: position 0 holds it), each
// frame is read back from the screen (fullscreen, 2 x 2 pixels a source
// pixel) and its hash compared with the probe's frame of the same number.
TEST_F(OnX, PictureRingShowsEachFrameOnceAsRendered)
{
    const int frames = 40;
    std::string dir = scratch_dir("window_ring"), data = MOLVERN_BINARY_DIR "/data";
    std::string script;
    for (int i = 0; i < frames; i++)
        script += "0 -1\n";
    write_file(dir + "/script", script);
    std::string out;
    ASSERT_EQ(
        run_command("cd '" + data + "' && '" MOLVERN_BINARY_DIR "/molvern-probe' play '" + dir + "/script'", &out), 0);
    std::vector<std::string> want;
    {
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            unsigned f, scene;
            char hash[17];
            if (std::sscanf(line.c_str(), "%u %u %16s", &f, &scene, hash) == 3 && scene == 1 && f == want.size() &&
                want.size() < (size_t)frames)
                want.push_back(hash);
        }
    }
    ASSERT_EQ(want.size(), (size_t)frames) << out;

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(data.c_str()), 0);
    Report report;
    int loaded = load_pictures(&report);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(loaded, 0);
    setenv("MOLVERN_FULLSCREEN", "1", 1);
    uint8_t* display = host_display_open();
    ASSERT_NE(display, nullptr);
    Screen s = grab();
    ASSERT_EQ(s.w, 1920);

    struct Watch {
        Display* x;
        int frame, wrong;
        int64_t shown;
        const std::vector<std::string>* want;
        std::vector<uint8_t> picture;
    } watch{XOpenDisplay(nullptr), 0, 0, host_display_shown(), &want, std::vector<uint8_t>(PICTURE_BYTES)};
    ASSERT_NE(watch.x, nullptr);
    FrameLoop loop;
    frame_loop_start(&loop, display);
    loop.context = &watch;
    loop.poll = [](FrameLoop* l) { l->status.position = 0; };
    loop.stop = [](FrameLoop* l) { return (int)(((Watch*)l->context)->frame >= frames); };
    loop.frame_done = [](FrameLoop* l, int32_t) {
        Watch& w = *(Watch*)l->context;
        EXPECT_EQ(host_display_shown(), w.shown) << "shown before its end, frame " << w.frame;
        host_display_show();
        w.shown++;
        EXPECT_EQ(host_display_shown(), w.shown) << "frame " << w.frame;
        // The server draws the frame a moment later: read it back until it
        // is there (or a second has passed).
        std::string got;
        for (int tries = 0; tries < 100; tries++) {
            XImage* img = XGetImage(w.x, DefaultRootWindow(w.x), 448, 156, 1024, 768, AllPlanes, ZPixmap);
            if (!img)
                break;
            for (int y = 0; y < 384; y++)
                for (int x = 0; x < 512; x++) {
                    unsigned long p = XGetPixel(img, 2 * x, 2 * y);
                    uint8_t* d = &w.picture[((size_t)y * 512 + x) * 3];
                    d[0] = (uint8_t)(p & 0xff);
                    d[1] = (uint8_t)(p >> 8 & 0xff);
                    d[2] = (uint8_t)(p >> 16 & 0xff);
                }
            XDestroyImage(img);
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a64(w.picture.data(), PICTURE_BYTES));
            got = hash;
            if (got == (*w.want)[(size_t)w.frame])
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (got != (*w.want)[(size_t)w.frame] && w.wrong++ < 3)
            ADD_FAILURE() << "frame " << w.frame << " shows " << got << ", the render " << (*w.want)[(size_t)w.frame];
        w.frame++;
    };
    run_scenes(&loop);
    XCloseDisplay(watch.x);
    EXPECT_EQ(watch.frame, frames);
    EXPECT_EQ(host_display_shown() - (watch.shown - frames), frames) << "frames shown for " << frames << " frames";
}

// Luma of a screen pixel.
double luma(uint32_t rgb)
{
    return 0.299 * (rgb >> 16 & 0xff) + 0.587 * (rgb >> 8 & 0xff) + 0.114 * (rgb & 0xff);
}

// The mean variance inside the cells of a 512 x 384 grid laid over the
// w x h picture `at` gives luma of: each cell's pixels that lie wholly
// inside it.  A picture scaled up from 512 x 384 by whole copies of each
// pixel has none; one scaled up smoothly, little.
double within_cells(int w, int h, const std::function<double(int, int)>& at)
{
    double sum = 0;
    int cells = 0;
    for (int cy = 0; cy < 384; cy++)
        for (int cx = 0; cx < 512; cx++) {
            int x0 = (cx * w + 511) / 512, x1 = (cx + 1) * w / 512;   // [x0, x1): the whole pixels
            int y0 = (cy * h + 383) / 384, y1 = (cy + 1) * h / 384;
            if (x1 - x0 < 2 || y1 - y0 < 2)
                continue;
            double m = 0, m2 = 0;
            int n = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    double v = at(x, y);
                    m += v;
                    m2 += v * v;
                    n++;
                }
            m /= n;
            sum += m2 / n - m * m;
            cells++;
        }
    return cells ? sum / cells : 0.0;
}

// molvern --remaster --fullscreen on the 1920 x 1080 screen: the picture
// fills the 4:3 area, 1440 x 1080 from x = 240, black bars beside it, and
// it is drawn at that size: inside each source pixel's square it holds
// detail that the same picture scaled up from 512 x 384 cannot have (its
// cells' means scaled up again, bilinearly, as the reference).
// molvern fullscreen under Xvfb at 1920 x 1080 with option (and
// --fullscreen), read back once the picture ring has faded in: almost
// every pixel of the columns [x0, x0 + width) lit.  Ended by SIGTERM.
static Screen fullscreen_remaster(const char* option, int x0, int width)
{
    std::string dir = scratch_dir("window_remaster"), data = MOLVERN_BINARY_DIR "/data";
    pid_t pid = start_demo(dir, {{"MOLVERN_DATA", data}}, {option, "--fullscreen"});
    Display* d = XOpenDisplay(nullptr);
    EXPECT_NE(d, nullptr);
    if (!d) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return Screen();
    }
    XSetErrorHandler(ignore_x_errors);
    ::Window w = 0;
    for (int i = 0; i < 600 && !w && waitpid(pid, nullptr, WNOHANG) == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        w = find_demo_window(d, DefaultRootWindow(d));
    }
    Screen s;
    for (int i = 0; i < 100 && w; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s = read_screen();
        int lit = 0;
        for (int y = 0; y < s.h; y += 8)
            for (int x = x0; x < x0 + width && s.w == 1920; x += 8)
                lit += s.at(x, y) != 0;
        if (lit > 0.95 * (width / 8) * (1080 / 8))
            break;
    }
    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(ends_within(pid, 200, &status)) << "SIGTERM did not end the run";
    XCloseDisplay(d);
    std::vector<uint8_t> out = read_file(dir + "/out");
    EXPECT_NE(w, 0u) << "no window; " << std::string(out.begin(), out.end());
    return s;
}

TEST_F(OnX, RemasterFullscreenDrawsTheWholeAreaAtItsOwnSize)
{
    Screen s = fullscreen_remaster("--remaster", 240, 1440);
    ASSERT_EQ(s.w, 1920);
    ASSERT_EQ(s.h, 1080);

    int bars = 0, left = 0, right = 0;
    for (int y = 0; y < 1080; y++) {
        for (int x = 0; x < 240; x++)
            bars += (s.at(x, y) != 0) + (s.at(1680 + x, y) != 0);
        left += s.at(240, y) != 0;
        right += s.at(1679, y) != 0;
    }
    EXPECT_EQ(bars, 0) << "pixels lit beside the 4:3 area";
    EXPECT_GT(left, 1000) << "the area's first column is dark";
    EXPECT_GT(right, 1000) << "the area's last column is dark";

    auto drawn = [&](int x, int y) { return luma(s.at(240 + x, y)); };
    std::vector<double> cell(512 * 384);
    for (int cy = 0; cy < 384; cy++)
        for (int cx = 0; cx < 512; cx++) {
            double m = 0;
            int n = 0;
            for (int y = cy * 1080 / 384; y < (cy + 1) * 1080 / 384; y++)
                for (int x = cx * 1440 / 512; x < (cx + 1) * 1440 / 512; x++, n++)
                    m += drawn(x, y);
            cell[(size_t)cy * 512 + cx] = m / n;
        }
    auto upscaled = [&](int x, int y) {
        double u = (x + 0.5) * 512 / 1440 - 0.5, v = (y + 0.5) * 384 / 1080 - 0.5;
        int i = u < 0 ? 0 : (int)u, j = v < 0 ? 0 : (int)v;
        int i1 = i < 511 ? i + 1 : 511, j1 = j < 383 ? j + 1 : 383;
        double fu = u < 0 ? 0 : u - i, fv = v < 0 ? 0 : v - j;
        auto c = [&](int a, int b) { return cell[(size_t)b * 512 + a]; };
        return (1 - fv) * ((1 - fu) * c(i, j) + fu * c(i1, j)) + fv * ((1 - fu) * c(i, j1) + fu * c(i1, j1));
    };
    double fine = within_cells(1440, 1080, drawn), smooth = within_cells(1440, 1080, upscaled);
    EXPECT_GT(fine, 4.0 * smooth) << "detail inside the source pixels: " << fine << ", scaled up: " << smooth;
    EXPECT_GT(fine, 2.0) << "detail inside the source pixels: " << fine;
}

// --wide fills a 16:9 screen to its edges: no bars, the picture lit in
// the first and the last column.
TEST_F(OnX, WideRemasterFillsTheScreen)
{
    Screen s = fullscreen_remaster("--wide", 0, 1920);
    ASSERT_EQ(s.w, 1920);
    ASSERT_EQ(s.h, 1080);
    int left = 0, right = 0;
    for (int y = 0; y < 1080; y++) {
        left += s.at(0, y) != 0;
        right += s.at(1919, y) != 0;
    }
    EXPECT_GT(left, 1000) << "the screen's first column is dark";
    EXPECT_GT(right, 1000) << "the screen's last column is dark";
}

}  // namespace

namespace {

// One present of the remaster live, as MOLVERN_FRAME_LOG writes it.
struct Present {
    long long at, music, heard, frame, drawing, spare;   // ns, but frame: the chain frame drawn
};

// The remaster live over the short module (all ten scenes in 6.7 s) in a
// 512 x 384 window, to its end, with the frame log; the variables in env
// set on top.  The exit status (-1: it did not end in time), with standard
// error in *err, the log's period in *period and its presents.
int run_live(const std::string& dir, const std::vector<std::pair<const char*, const char*>>& env, std::string* err,
             long long* period, std::vector<Present>* presents)
{
    std::string tree = dir + "/tree", data = MOLVERN_BINARY_DIR "/data", log = dir + "/frames";
    if (std::system(("rm -rf '" + tree + "' && mkdir -p '" + tree + "' && ln -s '" + data + "/asc' '" + data +
                     "/jpg' '" + data + "/remaster' '" + tree + "/' && cp '" + data + "/short.xm' '" + tree +
                     "/molvern6.xm'")
                        .c_str()) != 0)
        return -2;
    std::vector<std::pair<std::string, std::string>> all = {
        {"MOLVERN_DATA", tree}, {"MOLVERN_FRAME_LOG", log}, {"MOLVERN_SCALE", "1"}};
    all.insert(all.end(), env.begin(), env.end());
    pid_t pid = start_demo(dir, all, {"--remaster"}, true);
    int status = 0, waited = 0;
    for (int i = 0; i < 600 && (waited = waitpid(pid, &status, WNOHANG)) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waited == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    std::vector<uint8_t> e = read_file(dir + "/err");
    err->assign(e.begin(), e.end());
    std::vector<uint8_t> text = read_file(log);
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    *period = 0;
    presents->clear();
    while (std::getline(lines, line)) {
        Present p;
        if (line[0] == '#')
            std::sscanf(line.c_str(), "# %*s %*s %*s %*s %*s %*s (period %lld", period);
        else if (std::sscanf(line.c_str(), "%lld %lld %lld %lld %lld %lld", &p.at, &p.music, &p.heard, &p.frame,
                             &p.drawing, &p.spare) == 6)
            presents->push_back(p);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// At MOLVERN_FPS=60 on Xvfb (no retrace to wait for: the host paces the
// presents by the clock), after the first second every refresh presents a
// frame of its own: each present is drawn for a later music time than the
// one before, and the drawing takes a small part of the refresh.  Whether
// each present is then ready and goes out on time is also the machine's (a
// sleep that overruns, the X server or the drawing's threads kept waiting):
// on a shared, busy machine one in twenty may be drawn late or come more
// than half a refresh late.
// The frame shown is drawn for the moment it is heard: the music time it
// was drawn for and the audio clock as it was presented agree within 2 ms on
// average, and do not drift apart from the start of the run to its end.
TEST_F(OnX, RemasterLivePresentsEveryRefreshInStepWithTheMusic)
{
    std::string dir = scratch_dir("window_live"), err;
    long long period = 0;
    std::vector<Present> all;
    ASSERT_EQ(run_live(dir, {{"MOLVERN_FPS", "60"}}, &err, &period, &all), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(period, 1000000000LL / 60);
    ASSERT_GT(all.size(), 60u * 5) << "presents in a 6.7 s run";
    std::vector<Present> p;
    for (const Present& x : all)
        if (x.at - all[0].at >= 1000000000LL)
            p.push_back(x);
    int late = 0, repeated = 0;
    double sum = 0;
    std::vector<long long> drawing;
    for (size_t i = 0; i < p.size(); i++) {
        sum += (double)(p[i].music - p[i].heard);
        drawing.push_back(p[i].drawing);
        if (i && p[i].music <= p[i - 1].music && repeated++ < 3)
            ADD_FAILURE() << "chain frame " << p[i].frame << " drawn again for the same time";
        if (p[i].spare < 0 || (i && p[i].at - p[i - 1].at > period * 3 / 2))
            late++;
    }
    EXPECT_LE(late * 20, (int)p.size()) << late << " of " << p.size() << " presents late";
    std::sort(drawing.begin(), drawing.end());
    EXPECT_LT(drawing[drawing.size() / 2], period / 2) << "the median drawing, ns";
    double shown = (double)(p.back().at - p.front().at) / 1e9;
    EXPECT_NEAR((double)(p.size() - 1) / shown, 60.0, 0.5) << "presents a second";
    EXPECT_LT(std::fabs(sum / (double)p.size()), 2e6) << "mean offset from the audio clock, ns";
    double first = 0, last = 0;
    size_t q = p.size() / 4;
    for (size_t i = 0; i < q; i++) {
        first += (double)(p[i].music - p[i].heard) / (double)q;
        last += (double)(p[p.size() - 1 - i].music - p[p.size() - 1 - i].heard) / (double)q;
    }
    EXPECT_LT(std::fabs(last - first), 2e6) << "the offset drifts from " << first << " to " << last << " ns";
    // The chain's frames follow the music: 35 for each second of it.
    double seconds = (double)(p.back().heard - p.front().heard) / 1e9;
    EXPECT_NEAR((double)(p.back().frame - p.front().frame) / seconds, 35.0, 1.0);
}

// A rate outside 24..240 is said, naming it and what is used instead, and
// the run goes on at the display's refresh (60, as Xvfb reports none).
TEST_F(OnX, RemasterLiveSaysARateItCannotUse)
{
    std::string dir = scratch_dir("window_live_bad"), err;
    long long period = 0;
    std::vector<Present> p;
    ASSERT_EQ(run_live(dir, {{"MOLVERN_FPS", "300"}}, &err, &period, &p), 0) << err;
    EXPECT_EQ(err,
              "molvern: ignoring MOLVERN_FPS='300' for the remaster (a whole number from 24 to 240); "
              "presenting at 60 a second, as the display reports no refresh rate\n");
    EXPECT_EQ(period, 1000000000LL / 60);
    EXPECT_GT(p.size(), 60u * 5);
}

}   // namespace
