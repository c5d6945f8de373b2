// What every desktop's cases share: a desktop of a row's (support/
// desktop_rows.h) with the program on it, its window, the desktop's close
// expected to end it with 0, and pictures saved where a case fails.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/desktop_rows.h"
#include "support/image.h"
#include "support/picture.h"
#include "support/process.h"

namespace desktops {

struct DesktopTest : ::testing::TestWithParam<support::DesktopRow> {
    support::ScratchDir scratch{"desktop"};
    support::Desktop desktop;
    support::DesktopProgram program;

    void SetUp() override
    {
        const support::DesktopRow& row = GetParam();
        if (const std::string missing = row.kind.unavailable(row.screen()); !missing.empty())
            GTEST_SKIP() << row.kind.name << " cannot run here: " << missing;
    }

    // The program first, then the desktop, while the test can still be
    // failed by what ending them finds.
    void TearDown() override
    {
        support::kill_child(program.child);
        desktop = {};
    }

    // The desktop at this scale (of a 1024 x 768 screen), and the program
    // on it, its picture as many pixels each way as the scale says.
    void start(double scale = 1.0)
    {
        desktop = support::start_desktop(GetParam().kind, scratch.path, GetParam().screen(scale));
        program = desktop.start_program(GetParam().client, picture_size(640, scale),
                                        picture_size(480, scale));
    }

    static int picture_size(int at_scale_one, double scale)
    {
        return static_cast<int>(at_scale_one * scale);
    }

    [[nodiscard]] picture::Shot shoot() const { return desktop.shoot_picture(program, 640, 480); }

    support::DesktopWindow
    window_once(const std::function<bool(const support::DesktopWindow&)>& wanted)
    {
        return support::window_once(desktop, program, wanted);
    }

    void tap(int code) const
    {
        desktop.key(code, true);
        support::sleep_seconds(0.02);
        desktop.key(code, false);
    }

    void close_it_and_expect_zero()
    {
        desktop.close(program);
        EXPECT_EQ(support::wait_exit(program.child, 20.0), 0);
        EXPECT_EQ(support::read_file(program.child.err_path), "");
    }

    void save(const support::Image& image, const std::string& name) const
    {
        support::save_ppm(image, scratch.path + "/" + name + ".ppm");
    }
};

// The rows of one desktop, named by theirs.
inline std::string row_name(const ::testing::TestParamInfo<support::DesktopRow>& info)
{
    return info.param.name;
}

} // namespace desktops
