// Test support: headless Chromium over the DevTools protocol, and a static
// file server.
#include "browser.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <stdexcept>
#include <unistd.h>

namespace support {

namespace {

// A browser that died has closed its end of the pipe: the write fails with
// EPIPE and raises SIGPIPE, which would end the test process before it could
// say why. The signal is held back for the write and dropped if raised, and
// the test fails with a message instead.
void write_all(int fd, const std::string& bytes)
{
    // Blocking is per thread, and the SIGPIPE of a failed write goes to the thread that wrote, so
    // other threads keep their own handling. The old mask is saved so that the caller's state
    // comes back exactly, also where SIGPIPE was blocked already.
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    size_t done = 0;
    int error = 0;
    // A pipe may take only part of a long message, so each round goes on from what is done. An
    // interrupted write (EINTR) is tried again; another error ends the loop and is reported below.
    while (done < bytes.size() && error == 0) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else if (wrote < 0 && errno != EINTR)
            error = errno;
    }
    if (error == EPIPE) {
        // A zero timeout takes the pending signal without waiting. It must happen while SIGPIPE is
        // still blocked: restoring the mask first would deliver it.
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    // The mask is restored before the throw, so a failure does not leave the signal blocked in the
    // test's thread.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0)
        throw std::runtime_error(std::string("the browser stopped reading the protocol (") +
                                 std::strerror(error) + "; it ended?)");
}

// The next whole message (they end with a NUL), waiting up to timeout_s;
// empty when none came in time.
std::string next_message(Browser& browser, double timeout_s)
{
    // One deadline covers the whole wait: a message that arrives in several pieces does not get
    // the full timeout for each piece.
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        // The buffer is searched before the pipe, because one read can bring several messages.
        // With "A\0B\0C" unread, this call returns A and the next returns B without reading; C
        // stays until its NUL arrives.
        const size_t end = browser.unread.find('\0');
        if (end != std::string::npos) {
            std::string message = browser.unread.substr(0, end);
            browser.unread.erase(0, end + 1);
            return message;
        }
        const double left = deadline - now_seconds();
        if (left < 0)
            return "";
        pollfd pfd{browser.replies, POLLIN, 0};
        // The milliseconds are truncated and one is added, so 0.4 ms left polls for 1 ms instead
        // of spinning at 0. A timeout or an interrupted poll goes round again, where the deadline
        // decides.
        if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char buffer[65536];
        const ssize_t got = read(browser.replies, buffer, sizeof buffer);
        // A closed pipe also makes poll return, and read then gives 0. Throwing here reports a
        // dead browser at once instead of after the timeout.
        if (got <= 0)
            throw std::runtime_error("the browser closed the protocol pipe (it ended?)");
        browser.unread.append(buffer, static_cast<size_t>(got));
    }
}

// The folder in TMPDIR that holds the browser's lock socket, which its
// profile links to: a browser that was killed could not remove it.
void remove_lock_folder(const std::string& profile)
{
    // readlink writes no closing NUL; the string below is built from the returned length.
    char target[4096];
    const ssize_t length =
        readlink((profile + "/SingletonSocket").c_str(), target, sizeof target - 1);
    // No link means there is no folder to find, for example when the browser never got as far as
    // making one.
    if (length <= 0)
        return;
    const std::string socket(target, static_cast<size_t>(length));
    // A link to /tmp/org.chromium.Chromium.Ab12/SingletonSocket gives the folder
    // /tmp/org.chromium.Chromium.Ab12. As the folder is removed with all it holds, the name is
    // checked first, and a link to anywhere else is left alone.
    const std::string folder = socket.substr(0, socket.rfind('/'));
    if (folder.find("/org.chromium.Chromium.") != std::string::npos)
        remove_tree(folder);
}

} // namespace

