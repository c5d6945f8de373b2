// The page as an installed app: the service worker's copy of the site, run
// with the server gone, replaced whole by a new build, never half of two
// builds, and never another site's files.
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

struct OfflineTest : PageTest {
    // Once the service worker runs the page and has the whole site cached:
    // the names of the site's caches.
    Json offline_copy()
    {
        const bool controlled = support::wait_until(
            [&] {
                return support::evaluate(browser, "navigator.serviceWorker.controller !== null");
            },
            20.0);
        if (!controlled)
            throw std::runtime_error(
                "no service worker took the page over: " +
                support::evaluate(browser, "navigator.serviceWorker.getRegistration().then(r => "
                                           "r ? JSON.stringify([!!r.installing, !!r.waiting, "
                                           "r.active && r.active.state]) : 'none')")
                    .dump());
        return support::evaluate(browser,
                                 "navigator.serviceWorker.ready.then(() => caches.keys())");
    }

    // The server gone and the browser's HTTP cache off: only the service
    // worker can answer the reload.
    void reload_without_server()
    {
        support::kill_child(server.process);
        support::call(browser, "Network.setCacheDisabled", {{"cacheDisabled", true}});
        reload();
    }

    // The page loaded again, as a user comes back to it, and started.
    void reload()
    {
        support::call(browser, "Page.navigate", {{"url", server.url}});
        if (support::take_event(browser, "Page.loadEventFired", 30.0).is_null())
            throw std::runtime_error("the reload did not finish");
        if (!support::wait_until([&] { return page_lines().size() >= 3; },
                                 support::PageStartTimeout))
            throw std::runtime_error("the reloaded page printed no start-up lines");
    }
};

// Installable as an app, and once loaded it starts and runs with its server
// gone.
TEST_F(OfflineTest, IsInstallableAndRunsWithoutTheServerOnceLoaded)
{
    open_on_phone(390, 844, 3);
    const Json caches = offline_copy();
    ASSERT_EQ(caches.size(), 1u) << caches.dump();
    const Json installability = support::call(browser, "Page.getInstallabilityErrors");
    EXPECT_EQ(installability["installabilityErrors"], Json::array()) << installability.dump();
    const Json manifest = support::call(browser, "Page.getAppManifest");
    const Json parsed = Json::parse(manifest["data"].get<std::string>());
    EXPECT_EQ(parsed["name"], "Marvola 2022");
    EXPECT_EQ(parsed["display"], "standalone");

    reload_without_server();
    expect_start_up_lines(page_lines(), "offline");
    const picture::Comparison c =
        picture::compare_with_reference(first_frame().image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c))
        << "the program runs from the cache: " << picture::worst_pixel(c);
    tap_element("startstop");
    support::sleep_seconds(0.2);
    EXPECT_NEAR(speed(), support::TurnSpeed, support::SpeedSlack);
}

// A copy of the site's files, without its service worker, in a folder of
// the test's own.
std::string copy_of_the_site(const std::string& scratch)
{
    std::string site = scratch + "/site";
    mkdir(site.c_str(), 0755);
    for (const char* name :
         {"index.html", "page.js", "MarvolaSol.js", "MarvolaSol.wasm", "trans.vert", "trans.frag",
          "manifest.webmanifest", "icon-192.png", "icon-512.png"})
        std::ofstream(site + "/" + name, std::ios::binary)
            << support::read_file(support::site_dir() + "/" + name);
    return site;
}

// A second build of the site in place: a page that says so, a program
// script that says so, and the service worker the build makes for them.
void make_a_second_build(const std::string& site, const std::string& scratch)
{
    std::string page = support::read_file(site + "/index.html");
    page.insert(page.find("</body>"), "<p id=\"second\">the second build</p>\n");
    std::ofstream(site + "/index.html", std::ios::binary | std::ios::trunc) << page;
    std::ofstream(site + "/MarvolaSol.js", std::ios::binary | std::ios::app)
        << "\nwindow.programBuild = 'second';\n";
    const std::string web = MARVOLA_WEB_DIR;
    const support::ToolRun remake = support::run_tool(
        {MARVOLA_CMAKE, "-DSITE=" + site, "-DTEMPLATE=" + web + "/service_worker.js.in", "-P",
         web + "/service_worker.cmake"},
        scratch);
    ASSERT_EQ(remake.status, 0) << remake.err;
}

// Which build the page and the program script that run came from.
constexpr const char* WhichBuilds =
    "[document.getElementById('second') !== null, window.programBuild === 'second']";

