// Continuous time: the chain's drawings recorded frame by frame and mixed at
// a fraction between two frames.  No data tree is needed: recording draws
// nothing.
#include "demo/demo.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {

std::vector<TweenFrame> recorded;
int32_t polls;

// Scene 2 (the first film, its object turning a degree a frame) for 60
// frames, then the last scene's threshold, which ends the run.
void script(FrameLoop* l)
{
    polls++;
    l->status = {polls <= 60 ? 2u : scene_table[SCENES - 1].threshold, 0, 0, -1};
}

int never(FrameLoop*)
{
    return 0;
}

void keep(FrameLoop*, int32_t)
{
    recorded.push_back(recorded.back());
    tween_record_into(&recorded.back());
}

// The transform's arguments at f toward the next frame.
const TweenMix* transform_of(const TweenMix* mix, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (mix[i].op == TW_TRANSFORM)
            return &mix[i];
    return nullptr;
}

TweenFrame one(void (*calls)(FrameLoop*))
{
    TweenFrame f;
    tween_record_into(&f);
    calls(nullptr);
    tween_record_into(nullptr);
    return f;
}

}   // namespace

// The object's angles between the chain's frames, at 120 frames a second:
// every step the same (a 35 / 120 of a degree, within 1 %), none repeated
// or skipped, and the frame at each chain frame's time is that frame's own.
TEST(Tween, ObjectTurnsByEqualStepsBetweenFrames)
{
    FrameLoop loop;
    frame_loop_start(&loop, nullptr);
    loop.draw = &draw_record;
    loop.poll = script;
    loop.stop = never;
    loop.frame_done = keep;
    recorded.assign(1, TweenFrame{});
    tween_record_into(&recorded.back());
    polls = 0;
    ASSERT_EQ(run_scenes(&loop), END_LAST);
    tween_record_into(nullptr);
    recorded.pop_back();   // the frame being recorded when the run ended
    ASSERT_GT(recorded.size(), 40u);

    static TweenMix mix[TWEEN_CALLS];
    std::vector<double> ry, rx;
    // Frames 5 .. 40 are deep inside scene 2.
    for (int64_t j = 5 * 120 / 35 + 1; j * 35 / 120 < 40; j++) {
        int64_t k = j * 35 / 120;
        double f = (double)(j * 35 - k * 120) / 120;
        int32_t n = tween_mix(recorded[k], &recorded[k + 1], f, mix);
        const TweenMix* t = transform_of(mix, n);
        ASSERT_NE(t, nullptr) << j;
        if (f == 0.0) {
            for (int32_t a = 0; a < TWEEN_ARGS; a++)
                EXPECT_EQ(t->arg[a], (double)t->from->arg[a]) << j;
        }
        rx.push_back(t->arg[4]);
        ry.push_back(t->arg[5]);
    }
    for (size_t i = 1; i < ry.size(); i++) {
        EXPECT_NEAR(ry[i] - ry[i - 1], 35.0 / 120.0, 0.01 * 35.0 / 120.0) << i;
        EXPECT_NEAR(rx[i] - rx[i - 1], 70.0 / 120.0, 0.01 * 70.0 / 120.0) << i;
    }
}

// How each kind of argument goes halfway from one frame to the next.
TEST(Tween, ArgumentsSlideTurnOrStep)
{
    struct Case {
        const char* what;
        void (*a)(FrameLoop*);
        void (*b)(FrameLoop*);
        int32_t call, arg;
        double half;   // the argument at f = 0.5
    };
    const Case cases[] = {
        {"a sprite slides", [](FrameLoop* l) { draw_record.sprite(l, 3, 10, 20, 1); },
         [](FrameLoop* l) { draw_record.sprite(l, 3, 14, 20, 9); }, 0, 1, 12.0},
        {"and its divisor", [](FrameLoop* l) { draw_record.sprite(l, 3, 10, 20, 1); },
         [](FrameLoop* l) { draw_record.sprite(l, 3, 14, 20, 9); }, 0, 3, 5.0},
        {"the picture under the tunnel steps", [](FrameLoop* l) { draw_record.tunnel(l, 39, 7, 24); },
         [](FrameLoop* l) { draw_record.tunnel(l, 39, 8, 25); }, 0, 2, 24.0},
        {"a slide starting over is a jump", [](FrameLoop* l) { draw_record.sprite(l, 3, 500, 20, 1); },
         [](FrameLoop* l) { draw_record.sprite(l, 3, 10, 20, 1); }, 0, 1, 500.0},
        {"a phase goes on through the counter's wrap", [](FrameLoop* l) { draw_record.tube(l, 36, -1); },
         [](FrameLoop* l) { draw_record.tube(l, 36, 0); }, 0, 1, -0.5},
        {"an angle turns the short way round", [](FrameLoop* l) { draw_record.transform(l, 0, 0, 0, 0, 359, 0, 0, 1); },
         [](FrameLoop* l) { draw_record.transform(l, 0, 0, 0, 0, 721, 0, 0, 1); }, 0, 4, 360.0},
        {"an angle's jump is a step", [](FrameLoop* l) { draw_record.transform(l, 0, 0, 0, 0, 45, 0, 0, 1); },
         [](FrameLoop* l) { draw_record.transform(l, 0, 0, 0, 0, 0, 0, 0, 1); }, 0, 4, 45.0},
        {"another sprite is another call", [](FrameLoop* l) { draw_record.sprite(l, 3, 10, 20, 1); },
         [](FrameLoop* l) { draw_record.sprite(l, 4, 14, 20, 1); }, 0, 1, 10.0},
        {"a layer switched on before it leaves the call matched",
         [](FrameLoop* l) {
             draw_record.picture(l, 5);
             draw_record.sprite(l, 3, 10, 20, 1);
         },
         [](FrameLoop* l) {
             draw_record.picture(l, 6);
             draw_record.sprite(l, 4, 0, 0, 1);
             draw_record.sprite(l, 3, 14, 20, 1);
         },
         1, 1, 12.0},
    };
    static TweenMix mix[TWEEN_CALLS];
    for (const Case& c : cases) {
        TweenFrame a = one(c.a), b = one(c.b);
        ASSERT_GT(tween_mix(a, &b, 0.5, mix), c.call) << c.what;
        EXPECT_EQ(mix[c.call].arg[c.arg], c.half) << c.what;
        tween_mix(a, nullptr, 0.5, mix);   // no next frame: frame k as it is
        EXPECT_EQ(mix[c.call].arg[c.arg], (double)a.call[c.call].arg[c.arg]) << c.what;
    }
}

// A frame that goes on from the last one, or fades it, is drawn once a
// chain frame; the ring's fades are drawn between frames like the rest.
TEST(Tween, FramesThatGoOnFromTheLastAreDrawnOnce)
{
    EXPECT_TRUE(tween_once(one([](FrameLoop* l) { draw_record.fade(l, PIC_FRAME, PIC_BYE); })));
    EXPECT_FALSE(tween_once(one([](FrameLoop* l) { draw_record.fade(l, 0, 1); })));
    EXPECT_TRUE(tween_once(one([](FrameLoop* l) {
        draw_record.picture(l, PIC_FRAME);
        draw_record.show(l);
    })));
    EXPECT_FALSE(tween_once(one([](FrameLoop* l) {
        draw_record.picture(l, 5);
        draw_record.smear(l);
        draw_record.show(l);
    })));
}