FileServer start_file_server(const std::string& directory, const std::string& scratch, int port)
{
    const std::string refused = scratch + "/refused-files";
    const std::string script = std::string(MARVOLA_SOURCE_DIR) + "/tests/support/file_server.py";
    // Python's -u turns off output buffering; otherwise the line with the port could sit in the
    // server's buffer while read_lines waits for it.
    Launch launch{{"python3", "-u", script, directory, std::to_string(port), refused}};
    launch.stdout_to_pipe = true;
    FileServer server{spawn(launch, scratch), "", refused};
    // "Serving HTTP on 127.0.0.1 port 41235"
    const std::string line = read_lines(server.process.out_pipe, 1, 20.0);
    std::smatch chosen;
    if (!std::regex_search(line, chosen, std::regex(" port ([0-9]+)"))) {
        // The caller never receives a server when this throws, so the process has to be ended
        // here.
        kill_child(server.process);
        throw std::runtime_error("the file server did not start: " + line +
                                 read_file(server.process.err_path));
    }
    // The port comes from the server's own line, not from the argument, so the address names the
    // port it really listens on.
    server.url = "http://127.0.0.1:" + chosen[1].str() + "/";
    return server;
}

std::string chromium_path()
{
    // The variable wins over PATH, and an empty one counts as not set. Its value is returned
    // without checking that such a program exists.
    if (const char* chosen = std::getenv("MARVOLA_CHROMIUM"); chosen != nullptr && *chosen != '\0')
        return chosen;
    for (const char* name : {"chromium", "chromium-browser"})
        if (std::string found = find_on_path(name); !found.empty())
            return found;
    throw std::runtime_error("no chromium on PATH (Debian: apt-get install chromium), and "
                             "MARVOLA_CHROMIUM is not set");
}