// A new build is served on the next load that reaches the server, and from
// then on also without it; a cache of another build is deleted when this
// build's service worker takes over. The site is never stale for good.
TEST_F(OfflineTest, ASecondBuildReplacesTheCachedSiteOnTheNextLoad)
{
    const std::string site = copy_of_the_site(scratch);
    // First served without its service worker, while a cache of an older
    // build is there.
    start(site, {});
    support::set_viewport(browser, 800, 700);
    load(3);
    support::evaluate(browser, "caches.open('marvola-0123456789abcdef').then(() => 0)");
    std::ofstream(site + "/sw.js", std::ios::binary)
        << support::read_file(support::site_dir() + "/sw.js");
    reload();
    const Json first = offline_copy();
    EXPECT_EQ(first.size(), 1u) << "the older build's cache is gone: " << first.dump();
    EXPECT_NE(first[0], "marvola-0123456789abcdef");

    const std::string first_worker = support::read_file(site + "/sw.js");
    make_a_second_build(site, scratch);
    EXPECT_NE(support::read_file(site + "/sw.js"), first_worker)
        << "the new build's service worker is another";

    reload();
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[true, true]"))
        << "the next load is the new build";
    // Its worker installs its copy whole and takes over from the first. The
    // program is ended first: drawing flat out on the software renderer, on
    // a busy machine it kept Chromium from starting the new worker (in the
    // page's own process) for up to a minute; ended, 3 to 4 s.
    tap(support::EscapeKey);
    Json names;
    support::wait_until(
        [&] {
            names = support::evaluate(browser, "caches.keys()");
            return names.size() == 1 && names[0] != first[0];
        },
        30.0, 0.1);
    const std::string workers =
        support::evaluate(browser, "navigator.serviceWorker.getRegistration().then(r => "
                                   "JSON.stringify([r.installing && r.installing.state, "
                                   "r.waiting && r.waiting.state, r.active && r.active.state]))");
    EXPECT_EQ(names.size(), 1u) << names.dump() << ", workers " << workers;
    EXPECT_NE(names[0], first[0]) << "the first build's copy is replaced; workers " << workers;
    reload_without_server();
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[true, true]"))
        << "and so is what runs without the server";
}

// The second build is deployed, and the one load that would bring it
// fails half-way: the server drops the program script. Offline afterwards
// the page still runs, from one build's files: the cache holds the first
// build whole, and the second's failed install left no cache behind.
TEST_F(OfflineTest, ALoadThatFailsHalfWayLeavesOneWholeBuildOffline)
{
    const std::string site = copy_of_the_site(scratch);
    std::ofstream(site + "/sw.js", std::ios::binary)
        << support::read_file(support::site_dir() + "/sw.js");
    start(site, {});
    support::set_viewport(browser, 800, 700);
    load(3);
    const Json first = offline_copy();
    ASSERT_EQ(first.size(), 1u) << first.dump();

    make_a_second_build(site, scratch);
    std::ofstream(server.refused) << "MarvolaSol.js\n";
    support::call(browser, "Page.navigate", {{"url", server.url}});
    support::take_event(browser, "Page.loadEventFired", 30.0);
    // The second build's worker tries to install, and cannot fetch the
    // program script either.
    support::sleep_seconds(1.0);
    support::wait_until(
        [&] {
            return !support::evaluate(browser, "navigator.serviceWorker.getRegistration()"
                                               ".then(r => !!(r && r.installing))");
        },
        20.0, 0.1);
    std::remove(server.refused.c_str());
    support::poll_events(browser);
    browser.events.clear(); // the dropped script is the test's doing

    reload_without_server();
    expect_start_up_lines(page_lines(), "offline");
    const Json builds = support::evaluate(browser, WhichBuilds);
    EXPECT_EQ(builds[0], builds[1])
        << "the page and the program script of one build: " << builds.dump();
    const picture::Comparison c =
        picture::compare_with_reference(first_frame().image, 0.0, picture::EdgeBand);
    EXPECT_TRUE(picture::matches(c)) << picture::worst_pixel(c);
    const Json caches = support::evaluate(browser, "caches.keys()");
    EXPECT_EQ(caches, first) << "one cache, the first build's";
}

// Another site served from the same address later: its pages and files go
// to it and are never kept, and offline the address serves this site's
// page, not the other's.
TEST_F(OfflineTest, TheWorkerKeepsAndServesOnlyTheSitesOwnFiles)
{
    open_page(support::site_dir());
    const Json names = offline_copy();
    ASSERT_EQ(names.size(), 1u) << names.dump();
    const int port = std::stoi(server.url.substr(server.url.rfind(':') + 1));

    const std::string other = scratch + "/other";
    mkdir(other.c_str(), 0755);
    std::ofstream(other + "/index.html")
        << "<!doctype html><title>Other</title><p>another project</p>\n";
    std::ofstream(other + "/notes.txt") << "another project's notes\n";
    support::kill_child(server.process);
    server = support::start_file_server(other, scratch, port);
    const char* const body = "document.body ? document.body.innerText : ''";
    support::navigate(browser, server.url);
    EXPECT_NE(support::evaluate(browser, body).get<std::string>().find("another project"),
              std::string::npos)
        << "the server's own page, while it answers";
    support::navigate(browser, server.url + "notes.txt");
    EXPECT_NE(support::evaluate(browser, body).get<std::string>().find("notes"), std::string::npos);

    const Json kept = support::evaluate(
        browser, "caches.open(" + names[0].dump() +
                     ").then(c => c.keys()).then(k => k.map(r => new URL(r.url).pathname).sort())");
    EXPECT_EQ(kept, Json::parse(R"(["/", "/MarvolaSol.js", "/MarvolaSol.wasm", "/icon-192.png",
        "/icon-512.png", "/index.html", "/manifest.webmanifest", "/page.js", "/trans.frag",
        "/trans.vert"])"))
        << "only the site's own files are kept";

    support::kill_child(server.process);
    support::call(browser, "Network.setCacheDisabled", {{"cacheDisabled", true}});
    reload();
    expect_start_up_lines(page_lines(), "offline, this site's page");
    EXPECT_EQ(support::evaluate(browser, body).get<std::string>().find("another project"),
              std::string::npos);
    EXPECT_EQ(support::evaluate(browser, "fetch('notes.txt').then(r => r.status, () => 'failed')"),
              "failed")
        << "the other site's file is not served offline";
    support::poll_events(browser);
    browser.events.clear(); // the refused notes.txt is the browser's, not a fault of the page
}

} // namespace
