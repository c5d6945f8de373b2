// Test support: headless Chromium driven over the DevTools protocol on a
// pipe (no port to collide on), and a static file server on 127.0.0.1 with
// a port of its own choosing. Both are children of the test process and end
// with it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image.h"
#include "process.h"

namespace support {

using Json = nlohmann::json;

// The site's own server (web/serve.py: python3's http.server, text
// compressed) over one directory, on a port of its own choosing (or the one
// given). It fails the requests for the paths listed in the file `refused`,
// which the test may write at any time, a line a path (no leading /; * for
// all): "PATH" drops the request (closes with no answer), "silent PATH"
// never answers, "STATUS PATH" answers with that status, "STATUS PATH
// TARGET" redirects to TARGET.
struct FileServer {
    Child process;
    std::string url;     // "http://127.0.0.1:PORT/"
    std::string refused; // in the scratch folder
};
FileServer start_file_server(const std::string& directory, const std::string& scratch,
                             int port = 0);

// One browser with one page, attached through a flat session.
struct Browser {
    Child process;
    int commands = -1; // the browser reads the protocol from its fd 3
    int replies = -1;  // and writes it to its fd 4
    std::string unread;
    int last_id = 0;
    std::string session;
    std::vector<Json> events; // in arrival order, kept until taken
    std::string profile;      // its user data directory
};

// Chromium from $MARVOLA_CHROMIUM, or chromium on PATH. Extra flags come
// after the ones every run needs (headless, WebGL through SwiftShader, no
// background networking, a fresh profile in scratch).
std::string chromium_path();
Browser start_browser(const std::string& scratch, const std::vector<std::string>& extra_flags = {});
void stop_browser(Browser& browser);

// A protocol command to the page's session (or to the browser itself when
// to_page is false); its result, or a runtime_error with the protocol's error.
Json call(Browser& browser, const std::string& method, const Json& params = Json::object(),
          bool to_page = true, double timeout_s = 30.0);
// The first event of this name not yet taken, waiting up to timeout_s; null
// when none came.
Json take_event(Browser& browser, const std::string& method, double timeout_s);
// Reads whatever has arrived without waiting.
void poll_events(Browser& browser);

// The value of a JavaScript expression in the page (promises awaited).
Json evaluate(Browser& browser, const std::string& expression);
// The page's viewport in CSS pixels, at `ratio` device pixels each (one by
// default). Set before loading: a headless window's own viewport is smaller
// than its size.
void set_viewport(Browser& browser, int width, int height, double ratio = 1);
// A phone: its screen in CSS pixels at a device pixel ratio, a mobile
// viewport (the page's viewport meta tag counts), and touch.
void emulate_phone(Browser& browser, int width, int height, double ratio);
// Loads url and waits for its load event.
void navigate(Browser& browser, const std::string& url);
// A PNG of the viewport, or of the clip in CSS pixels when given.
std::string screenshot_png(Browser& browser, const Json& clip = nullptr);

// Real input, through the browser's input pipeline.
struct KeyStroke {
    const char* key;  // "Escape", " "
    const char* code; // "Escape", "Space"
    int key_code;     // Windows virtual key code
};
constexpr KeyStroke SpaceKey{" ", "Space", 32};
constexpr KeyStroke EscapeKey{"Escape", "Escape", 27};
constexpr KeyStroke PageDownKey{"PageDown", "PageDown", 34};
// modifiers: as the protocol counts them (8: Shift).
void key_event(Browser& browser, const KeyStroke& key, bool down, bool auto_repeat = false,
               int modifiers = 0);
void mouse_event(Browser& browser, const char* type, double x, double y,
                 const char* button = "left");

// A finger down and up again at (x, y), CSS pixels; the browser follows it
// with the mouse events it makes up for a tap, as phones do.
void tap(Browser& browser, double x, double y);

std::string base64_decode(const std::string& text);

} // namespace support