Browser start_browser(const std::string& scratch, const std::vector<std::string>& extra_flags)
{
    // Each pipe has its read end at 0 and its write end at 1. With O_CLOEXEC, processes started
    // later do not inherit the test's ends; a stray copy of one would keep a pipe open after its
    // owner had closed it.
    int to_browser[2];
    int from_browser[2];
    if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    Launch launch{{chromium_path(), "--headless", "--remote-debugging-pipe",
                   "--user-data-dir=" + scratch + "/profile",
                   // WebGL 2 on the CPU: without a GPU, only SwiftShader gives one.
                   "--disable-gpu", "--enable-unsafe-swiftshader",
                   // Nothing but the page's own requests leaves the browser.
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--disable-quic",
                   "--disable-default-apps", "--no-default-browser-check", "--mute-audio"}};
    // Chromium's sandbox refuses to start as root; users are not root.
    if (geteuid() == 0)
        launch.argv.emplace_back("--no-sandbox");
    launch.argv.insert(launch.argv.end(), extra_flags.begin(), extra_flags.end());
    launch.argv.emplace_back("about:blank");
    // The order matters: Chromium reads commands from descriptor 3 and writes its answers to 4, so
    // the read end comes first.
    launch.extra_fds = {to_browser[0], from_browser[1]};
    // Headless needs no display; handed one that does not answer (a stale
    // DISPLAY in the caller's environment), its GPU process gives up WebGL.
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    // Its lock socket lives in a folder it makes in TMPDIR, and a socket's
    // path is short: one level deeper than the test's own TMPDIR can be too
    // long. That folder goes when the browser stops (stop_browser).
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0')
        launch.env.push_back(std::string("TMPDIR=") + tmpdir);
    else
        launch.unset.emplace_back("TMPDIR");
    Browser browser;
    browser.profile = scratch + "/profile";
    browser.process = spawn(launch, scratch);
    // The test must give up its copies of the browser's ends. With them open, a dead browser would
    // cause neither end of file in next_message nor EPIPE in write_all, and calls would only time
    // out.
    close(to_browser[0]);
    close(from_browser[1]);
    browser.commands = to_browser[1];
    browser.replies = from_browser[0];

    // These two calls go to the browser itself, since there is no session until the page is
    // attached. The flatten option lets page messages share this pipe, told apart by the sessionId
    // that call adds.
    const Json target = call(browser, "Target.createTarget", {{"url", "about:blank"}}, false);
    const Json attached = call(browser, "Target.attachToTarget",
                               {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    browser.session = attached["sessionId"];
    // A domain sends its events only once enabled; navigate relies on Page for the load event.
    call(browser, "Page.enable");
    call(browser, "Runtime.enable");
    call(browser, "Network.enable");
    return browser;
}

void stop_browser(Browser& browser)
{
    // Asked to close, it removes what it put in TMPDIR; killed, it cannot.
    if (browser.commands >= 0 && browser.process.pid > 0) {
        try {
            call(browser, "Browser.close", Json::object(), false, 5.0);
        } catch (const std::runtime_error&) { // NOLINT(bugprone-empty-catch)
            // Already gone, or not answering: killed below.
        }
        // The wait is bounded, so a browser that hangs while closing is still killed below.
        wait_exit(browser.process, 5.0);
    }
    if (browser.commands >= 0) {
        close(browser.commands);
        // The -1 marks the descriptor as closed, so stopping again neither closes a reused number
        // nor sends another Browser.close.
        browser.commands = -1;
    }
    if (browser.replies >= 0) {
        close(browser.replies);
        browser.replies = -1;
    }
    kill_child(browser.process);
    // This comes after the process has ended, so that the folder is no longer in use. It reads a
    // link in the profile, so the profile must not be deleted before.
    remove_lock_folder(browser.profile);
}

Json call(Browser& browser, const std::string& method, const Json& params, bool to_page,
          double timeout_s)
{
    // Ids rise by one per call and are not reused within a browser, which is what lets an answer
    // be matched to its question.
    const int id = ++browser.last_id;
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (to_page)
        message["sessionId"] = browser.session;
    // The NUL is added as a character; as the string literal "\0" it would add nothing, and the
    // browser would wait for the message's end.
    write_all(browser.commands, message.dump() + '\0');
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        const std::string text = next_message(browser, deadline - now_seconds());
        if (text.empty())
            throw std::runtime_error(method + ": no answer from the browser in " +
                                     std::to_string(timeout_s) + " s");
        Json reply = Json::parse(text);
        if (!reply.contains("id")) {
            // Events can arrive ahead of the answer. They are kept in order for take_event rather
            // than lost.
            browser.events.push_back(std::move(reply));
            continue;
        }
        // This is the late answer to a call that gave up: if call 7 timed out, call 8 may read 7's
        // answer first and must not take it for its own.
        if (reply["id"] != id)
            continue;
        if (reply.contains("error"))
            throw std::runtime_error(method + ": " + reply["error"].dump());
        return reply["result"];
    }
}

void poll_events(Browser& browser)
{
    for (std::string text = next_message(browser, 0); !text.empty();
         text = next_message(browser, 0)) {
        Json event = Json::parse(text);
        // An answer seen here belongs to a call that has already given up, so it is dropped.
        if (!event.contains("id"))
            browser.events.push_back(std::move(event));
    }
}

Json take_event(Browser& browser, const std::string& method, double timeout_s)
{
    const double deadline = now_seconds() + timeout_s;
    for (;;) {
        // Events already collected count too, the oldest match first; those of other methods stay
        // for later calls.
        const auto it = std::find_if(browser.events.begin(), browser.events.end(),
                                     [&](const Json& event) { return event["method"] == method; });
        if (it != browser.events.end()) {
            Json event = std::move(*it);
            browser.events.erase(it);
            return event;
        }
        const double left = deadline - now_seconds();
        // This becomes a JSON null, which callers test with is_null; running out of time is not an
        // exception here.
        if (left < 0)
            return nullptr;
        const std::string text = next_message(browser, left);
        if (!text.empty()) {
            Json event = Json::parse(text);
            if (!event.contains("id"))
                browser.events.push_back(std::move(event));
        }
    }
}

Json evaluate(Browser& browser, const std::string& expression)
{
    // returnByValue brings the value itself as JSON instead of a handle to an object in the page.
    // awaitPromise waits for a promise to settle, and a rejected one shows up as exceptionDetails.
    const Json result =
        call(browser, "Runtime.evaluate",
             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("in the page, " + expression + ": " +
                                 result["exceptionDetails"].dump());
    // An undefined result carries no "value" and comes back as null.
    return result["result"].value("value", Json());
}

void set_viewport(Browser& browser, int width, int height, double ratio)
{
    // Width and height are CSS pixels: 400 x 300 at a ratio of 2 is drawn with 800 x 600 device
    // pixels.
    call(browser, "Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", ratio}, {"mobile", false}});
}

