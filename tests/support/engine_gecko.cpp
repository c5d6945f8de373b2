// Test support: Gecko, as Firefox ESR with a profile of the test's own,
// driven through WebDriver BiDi, which Firefox serves itself (Debian has no
// geckodriver), on an Xvfb of its own.
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>

#include "engine.h"
#include "net.h"
#include "xvfb.h"

namespace support {

namespace {

// A profile for a browser that is driven, not used: no first-run pages, no
// updates, no reports, nothing fetched but what the page asks for.
const char* const Preferences = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.startup.page", 0);
user_pref("webgl.force-enabled", true);
)";

// One running Firefox with its display and its BiDi connection. It cannot be copied, because its
// destructor ends the browser. The display is declared first and so destroyed last, after the
// destructor's body has dealt with Firefox.
struct GeckoSession {
    ScopedXServer x;
    Child firefox;
    WebSocket socket;
    std::string context; // the top-level browsing context
    // Raised before each send, so the first command has id 1 and no id is used twice on a
    // connection.
    int last_id = 0;
    GeckoSession() = default;
    GeckoSession(const GeckoSession&) = delete;
    GeckoSession& operator=(const GeckoSession&) = delete;
    // Asks Firefox to close, then waits for it to exit, and kills it only if it has not. With both
    // waits used up that takes about 20 seconds. A session that never connected skips the request.
    ~GeckoSession()
    {
        if (socket.fd >= 0) {
            // An exception leaving a destructor would end the whole test process, so it is caught
            // here.
            try {
                command("browser.close", Json::object(), 10.0);
            } catch (const std::exception&) { // NOLINT(bugprone-empty-catch)
                // Gone already, or not answering: killed below.
            }
            websocket_close(socket);
        }
        if (wait_exit(firefox, 10.0) < 0)
            kill_child(firefox);
    }

    // A command and its result; events meanwhile are passed over.
    Json command(const std::string& method, const Json& params, double timeout_s = 60.0)
    {
        const int id = ++last_id;
        websocket_send(socket, Json{{"id", id}, {"method", method}, {"params", params}}.dump());
        // One deadline covers the whole exchange: if an event arrives after 20 of 60 seconds, the
        // next receive gets the remaining 40.
        const double deadline = now_seconds() + timeout_s;
        for (;;) {
            const Json message = Json::parse(websocket_receive(socket, deadline - now_seconds()));
            // Events carry no id and read as -1, which no command uses. A late reply to an earlier
            // command that timed out is skipped here too.
            if (message.value("id", -1) != id)
                continue;
            if (message.value("type", "") == "error")
                throw std::runtime_error("Firefox " + method + ": " + message.dump());
            return message["result"];
        }
    }
};

// The port Firefox says it listens on ("WebDriver BiDi listening on
// ws://127.0.0.1:PORT"), once it has.
int listening_port(const Child& firefox)
{
    const std::regex listening(R"(WebDriver BiDi listening on ws://127\.0\.0\.1:([0-9]+))");
    // The match holds iterators into said, so both live outside the lambda, and said must stay
    // unchanged until the port is read from the match.
    std::smatch found;
    std::string said;
    const bool up = wait_until(
        [&] {
            said = read_file(firefox.err_path);
            return std::regex_search(said, found, listening);
        },
        60.0, 0.05);
    if (!up)
        throw std::runtime_error("Firefox served no WebDriver BiDi: " + said.substr(0, 2000));
    return std::stoi(found[1].str());
}

} // namespace

// The order matters: preferences are written before Firefox starts, since it reads user.js at
// startup; the port is known only once it has announced it; and session.new precedes the other
// commands. If a step throws, the session's destructor cleans up what was started.
EngineDriver start_gecko(const std::string& scratch)
{
    auto session = std::make_shared<GeckoSession>();
    const std::string profile = scratch + "/firefox-profile";
    mkdir(profile.c_str(), 0700);
    std::ofstream(profile + "/user.js") << Preferences;
    // Port 0 lets Firefox choose a free port, which listening_port then finds. The last flags keep
    // it from handing over to a Firefox already running.
    Launch launch{{"firefox-esr", "--remote-debugging-port=0", "--profile", profile, "--no-remote",
                   "--new-instance", "about:blank"}};
    use_x_server(launch, session->x.server.display);
    launch.env.push_back("HOME=" + scratch + "/firefox-home");
    launch.env.emplace_back("MOZ_CRASHREPORTER_DISABLE=1");
    session->firefox = spawn(launch, scratch);
    session->socket = websocket_connect(listening_port(session->firefox), "/session", 30.0);
    session->command("session.new", {{"capabilities", Json::object()}});
    const Json tree = session->command("browsingContext.getTree", Json::object());
    // The first top-level context is the tab opened on about:blank; every later command for the
    // page names it.
    session->context = tree["contexts"][0]["context"];

    // The lambdas hold a plain pointer, valid only while driver.session keeps the session alive. A
    // function copied out of the driver must not outlive it.
    GeckoSession* s = session.get();
    EngineDriver driver;
    driver.navigate = [s](const std::string& url) {
        // With wait set to complete, the reply comes only after the page has loaded.
        s->command("browsingContext.navigate",
                   {{"context", s->context}, {"url", url}, {"wait", "complete"}});
    };
    driver.evaluate = [s](const std::string& expression) {
        const Json result = s->command(
            "script.evaluate",
            {{"expression", "(async () => JSON.stringify(await (" + expression + ")) ?? 'null')()"},
             {"target", {{"context", s->context}}},
             {"awaitPromise", true},
             {"resultOwnership", "none"}});
        // An exception in the script is not a protocol error: the command itself succeeds, with a
        // result of another type, so command() does not throw for it.
        if (result.value("type", "") != "success")
            throw std::runtime_error("in Firefox: " + expression + ": " + result.dump());
        return Json::parse(result["result"]["value"].get<std::string>());
    };
    driver.screenshot = [s] {
        const Json shot = s->command("browsingContext.captureScreenshot",
                                     {{"context", s->context}, {"origin", "viewport"}});
        return base64_decode(shot["data"].get<std::string>());
    };
    driver.perform = [s](const Json& sources) {
        s->command("input.performActions", {{"context", s->context}, {"actions", sources}});
    };
    driver.resize = [s](int width, int height) {
        // No devicePixelRatio is sent here; emulate is the call that sets the density.
        s->command("browsingContext.setViewport",
                   {{"context", s->context}, {"viewport", {{"width", width}, {"height", height}}}});
    };
    driver.emulate = [s](int width, int height, double ratio) {
        s->command("browsingContext.setViewport",
                   {{"context", s->context},
                    {"viewport", {{"width", width}, {"height", height}}},
                    {"devicePixelRatio", ratio}});
    };
    // Moved last, so the driver becomes the session's only owner and dropping it ends Firefox.
    driver.session = std::move(session);
    return driver;
}

std::string gecko_missing()
{
    // Looks for the same program name that start_gecko launches.
    if (find_on_path("firefox-esr").empty())
        return "Firefox ESR is not installed (Debian: firefox-esr)";
    return "";
}

} // namespace support
