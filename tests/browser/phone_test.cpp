// The page on phones and dense screens: the layout on a phone either way
// up, sharp at the screen's density, the buffer following a change of
// ratio, and a tap that is one press.
#include "browser/page_fixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace page_tests;

// Where things are on the page, in CSS pixels, and what sizes they have.
struct Layout {
    double width = 0, height = 0; // the layout viewport
    double scroll_width = 0;
    std::vector<double> canvas, control; // left, top, right, bottom
    double smallest_font = 0;
    std::vector<int> buffer; // the drawing buffer, in device pixels
};

struct PhoneTest : PageTest {
    Layout layout()
    {
        const Json l = support::evaluate(browser, R"((() => {
            const box = id => { const b = document.getElementById(id).getBoundingClientRect();
                                return [b.left, b.top, b.right, b.bottom]; };
            const fonts = [...document.querySelectorAll('p, pre, button')]
                .map(e => parseFloat(getComputedStyle(e).fontSize));
            const canvas = document.getElementById('canvas');
            return { width: innerWidth, height: innerHeight,
                     scroll: document.documentElement.scrollWidth,
                     canvas: box('canvas'), control: box('startstop'), font: Math.min(...fonts),
                     buffer: [canvas.width, canvas.height] };
        })())");
        return {l["width"],
                l["height"],
                l["scroll"],
                l["canvas"].get<std::vector<double>>(),
                l["control"].get<std::vector<double>>(),
                l["font"],
                l["buffer"].get<std::vector<int>>()};
    }

    // The buffer follows the canvas' size from the next frame on.
    Layout layout_once_fitted(double ratio)
    {
        Layout l;
        support::wait_until(
            [&] {
                l = layout();
                return l.buffer[0] ==
                       static_cast<int>(std::lround((l.canvas[2] - l.canvas[0]) * ratio));
            },
            5.0);
        return l;
    }
};

struct Phone {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    int width, height;
};

struct PhoneLayoutTest : PhoneTest, ::testing::WithParamInterface<Phone> {};

// A phone of 390 x 844 CSS pixels at three device pixels each, either way up.
TEST_P(PhoneLayoutTest, FitsTheScreenSharplyAndDrawsTheSamePicture)
{
    const Phone phone = GetParam();
    open_on_phone(phone.width, phone.height, 3);
    const Layout l = layout_once_fitted(3);
    EXPECT_EQ(l.width, phone.width) << "laid out at the device's width, not a desktop's";
    EXPECT_LE(l.scroll_width, l.width) << "no sideways scroll";
    EXPECT_GE(l.smallest_font, 12.0) << "text readable without zooming";
    const double css_width = l.canvas[2] - l.canvas[0];
    const double css_height = l.canvas[3] - l.canvas[1];
    EXPECT_NEAR(css_width / css_height, 4.0 / 3.0, 0.01);
    EXPECT_LE(l.canvas[2], l.width);
    if (phone.height > phone.width) {
        EXPECT_GE(css_width, l.width - 40) << "the picture takes the screen's width";
    } else {
        EXPECT_LE(l.canvas[3], l.height) << "the whole picture on screen";
        EXPECT_LE(l.control[3], l.height) << "and the start/stop control beside it";
        EXPECT_LE(l.control[2], l.width);
    }
    EXPECT_EQ(l.buffer[0], static_cast<int>(std::lround(css_width * 3)));
    EXPECT_EQ(l.buffer[1], static_cast<int>(std::lround(css_height * 3)));

    const Shot dense = first_frame();
    const picture::Comparison c =
        picture::compare_with_reference(dense.image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << "scaled down to 640 x 480, " << picture::worst_pixel(c);
}

INSTANTIATE_TEST_SUITE_P(Orientations, PhoneLayoutTest,
                         ::testing::Values(Phone{"portrait", 390, 844},
                                           Phone{"landscape", 844, 390}),
                         [](const ::testing::TestParamInfo<Phone>& info) {
                             return info.param.name;
                         });

// At a ratio of 1 the buffer is the desktop's 640 x 480; zoomed or moved to a
// denser screen, it follows.
TEST_F(PhoneTest, TheBufferFollowsAChangeOfRatio)
{
    open_page(support::site_dir());
    first_frame();
    EXPECT_EQ(layout_once_fitted(1).buffer, (std::vector<int>{640, 480}));
    support::set_viewport(browser, 800, 700, 2);
    EXPECT_EQ(layout_once_fitted(2).buffer, (std::vector<int>{1280, 960}));
    const picture::Comparison c =
        picture::compare_with_reference(shoot().image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c))
        << "the whole picture, not a corner of it: " << picture::worst_pixel(c);
}

// A tap makes the browser send the touch and then the mouse events it makes
// up for it: still one press, one reversal.
TEST_F(PhoneTest, ATapOnThePictureReversesTheBladesOnce)
{
    open_on_phone(390, 844, 3);
    first_frame();
    tap_element("startstop");
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack)
        << "the control started them";
    tap_element("canvas");
    EXPECT_NEAR(speed(Motion::Clockwise), -support::TurnSpeed, support::SpeedSlack)
        << "one tap, one reversal";
    tap_element("startstop");
    await(Motion::Still);
    expect_still("the control stopped them");
}

} // namespace