void emulate_phone(Browser& browser, int width, int height, double ratio)
{
    // 390 x 844 is portrait at angle 0, 844 x 390 landscape at 90; a square counts as landscape.
    const bool portrait = height > width;
    call(browser, "Emulation.setDeviceMetricsOverride",
         {{"width", width},
          {"height", height},
          {"deviceScaleFactor", ratio},
          {"mobile", true},
          {"screenOrientation",
           {{"type", portrait ? "portraitPrimary" : "landscapePrimary"},
            {"angle", portrait ? 0 : 90}}}});
    call(browser, "Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}});
}

void navigate(Browser& browser, const std::string& url)
{
    const Json started = call(browser, "Page.navigate", {{"url", url}});
    // A failed navigation is still a successful protocol answer, with the reason in errorText, so
    // call does not throw for it.
    if (started.contains("errorText"))
        throw std::runtime_error("navigation to " + url + ": " + started["errorText"].dump());
    // The load event may have come in while call waited for its answer; take_event finds it among
    // the kept ones.
    if (take_event(browser, "Page.loadEventFired", 30.0).is_null())
        throw std::runtime_error(url + " did not finish loading in 30 s");
}

std::string screenshot_png(Browser& browser, const Json& clip)
{
    Json params = {{"format", "png"}};
    if (!clip.is_null())
        params["clip"] = clip;
    return base64_decode(call(browser, "Page.captureScreenshot", params)["data"]);
}

void key_event(Browser& browser, const KeyStroke& key, bool down, bool auto_repeat, int modifiers)
{
    Json params = {{"type", down ? "keyDown" : "keyUp"},
                   {"key", key.key},
                   {"code", key.code},
                   {"windowsVirtualKeyCode", key.key_code},
                   {"nativeVirtualKeyCode", key.key_code},
                   {"autoRepeat", auto_repeat},
                   {"modifiers", modifiers}};
    // A key that types a character says so, as a keyboard would (Enter
    // types a carriage return).
    if (down && std::strlen(key.key) == 1)
        params["text"] = key.key;
    // Enter's key is a name of five letters, so the one-character test above passes it by.
    // Releases carry no text, or the character would be given twice.
    if (down && std::strcmp(key.key, "Enter") == 0)
        params["text"] = "\r";
    call(browser, "Input.dispatchKeyEvent", params);
}

void mouse_event(Browser& browser, const char* type, double x, double y, const char* button)
{
    // "buttons" is the mask of buttons held once the event has happened: 1, the left one, after a
    // press, and 0 for a release or a move.
    call(browser, "Input.dispatchMouseEvent",
         {{"type", type},
          {"x", x},
          {"y", y},
          {"button", button},
          {"buttons", std::strcmp(type, "mousePressed") == 0 ? 1 : 0},
          {"clickCount", 1}});
}

void tap(Browser& browser, double x, double y)
{
    call(browser, "Input.dispatchTouchEvent",
         {{"type", "touchStart"}, {"touchPoints", Json::array({{{"x", x}, {"y", y}}})}});
    // The list holds the fingers still down, so it is empty at the end of the touch. Json::array()
    // makes it [], where {} would be null.
    call(browser, "Input.dispatchTouchEvent",
         {{"type", "touchEnd"}, {"touchPoints", Json::array()}});
}

std::string base64_decode(const std::string& text)
{
    std::string bytes;
    // Four characters carry three bytes, so this is enough room; padding only makes the result
    // shorter.
    bytes.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        if (value < 0)
            continue; // padding and line breaks
        // Six bits enter per character and a byte leaves once eight are there. "TWFu" is 19, 22,
        // 5, 46: after W, 12 bits hold 1238, and shifted right by 4 that is 77, "M"; the 4 bits
        // left start the next byte. Older bits fall off the top of the unsigned buffer, which is
        // harmless as at most 12 are in use.
        buffer = buffer << 6 | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Bits short of a byte are dropped: "TQ==" gives "M" and leaves 4 bits of filling.
    return bytes;
}

} // namespace support
