/*
 * Launches programs against a desktop session, finds what they show on its screen and clears up
 * after its Xwayland. A launch is filled in steps: on_xwayland sets the display variables, and
 * run_against adds the working folder and libraries. Displays are traced through the X lock files
 * that name a server's pid, which gives both the display's name and the files to remove once the
 * server is killed. Pictures are found by searching whole-screen shots for the scene, and waits
 * poll until a condition holds, then judge the last state they saw.
 */
#include "desktop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "program.h"
#include "wayland.h"

namespace support {

std::string scale_text(double scale)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

// An X11 client needs no more than the working folder, as it keeps the GLFW it was built with. For
// the others the variables are appended, so what the launch already has in env stays; assigning
// env after this call would lose the library path.
void run_against(Launch& launch, const DesktopClient& client, const std::string& scratch)
{
    launch.cwd = lay_out_shaders(scratch);
    if (client.x11())
        return;
    std::string glfw = unpack_glfw(client.glfw_deb, scratch + "/glfw", scratch);
    // Both packages are unpacked into one root, and the folder returned for the second serves as
    // the library path and as the base of the plugin folder.
    if (client.with_libdecor) {
        const std::string root = scratch + "/libdecor";
        unpack_glfw(MARVOLA_LIBDECOR_DEB, root, scratch);
        const std::string dir = unpack_glfw(MARVOLA_LIBDECOR_CAIRO_DEB, root, scratch);
        glfw += ":" + dir;
        launch.env.push_back("LIBDECOR_PLUGIN_DIR=" + dir + "/libdecor/plugins-1");
    }
    launch.env.push_back("LD_LIBRARY_PATH=" + glfw);
}

Desktop start_desktop(const DesktopKind& kind, const std::string& scratch,
                      const DesktopScreen& screen)
{
    Desktop desktop = kind.start(scratch, screen);
    // A std::function is true when it holds something. A control with an empty why_not is
    // required; window and restore may be missing, but only when the kind's limits give the
    // reason.
    const struct {
        const char* name;
        bool given;
        std::string why_not; // empty: no desktop may lack it
    } controls[] = {
        {"start_program", static_cast<bool>(desktop.start_program), {}},
        {"key", static_cast<bool>(desktop.key), {}},
        {"click", static_cast<bool>(desktop.click), {}},
        {"shoot_screen", static_cast<bool>(desktop.shoot_screen), {}},
        {"shoot_picture", static_cast<bool>(desktop.shoot_picture), {}},
        {"window", static_cast<bool>(desktop.window), kind.limits.no_window_list},
        {"close", static_cast<bool>(desktop.close), {}},
        {"minimize", static_cast<bool>(desktop.minimize), {}},
        {"maximize", static_cast<bool>(desktop.maximize), {}},
        {"restore", static_cast<bool>(desktop.restore), kind.limits.no_restore},
    };
    // Collects the names before failing, so that one message tells them together: without key and
    // click it reads "key, click".
    std::string lacking;
    for (const auto& control : controls)
        if (!control.given && control.why_not.empty())
            lacking += std::string(lacking.empty() ? "" : ", ") + control.name;
    if (!lacking.empty())
        throw std::runtime_error(kind.name + "'s session gives no " + lacking +
                                 ", and its limits do not say why");
    return desktop;
}

// The files come in pairs, the lock first and then its socket, and x_display_made_by counts on
// files[0] being a lock. Empty when no lock names this server.
std::vector<std::string> x_display_files(pid_t server)
{
    std::vector<std::string> files;
    // Zeroed so that globfree below has a valid structure even when glob finds nothing or fails.
    glob_t locks{};
    if (glob("/tmp/.X*-lock", 0, nullptr, &locks) == 0) {
        for (size_t i = 0; i < locks.gl_pathc; ++i) {
            const std::string lock = locks.gl_pathv[i];
            std::istringstream owner(read_file(lock));
            long pid = 0;
            // The lock holds the pid as padded text, and >> skips the blanks. A lock with no
            // number in it yet is passed over, as another server's is.
            if (!(owner >> pid) || pid != server)
                continue;
            // "/tmp/.X12-lock" has 14 characters, so 14 - 7 - 5 = 2 are taken from position 7:
            // "12".
            const std::string number = lock.substr(7, lock.size() - 7 - 5); // "/tmp/.X", "-lock"
            files.insert(files.end(), {lock, "/tmp/.X11-unix/X" + number});
        }
    }
    globfree(&locks);
    return files;
}

void make_x_socket_folder()
{
    const std::string folder = "/tmp/.X11-unix";
    // A folder that is already there is left with the mode it has. A new one gets the mode less
    // the umask, 01755 under a umask of 022, which the chmod below puts right.
    if (mkdir(folder.c_str(), 01777) != 0 && errno == EEXIST)
        return;
    // (chmod: what the umask took off.)
    if (access(folder.c_str(), F_OK) != 0 || chmod(folder.c_str(), 01777) != 0)
        throw std::runtime_error("cannot make " + folder + ": " + std::strerror(errno));
}

std::string x_display_made_by(const Child& compositor, double timeout_s)
{
    std::string display;
    // The result of the wait is not needed: on a timeout display is still empty, and that is the
    // answer.
    wait_until(
        [&] {
            const std::vector<std::string> files = x_display_files(compositor.pid);
            if (!files.empty())
                display = ":" + files[0].substr(7, files[0].size() - 7 - 5); // "/tmp/.X", "-lock"
            return !display.empty();
        },
        timeout_s);
    return display;
}

// The files are looked up before the kill, since they are matched by the server's pid, and removed
// after it, so that no running server loses its socket. A child without a pid has no files to look
// for.
void kill_leaving_no_x_display(Child& compositor)
{
    const std::vector<std::string> files =
        compositor.pid > 0 ? x_display_files(compositor.pid) : std::vector<std::string>{};
    kill_child(compositor);
    for (const std::string& file : files)
        unlink(file.c_str());
}

Launch on_xwayland(const std::string& scratch, const std::string& x_display,
                   const std::string& authority, std::vector<std::string> argv)
{
    Launch launch{std::move(argv), scratch};
    // Without the Wayland variables a client cannot pick the compositor over the X display.
    // XAUTHORITY is dropped too, so that one inherited from the tests is not used when this
    // display has no authority file.
    launch.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY"};
    launch.env = {"DISPLAY=" + x_display, "LIBGL_ALWAYS_SOFTWARE=1"};
    if (!authority.empty())
        launch.env.push_back("XAUTHORITY=" + authority);
    return launch;
}

void let_the_tests_in(const std::string& scratch, const std::string& x_display,
                      const std::string& authority)
{
    // Looked up here, in the test process, because xhost itself runs as the session's user and
    // must be told the name of the other one.
    const passwd* tests = getpwuid(getuid());
    if (tests == nullptr)
        throw std::runtime_error("the tests' user has no name");
    Launch launch{{"xhost", std::string("+si:localuser:") + tests->pw_name}, scratch};
    run_as_session_user(launch);
    launch.unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY"};
    launch.env = {"DISPLAY=" + x_display};
    if (!authority.empty())
        launch.env.push_back("XAUTHORITY=" + authority);
    Child xhost = spawn(launch, "");
    // wait_exit gives a negative number while the child still runs, so this test also catches an
    // xhost that hangs for 20 s, which is then killed.
    const int status = wait_exit(xhost, 20.0);
    if (status != 0) {
        kill_child(xhost);
        throw std::runtime_error("xhost could not let the tests' user use " + x_display +
                                 " (status " + std::to_string(status) + ")");
    }
}

picture::Shot picture_in(picture::Shot shot, int width, int height)
{
    // The scene is searched for at exactly this size. Only the image is replaced, so the shot
    // keeps its time whether or not the scene was found.
    const std::optional<picture::Place> place = picture::find_scene(shot.image, width, height);
    shot.image = place ? picture::cropped(shot.image, place->x, place->y, width, height) : Image{};
    return shot;
}

picture::Place await_the_picture(const std::function<picture::Shot()>& shoot_screen,
                                 const std::function<bool(pid_t)>& listed, Child& child, int width,
                                 int height, const std::string& scratch, double timeout_s)
{
    std::optional<picture::Place> shown;
    Image screen;
    bool is_listed = false;
    bool ended = false;
    // Ends early when the program exits, rather than waiting out the timeout for a picture that
    // cannot come. The last screen is kept outside the lambda for the failure's file.
    wait_until(
        [&] {
            screen = shoot_screen().image;
            shown = picture::find_scene(screen, width, height);
            // With no `listed` function the window counts as listed, for desktops that tell no
            // windows.
            is_listed = !listed || listed(child.pid);
            ended = wait_exit(child, 0.0) >= 0;
            return (shown && is_listed) || ended;
        },
        timeout_s);
    // The end of the program is reported first, even if its picture was seen in the same round, as
    // its error output says more than the screen does.
    if (!shown || !is_listed || ended) {
        save_ppm(screen, scratch + "/screen.ppm");
        const std::string after = std::to_string(static_cast<int>(timeout_s)) + " s";
        if (ended)
            throw std::runtime_error("the program ended before its picture showed: " +
                                     read_file(child.err_path));
        if (!shown)
            throw std::runtime_error("no picture of the scene on the screen after " + after);
        throw std::runtime_error("the program's picture showed, but the desktop listed no "
                                 "window of it after " +
                                 after);
    }
    // A new window may still be placed (its decorations, a tiled layout)
    // when it first shows: the place is the one two shots running agree on.
    std::optional<picture::Place> last;
    // The first round compares with the place found above. Places (0, 0), (10, 30), (10, 30)
    // settle on the third. A shot without the picture clears the place, so two new sightings must
    // then agree. If it still moves after 10 s, the last place seen is returned; only a last shot
    // without the picture fails.
    wait_until(
        [&] {
            last = shown;
            shown = picture::find_scene(shoot_screen().image, width, height);
            return shown && last && shown->x == last->x && shown->y == last->y;
        },
        10.0, 0.0);
    if (!shown)
        throw std::runtime_error("the program's picture does not stay on the screen");
    return *shown;
}

// The window returned need not satisfy `wanted`: after the timeout it is the last one listed, for
// the caller's own checks to judge. Needs a desktop whose window function is set, as calling an
// empty one throws.
DesktopWindow window_once(const Desktop& desktop, const DesktopProgram& program,
                          const std::function<bool(const DesktopWindow&)>& wanted)
{
    std::optional<DesktopWindow> shown;
    wait_until(
        [&] {
            shown = desktop.window(program.child.pid);
            return shown && wanted(*shown);
        },
        10.0);
    if (!shown)
        throw std::runtime_error("the program's window is gone");
    return *shown;
}

} // namespace support
