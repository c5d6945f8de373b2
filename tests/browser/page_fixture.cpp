/*
 * Drives the page in the browser and judges it from outside: motion and stillness from pictures
 * that shoot() takes, focus and element positions from scripts evaluated in the page. A page must
 * be open before these are used.
 */
#include "browser/page_fixture.h"

namespace page_tests {

bool starts_with(const std::string& text, const std::string& prefix)
{
    // A backward search from position 0 can match only there, so the rest of the text is never
    // scanned.
    return text.rfind(prefix, 0) == 0;
}

void expect_start_up_lines(const std::vector<std::string>& lines, const char* where)
{
    // Guards the three-line copy below; a failure returns from this function only, and the caller
    // runs on.
    ASSERT_GE(lines.size(), 3u) << where;
    const std::vector<std::string> first(lines.begin(), lines.begin() + 3);
    EXPECT_TRUE(support::are_the_start_up_lines(first))
        << where << ": " << first[0] << " / " << first[1] << " / " << first[2];
}

void PageTest::open_on_phone(int width, int height, double ratio)
{
    start(support::site_dir(), {});
    support::emulate_phone(browser, width, height, ratio);
    load(3);
}

std::string PageTest::status_at_the_end()
{
    // A timeout is not reported here: the caller then gets an empty string.
    support::wait_until([&] { return !status().empty(); }, 10.0);
    return status();
}

double PageTest::speed(Motion motion)
{
    return picture::speed_once_it_shows([&] { return shoot(); }, motion, Interval);
}

void PageTest::await(Motion motion)
{
    EXPECT_TRUE(picture::await_motion([&] { return shoot(); }, motion));
}

void PageTest::expect_still(const char* when)
{
    const Shot a = shoot();
    support::sleep_seconds(0.4);
    const Shot b = shoot();
    EXPECT_NEAR(picture::angle_difference(picture::fit_blade_angle(b.image),
                                          picture::fit_blade_angle(a.image)),
                0.0, 0.3)
        << when;
}

bool PageTest::canvas_has_focus()
{
    return support::evaluate(browser, "document.activeElement === "
                                      "document.getElementById('canvas')");
}

void PageTest::tap_element(const char* id)
{
    // The centre is in viewport coordinates: edges at 10 and 50 give 30.
    const Json centre = support::evaluate(
        browser, std::string("(() => { const b = document.getElementById('") + id +
                     "').getBoundingClientRect(); return [(b.left + b.right) / 2, "
                     "(b.top + b.bottom) / 2]; })()");
    support::tap(browser, centre[0], centre[1]);
}

} // namespace page_tests
