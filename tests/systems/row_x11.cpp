// X11 under Xvfb: the program as built, input through XTest; with Mesa's
// llvmpipe, and with Mesa's OpenGL on Vulkan (zink, which Mesa gives NVIDIA's
// open driver NVK among others) over the Vulkan CPU driver lavapipe.
#include "systems/x_session.h"

#include <functional>
#include <glob.h>
#include <optional>
#include <sys/stat.h>

namespace systems {

void start_program_on_x(XSession& x, const std::string& scratch,
                        const std::vector<std::string>& env)
{
    support::Launch launch{{support::program_path()}, support::lay_out_shaders(scratch)};
    support::use_x_server(launch, x.x.server.display);
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    launch.niceness = support::ProgramNiceness;
    x.child = support::spawn(launch, scratch);
}

support::Started started_on_x(XSession& x, std::shared_ptr<void> owner)
{
    support::Image first_frame;
    x.window = support::wait_for_window(x.dpy, x.child, &first_frame, 20.0);
    XSession* s = &x;
    support::Started started;
    support::report_the_child(started, &s->child);
    started.key = [s](support::Key key, bool press) {
        support::key(s->dpy, key == support::Key::Space ? XK_space : XK_Escape, press);
    };
    started.click = [s] {
        support::mouse_button(s->dpy, s->window, 1, true);
        support::mouse_button(s->dpy, s->window, 1, false);
    };
    started.shoot = [s] { return support::shoot_fresh(s->dpy, s->window); };
    started.request_close = [s] { support::request_close(s->dpy, s->window); };
    started.session = std::move(owner);
    return started;
}

} // namespace systems

namespace support {

namespace {

// The program as built on a private Xvfb, with what environment gives it.
WindowSystem x_row(const char* name,
                   const std::function<std::vector<std::string>(const std::string&)>& environment)
{
    return {name,
            {"x11"},
            "\n",
            0.0,
            1.6,
            true,
            [environment](const std::string& scratch) {
                auto session = std::make_shared<systems::XSession>();
                systems::start_program_on_x(*session, scratch,
                                            environment ? environment(scratch)
                                                        : std::vector<std::string>{});
                return systems::started_on_x(*session, session);
            },
            {}};
}

} // namespace

WindowSystem x11_system()
{
    return x_row("x11", {});
}

namespace {

// Mesa's software rendering through zink, on lavapipe; and the runtime
// folder a user's session has, which Mesa's Vulkan window system code asks
// for (without one it says so on standard error), made in scratch.
std::vector<std::string> zink_environment(const std::string& scratch)
{
    const std::string runtime = scratch + "/runtime";
    mkdir(runtime.c_str(), 0700);
    return {"LIBGL_ALWAYS_SOFTWARE=1", "MESA_LOADER_DRIVER_OVERRIDE=zink",
            "XDG_RUNTIME_DIR=" + runtime};
}

bool has_lavapipe()
{
    glob_t found{};
    const bool any = glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &found) == 0 &&
                     found.gl_pathc > 0;
    globfree(&found);
    return any;
}

// Whether zink starts on an X server here, asked of the program itself
// (its renderer line), once a run of the tests.
std::string zink_unavailable()
{
    static std::optional<std::string> why;
    if (why)
        return *why;
    if (!has_lavapipe())
        return *(why = "it needs Mesa's Vulkan CPU driver, lavapipe (mesa-vulkan-drivers)");
    const support::ScratchDir scratch{"zink"};
    const ScopedXServer x;
    Launch launch{{program_path()}, lay_out_shaders(scratch.path)};
    use_x_server(launch, x.server.display);
    const std::vector<std::string> zink = zink_environment(scratch.path);
    launch.env.insert(launch.env.end(), zink.begin(), zink.end());
    Child child = spawn(launch, scratch.path);
    wait_until(
        [&] {
            return read_file(child.out_path).find('\n') != std::string::npos ||
                   wait_exit(child, 0.0) >= 0;
        },
        ProgramStartTimeout);
    const std::string said = read_file(child.out_path);
    kill_child(child);
    const std::string first_line = said.substr(0, said.find('\n'));
    if (first_line.find("Renderer: zink") == 0)
        return *(why = "");
    const std::string err = read_file(child.err_path);
    return *(why = "Mesa's zink does not start on an X server here (" +
                   (first_line.empty() ? err.substr(0, err.find('\n')) : first_line) + ")");
}

} // namespace

WindowSystem zink_system()
{
    WindowSystem zink = x_row("zink", zink_environment);
    // Its frames come slowly on a busy small machine (lavapipe renders on
    // the CPU, as llvmpipe does, through one more layer): a longer interval
    // makes a picture's time, known to within a frame, move the speed less.
    zink.speed_interval_s = 3.2;
    // Alone, for the same reason: beside other cases on a small machine its
    // frames came too seldom to date a picture well.
    zink.stage.alone = true;
    zink.unavailable = zink_unavailable;
    zink.renderer = "zink";
    return zink;
}

} // namespace support
