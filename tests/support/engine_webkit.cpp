// Test support: WebKit, as WebKitGTK's MiniBrowser in automation mode, driven
// through WebKitWebDriver over W3C WebDriver, on an Xvfb of its own.
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "engine.h"
#include "net.h"
#include "xvfb.h"

namespace support {

namespace {

// MiniBrowser, where Debian's WebKitGTK puts it.
std::string minibrowser()
{
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                                  "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

struct WebKitSession {
    ScopedXServer x;
    Child driver;
    int port = 0;
    std::string id; // the WebDriver session's
    WebKitSession() = default;
    WebKitSession(const WebKitSession&) = delete;
    WebKitSession& operator=(const WebKitSession&) = delete;
    // Ending the session closes MiniBrowser and its web processes; the
    // driver, and whatever is left in its group, go after it.
    ~WebKitSession()
    {
        if (!id.empty()) {
            try {
                http_request(port, "DELETE", "/session/" + id, "", 10.0);
            } catch (const std::exception&) { // NOLINT(bugprone-empty-catch)
                // The driver is gone already: killed below.
            }
        }
        kill_child(driver);
    }

    // A command of the session: its "value", or a failure with the driver's
    // own message. (Many a command is sent for what it does, its value unread.)
    // NOLINTNEXTLINE(modernize-use-nodiscard)
    Json command(const std::string& method, const std::string& path, const Json& body = nullptr,
                 double timeout_s = 60.0) const
    {
        const HttpReply reply = http_request(port, method, "/session/" + id + path,
                                             body.is_null() ? "" : body.dump(), timeout_s);
        const Json answer = Json::parse(reply.body.empty() ? "{}" : reply.body);
        if (reply.status != 200)
            throw std::runtime_error("WebKitWebDriver " + method + " " + path + ": " +
                                     answer.dump());
        return answer.value("value", Json());
    }
};

void start_session(WebKitSession& session, const std::string& scratch)
{
    // The port is chosen here, free a moment before the driver takes it;
    // one taken meanwhile by another run is tried again with another.
    for (int attempt = 0; attempt < 5 && session.id.empty(); ++attempt) {
        kill_child(session.driver);
        session.port = free_local_port();
        Launch launch{
            {"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(session.port)}};
        use_x_server(launch, session.x.server.display);
        // What the browser writes (its caches, its data) stays in scratch.
        for (const char* dir : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            launch.env.push_back(std::string(dir) + "=" + scratch + "/webkit-home");
        session.driver = spawn(launch, scratch);
        const Json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"webkitgtk:browserOptions",
                 {{"binary", minibrowser()}, {"args", Json::array({"--automation"})}}}}}}}};
        try {
            const HttpReply reply =
                http_request(session.port, "POST", "/session", capabilities.dump(), 60.0);
            const Json answer = Json::parse(reply.body);
            if (reply.status == 200)
                session.id = answer["value"]["sessionId"];
            else if (attempt == 4)
                throw std::runtime_error("WebKitWebDriver made no session: " + answer.dump());
        } catch (const std::runtime_error&) {
            if (attempt == 4)
                throw;
        }
    }
}

} // namespace

EngineDriver start_webkit(const std::string& scratch)
{
    auto session = std::make_shared<WebKitSession>();
    start_session(*session, scratch);
    WebKitSession* s = session.get();
    EngineDriver driver;
    driver.navigate = [s](const std::string& url) { s->command("POST", "/url", {{"url", url}}); };
    driver.evaluate = [s](const std::string& expression) {
        const Json result =
            s->command("POST", "/execute/async",
                       {{"script", "const done = arguments[arguments.length - 1];"
                                   " Promise.resolve().then(() => (" +
                                       expression +
                                       ")).then(v => done({value: v === undefined ? null : v}),"
                                       " e => done({error: String(e)}));"},
                        {"args", Json::array()}});
        if (result.contains("error"))
            throw std::runtime_error("in WebKit: " + expression + ": " +
                                     result["error"].get<std::string>());
        return result["value"];
    };
    driver.screenshot = [s] {
        return base64_decode(s->command("GET", "/screenshot").get<std::string>());
    };
    driver.perform = [s](const Json& sources) {
        s->command("POST", "/actions", {{"actions", sources}});
    };
    driver.resize = [s](int width, int height) {
        s->command("POST", "/window/rect", {{"width", width}, {"height", height}});
    };
    driver.session = std::move(session);
    return driver;
}

std::string webkit_missing()
{
    if (find_on_path("WebKitWebDriver").empty())
        return "WebKitWebDriver is not installed (Debian: webkit2gtk-driver, or "
               "webkitgtk-webdriver)";
    if (minibrowser().empty())
        return "WebKitGTK's MiniBrowser is not installed";
    return "";
}

} // namespace support
