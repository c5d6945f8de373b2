// Test support: the page in the browser engines besides Chromium's, as a
// user's browser runs it: WebKit (Safari's engine, the one of every browser
// on an iPhone or iPad), here WebKitGTK's MiniBrowser driven through
// WebKitWebDriver (W3C WebDriver), and Gecko, Firefox ESR driven through its
// own WebDriver BiDi. Each runs on a private Xvfb with Mesa's llvmpipe
// behind its WebGL, the site served on 127.0.0.1 as support/page.h serves
// it to Chromium; real input through the drivers' actions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser.h"
#include "picture.h"

namespace support {

enum class Engine { WebKit, Gecko };
const char* engine_name(Engine engine); // "webkit", "gecko"
// Why the engine cannot run here (its browser or driver is not installed),
// or "".
std::string engine_missing(Engine engine);
// Why the engine cannot be a phone, as its driver drives it: empty for
// Gecko, which emulates a viewport with a device pixel ratio; WebKit's
// driver only sizes MiniBrowser's window, which its toolbar keeps wider
// than a phone, at the screen's density.
std::string engine_cannot_be_a_phone(Engine engine);

// What a driver does, the same for either engine.
struct EngineDriver {
    std::function<void(const std::string& url)> navigate;
    // The value of an expression (a promise's, once it settles), as JSON.
    std::function<Json(const std::string& expression)> evaluate;
    // A PNG of the viewport, at the page's density.
    std::function<std::string()> screenshot;
    // W3C input sources with their actions, performed in order.
    std::function<void(const Json& sources)> perform;
    // The viewport's size in CSS pixels and its density, where the engine can
    // emulate one (Gecko); empty where it cannot (WebKit: the window's size
    // only, through resize).
    std::function<void(int width, int height, double ratio)> emulate;
    std::function<void(int width, int height)> resize;
    std::shared_ptr<void> session; // the browser, its driver, its X server
};

// The engine's browser on a display of its own, its profile in scratch.
EngineDriver start_engine(Engine engine, const std::string& scratch);
// Each engine's own (engine_webkit.cpp, engine_gecko.cpp).
EngineDriver start_webkit(const std::string& scratch);
EngineDriver start_gecko(const std::string& scratch);
std::string webkit_missing();
std::string gecko_missing();

struct EnginePage {
    Engine engine;
    std::string scratch;
    FileServer server;
    EngineDriver driver;
    double canvas_x = 0, canvas_y = 0, canvas_width = 640, canvas_height = 480;
};

// Serves site, starts the engine, sizes its viewport and loads the page (at
// `path` below the server's root), until the program has printed its lines.
EnginePage open_in_engine(Engine engine, const std::string& scratch, const std::string& site,
                          int width = 800, int height = 700);
void load_in_engine(EnginePage& page, const std::string& path = "", size_t lines = 3);
// Ends the browser, its driver and its display, then the server.
void close_engine_page(EnginePage& page);

std::vector<std::string> engine_lines(EnginePage& page);
std::string engine_status(EnginePage& page);
int engine_exit_status(EnginePage& page, double timeout_s);

enum class PageKey { Space, Escape };
void engine_key(EnginePage& page, PageKey key, bool press);
// A press and release of the mouse's left button, or a tap of a finger, at
// a point of the viewport in CSS pixels.
void engine_click(EnginePage& page, double x, double y);
void engine_tap(EnginePage& page, double x, double y);
// The middle of the element with this id, in CSS pixels.
std::vector<double> engine_element_centre(EnginePage& page, const std::string& id);

// The canvas from a picture of the viewport (WebKit's picture of the canvas
// element alone can be half drawn), at the page's density, dated by the
// page's frames (see FrameClock); and as 640 x 480, scaled from a dense
// screen's.
picture::Shot engine_shoot_canvas_dense(EnginePage& page);
picture::Shot engine_shoot_canvas(EnginePage& page);
// Waits for a frame of the scene on the canvas.
picture::Shot engine_first_frame(EnginePage& page);

} // namespace support
