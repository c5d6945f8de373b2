// The page as an installed app: the service worker's copy of the site, run
// with the server gone, replaced whole by a new build, never half of two
// builds, never another site's files, and never a file of another build;
// kept apart from another copy of the site on the same origin, filled again
// when it is gone, and never replaced by a server's error page.
#include "browser/page_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace page_tests;

// The names of the copies of sites the origin keeps (the worker names them
// "marvola SCOPE VERSION"): every cache but the worker's note of where each
// page's files came from.
constexpr const char* Copies =
    "caches.keys().then(k => k.filter(n => !n.startsWith('marvola-pages ')).sort())";

std::string copy_of_the_site(const std::string& scratch, const std::string& folder = "site");
void with_service_worker(const std::string& site);

struct OfflineTest : PageTest {
    // Once the service worker runs the page and has the whole site cached:
    // the names of the origin's copies.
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
        support::evaluate(browser, "navigator.serviceWorker.ready.then(() => 0)");
        Json names;
        support::wait_until(
            [&] {
                names = support::evaluate(browser, Copies);
                return !names.empty();
            },
            20.0, 0.1);
        return names;
    }

    // The server gone and the browser's HTTP cache off: only the service
    // worker can answer the reload.
    void reload_without_server(const std::string& path = "")
    {
        support::kill_child(server.process);
        support::call(browser, "Network.setCacheDisabled", {{"cacheDisabled", true}});
        reload(path);
    }

    // Asks the page's registration for its build's worker and waits until
    // a new one, if the server has one, has taken over or failed to install:
    // "activated", "redundant", or "none" for no new worker.
    std::string settle_the_update()
    {
        return support::evaluate(
            browser,
            "navigator.serviceWorker.getRegistration().then(r => r.update().then(() => r))"
            ".then(r => new Promise(done => { const w = r.installing || r.waiting;"
            " if (!w) return done('none');"
            " const settled = () => w.state === 'activated' || w.state === 'redundant';"
            " if (settled()) return done(w.state);"
            " w.addEventListener('statechange', () => { if (settled()) done(w.state); }); }))");
    }

    // The origin's copies once there is one other than `first`'s (a new
    // build's worker has taken over), or as they are after 30 s.
    Json copies_once_replaced(const Json& first)
    {
        Json names;
        support::wait_until(
            [&] {
                names = support::evaluate(browser, Copies);
                return names.size() == 1 && names[0] != first[0];
            },
            30.0, 0.1);
        return names;
    }

    // Waits until the registration's new worker, if any, has installed or
    // failed to.
    void wait_for_the_install()
    {
        support::sleep_seconds(1.0);
        support::wait_until(
            [&] {
                return !support::evaluate(browser, "navigator.serviceWorker.getRegistration()"
                                                   ".then(r => !!(r && r.installing))");
            },
            20.0, 0.1);
    }

    // The program running, from whichever copy: its lines and its first
    // frame, the reference picture.
    void expect_the_program(const char* where)
    {
        expect_start_up_lines(page_lines(), where);
        const picture::Comparison c =
            picture::compare_with_reference(first_frame().image, 0.0, picture::EdgeBand);
        EXPECT_TRUE(picture::matches(c)) << where << ": " << picture::worst_pixel(c);
    }

    // The page (at `path` below the server's root) loaded again, as a user
    // comes back to it, and started.
    void reload(const std::string& path = "")
    {
        support::call(browser, "Page.navigate", {{"url", server.url + path}});
        if (support::take_event(browser, "Page.loadEventFired", 30.0).is_null())
            throw std::runtime_error("the reload did not finish");
        if (!support::wait_until([&] { return page_lines().size() >= 3; },
                                 support::PageStartTimeout))
            throw std::runtime_error("the reloaded page printed no start-up lines");
    }

    // A copy of the site of the test's own, with its worker, open in the
    // browser once its offline copy is made: the site's folder; `copies`
    // the origin's copies then.
    std::string open_a_site_of_its_own()
    {
        std::string site = copy_of_the_site(scratch);
        with_service_worker(site);
        open_page(site);
        copies = offline_copy();
        if (copies.size() != 1)
            throw std::runtime_error("not one copy of the site: " + copies.dump());
        return site;
    }
    Json copies;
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
    EXPECT_NEAR(speed(Motion::CounterClockwise), support::TurnSpeed, support::SpeedSlack);
}

// The site's own files: every file of the built site but its service worker.
std::vector<std::string> site_files()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(support::site_dir().c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && std::string(entry->d_name) != "sw.js")
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of the site's files, without its service worker, in a folder of
// the test's own (`folder` below the scratch folder).
std::string copy_of_the_site(const std::string& scratch, const std::string& folder)
{
    std::string site = scratch + "/" + folder;
    mkdir(site.c_str(), 0755);
    for (const std::string& name : site_files())
        std::ofstream(site + "/" + name, std::ios::binary)
            << support::read_file(support::site_dir() + "/" + name);
    return site;
}

void with_service_worker(const std::string& site)
{
    std::ofstream(site + "/sw.js", std::ios::binary)
        << support::read_file(support::site_dir() + "/sw.js");
}

// A second build of the site in place: a page that says so, a program
// script and a fragment shader that say so, and the service worker the
// build makes for them.
void make_a_second_build(const std::string& site, const std::string& scratch)
{
    std::string page = support::read_file(site + "/index.html");
    page.insert(page.find("</body>"), "<p id=\"second\">the second build</p>\n");
    std::ofstream(site + "/index.html", std::ios::binary | std::ios::trunc) << page;
    std::ofstream(site + "/MarvolaSol.js", std::ios::binary | std::ios::app)
        << "\nwindow.programBuild = 'second';\n";
    std::ofstream(site + "/trans.frag", std::ios::binary | std::ios::app)
        << "// the second build\n";
    const std::string web = MARVOLA_WEB_DIR;
    const support::ToolRun remake = support::run_tool(
        {MARVOLA_CMAKE, "-DSITE=" + site, "-DTEMPLATE=" + web + "/service_worker.js.in", "-P",
         web + "/service_worker.cmake"},
        scratch);
    ASSERT_EQ(remake.status, 0) << remake.err;
}

// A build that changes only the service worker (its text, by a comment):
// the site's other files as they are.
void make_a_build_of_another_worker(const std::string& site, const std::string& scratch)
{
    const std::string web = MARVOLA_WEB_DIR;
    const std::string worker = scratch + "/service_worker.js.in";
    std::ofstream(worker, std::ios::binary)
        << support::read_file(web + "/service_worker.js.in") << "// another worker\n";
    const support::ToolRun remake =
        support::run_tool({MARVOLA_CMAKE, "-DSITE=" + site, "-DTEMPLATE=" + worker, "-P",
                           web + "/service_worker.cmake"},
                          scratch);
    ASSERT_EQ(remake.status, 0) << remake.err;
}

// The offline copy's record of where each page's files came from: how many
// pages it holds.
constexpr const char* PageRecords =
    "caches.keys().then(k => k.find(n => n.startsWith('marvola-pages ')))"
    ".then(n => n ? caches.open(n).then(c => c.keys()).then(k => k.length) : 0)";

// Which build the page and the program script that run came from.
constexpr const char* WhichBuilds =
    "[document.getElementById('second') !== null, window.programBuild === 'second']";
// Which build the fragment shader the page gets is.
constexpr const char* WhichShader =
    "fetch('trans.frag').then(r => r.text()).then(t => t.includes('the second build'))";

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
    const std::string older = "marvola " + server.url + " 0123456789abcdef";
    support::evaluate(browser, "caches.open('" + older + "').then(() => 0)");
    with_service_worker(site);
    reload();
    const Json first = offline_copy();
    EXPECT_EQ(first.size(), 1u) << "the older build's cache is gone: " << first.dump();
    EXPECT_NE(first[0], older);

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
    // page's own process) for long.
    tap(support::EscapeKey);
    const Json names = copies_once_replaced(first);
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
    with_service_worker(site);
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
    wait_for_the_install();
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
    const Json caches = support::evaluate(browser, Copies);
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

    // (Every file but the worker's mark that the copy is whole.)
    const Json kept = support::evaluate(
        browser, "caches.open(" + names[0].dump() +
                     ").then(c => c.keys()).then(k => k.filter(r => new URL(r.url).search !== "
                     "'?whole').map(r => new URL(r.url).pathname).sort())");
    Json own = Json::array({"/"});
    const std::vector<std::string> files = site_files();
    std::transform(files.begin(), files.end(), std::back_inserter(own),
                   [](const std::string& name) { return "/" + name; });
    EXPECT_EQ(kept, own) << "only the site's own files are kept";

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

// Two copies of the site on one origin, under /a/ and /b/ (the second a
// newer build): each keeps a copy of its own, and the newer one's worker,
// taking over at /b/, leaves /a/'s copy alone. Offline, each runs its own.
TEST_F(OfflineTest, TwoCopiesOfTheSiteOnOneOriginKeepACopyEach)
{
    const std::string sites = scratch + "/sites";
    mkdir(sites.c_str(), 0755);
    std::ofstream(sites + "/index.html") << "<!doctype html><title>Two copies</title>\n";
    with_service_worker(copy_of_the_site(scratch, "sites/a"));
    const std::string b = copy_of_the_site(scratch, "sites/b");
    make_a_second_build(b, scratch);
    start(sites, {});
    support::set_viewport(browser, 800, 700);
    load(3, "a/");
    const Json a = offline_copy();
    ASSERT_EQ(a.size(), 1u) << a.dump();
    load(3, "b/");
    support::evaluate(browser, "navigator.serviceWorker.ready.then(r => new Promise(done => {"
                               " const w = r.active; if (w.state === 'activated') return done(0);"
                               " w.addEventListener('statechange', () => done(0)); }))");
    const Json both = support::evaluate(browser, Copies);
    ASSERT_EQ(both.size(), 2u) << "a copy each, once /b/'s worker is active: " << both.dump();
    EXPECT_NE(std::find(both.begin(), both.end(), a[0]), both.end()) << "/a/'s is kept";

    reload_without_server("a/");
    expect_the_program("offline, /a/");
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[false, false]"));
    reload("b/");
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[true, true]"));
}

// A copy that is gone (site data cleared, storage evicted) is filled again
// at the next load that reaches the server, and serves the next one
// without it.
TEST_F(OfflineTest, ACopyThatIsGoneIsFilledAgainAtTheNextOnlineLoad)
{
    open_page(support::site_dir());
    const Json first = offline_copy();
    ASSERT_EQ(first.size(), 1u) << first.dump();
    support::evaluate(browser,
                      "caches.keys().then(k => Promise.all(k.map(n => caches.delete(n))))");
    ASSERT_EQ(support::evaluate(browser, Copies), Json::array());
    reload();
    Json again;
    support::wait_until(
        [&] {
            again = support::evaluate(browser, Copies);
            return again.size() == 1;
        },
        30.0, 0.1);
    EXPECT_EQ(again, first) << "filled again, the same build's";
    reload_without_server();
    expect_the_program("offline, after the copy was filled again");
}

// A server that answers with an error (a 503, as an overloaded or
// half-deployed host gives) does not replace the installed app: the page
// runs from the copy, not the error page.
TEST_F(OfflineTest, AnErrorFromTheServerNeverReplacesTheCopy)
{
    open_a_site_of_its_own();
    std::ofstream(server.refused) << "503 *\n";
    reload();
    expect_the_program("with the server answering 503");
    EXPECT_EQ(support::evaluate(browser, "document.title"), "Marvola 2022");
    support::poll_events(browser);
    browser.events.clear(); // the 503s are the test's doing
}

// A deploy under way: the new build's service worker is served while the
// fragment shader is still the old build's (files copied in another order
// than the worker's). The new build's copy takes no file that is not its
// own: its install fails, the old copy stays whole, and once the deploy is
// done the new copy is made, with the new shader.
TEST_F(OfflineTest, AFileOfAnotherBuildIsNeverKept)
{
    const std::string site = open_a_site_of_its_own();
    const Json first = copies;
    const std::string old_shader = support::read_file(site + "/trans.frag");

    make_a_second_build(site, scratch);
    const std::string new_shader = support::read_file(site + "/trans.frag");
    std::ofstream(site + "/trans.frag", std::ios::binary | std::ios::trunc) << old_shader;
    reload();
    tap(support::EscapeKey); // see ASecondBuildReplacesTheCachedSiteOnTheNextLoad
    EXPECT_EQ(settle_the_update(), "redundant")
        << "the new build's worker did not install with the old shader";
    EXPECT_EQ(support::evaluate(browser, Copies), first)
        << "the new build kept no copy with the old shader";

    std::ofstream(site + "/trans.frag", std::ios::binary | std::ios::trunc) << new_shader;
    reload();
    tap(support::EscapeKey);
    const Json names = copies_once_replaced(first);
    ASSERT_NE(names, first) << "the new build's copy, once the deploy is done";
    reload_without_server();
    EXPECT_EQ(support::evaluate(browser, WhichBuilds), Json::parse("[true, true]"));
    EXPECT_EQ(support::evaluate(browser, WhichShader), true)
        << "offline, the new build's shader, not the old one";
}

// A build that changes only the worker, whose install fails (a file missing
// for a moment during the deploy): the copy the page runs from stays, and
// the page runs from it offline.
TEST_F(OfflineTest, AWorkerOnlyBuildThatFailsToInstallLeavesTheCopyInUse)
{
    const std::string site = open_a_site_of_its_own();
    const Json first = copies;
    const std::string first_worker = support::read_file(site + "/sw.js");
    make_a_build_of_another_worker(site, scratch);
    ASSERT_NE(support::read_file(site + "/sw.js"), first_worker);
    std::ofstream(server.refused) << "404 icon-512.png\n";
    reload();
    tap(support::EscapeKey); // see ASecondBuildReplacesTheCachedSiteOnTheNextLoad
    EXPECT_EQ(settle_the_update(), "redundant") << "the new worker could not install";
    EXPECT_EQ(support::evaluate(browser, Copies), first) << "the copy in use is there";
    std::remove(server.refused.c_str());
    support::poll_events(browser);
    browser.events.clear(); // the 404 is the test's doing
    reload_without_server();
    expect_the_program("offline after the failed update");
}

// A server that takes the connection and never answers: the page runs from
// the copy within seconds, not never.
TEST_F(OfflineTest, ASilentServerRunsThePageFromTheCopy)
{
    open_a_site_of_its_own();
    std::ofstream(server.refused) << "silent *\n";
    const auto started = std::chrono::steady_clock::now();
    reload();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    expect_the_program("with a silent server");
    std::cout << "the page ran from the copy " << took << " s after the reload\n";
    EXPECT_EQ(support::evaluate(browser, "document.title"), "Marvola 2022");
}

// The site moved (a redirect for its page): the page follows it, not the
// old copy. Then removed (404): the server's answer is shown, and the copy
// and the worker go.
TEST_F(OfflineTest, AMovedSiteIsFollowedAndARemovedOneIsShownAndForgotten)
{
    const std::string site = open_a_site_of_its_own();
    std::ofstream(site + "/moved.html") << "<!doctype html><title>Moved</title><p>moved here\n";
    std::ofstream(server.refused) << "301 index.html /moved.html\n";
    const char* const body = "document.body ? document.body.innerText : ''";
    support::navigate(browser, server.url + "index.html");
    EXPECT_NE(support::evaluate(browser, body).get<std::string>().find("moved here"),
              std::string::npos)
        << "the redirect is followed";

    std::ofstream(server.refused, std::ios::trunc) << "404 *\n";
    support::navigate(browser, server.url);
    EXPECT_NE(support::evaluate(browser, "document.title").get<std::string>(), "Marvola 2022")
        << "the server's 404, not the copy";
    const bool forgotten = support::wait_until(
        [&] {
            return support::evaluate(browser, "navigator.serviceWorker.getRegistration()"
                                              ".then(r => !r)") == true &&
                   support::evaluate(browser, "caches.keys().then(k => k.length)") == 0;
        },
        20.0, 0.1);
    EXPECT_TRUE(forgotten) << "the copy and the worker of a removed site go: "
                           << support::evaluate(browser, "caches.keys()").dump();
    support::poll_events(browser);
    browser.events.clear(); // the 404s are the test's doing
}

// One of the site's other files missing from the server (its licence, or
// a file during a deploy): that file comes from the copy, and the copy and
// the worker stay, so the site still runs offline.
TEST_F(OfflineTest, A404ForAnotherOfItsFilesIsAnsweredFromTheCopyWhichStays)
{
    const std::string site = open_a_site_of_its_own();
    std::ofstream(server.refused) << "404 LICENSE.txt\n";
    support::navigate(browser, server.url + "LICENSE.txt");
    const char* const body = "document.body ? document.body.innerText : ''";
    EXPECT_EQ(support::evaluate(browser, body).get<std::string>().substr(0, 11),
              support::read_file(site + "/LICENSE.txt").substr(0, 11))
        << "the copy's licence, not the server's 404";
    EXPECT_EQ(support::evaluate(browser, Copies), copies) << "the copy stays";
    EXPECT_EQ(
        support::evaluate(browser, "navigator.serviceWorker.getRegistration().then(r => !!r)"),
        true)
        << "the worker stays";
    std::remove(server.refused.c_str());
    support::poll_events(browser);
    browser.events.clear(); // the 404 is the test's doing
    reload_without_server();
    expect_the_program("offline after a 404 for another file");
}

// A host with "clean URLs" sends index.html to the site's place (308): the
// copy is made all the same, and runs offline.
TEST_F(OfflineTest, OnAHostThatRedirectsIndexHtmlTheCopyIsKept)
{
    const std::string site = copy_of_the_site(scratch);
    with_service_worker(site);
    start(site, {});
    std::ofstream(server.refused) << "308 index.html /\n";
    support::set_viewport(browser, 800, 700);
    load(3);
    ASSERT_EQ(offline_copy().size(), 1u);
    reload_without_server();
    expect_the_program("offline, from a host that redirects index.html");
}

// A page that runs from the copy keeps to that build when a new one takes
// over: its next file is the old build's, not the new one's.
TEST_F(OfflineTest, APageFromTheCopyKeepsToItsBuildWhenANewOneTakesOver)
{
    const std::string site = open_a_site_of_its_own();
    const Json first = copies;
    std::ofstream(server.refused) << "503 *\n";
    reload();
    tap(support::EscapeKey);
    make_a_second_build(site, scratch);
    std::remove(server.refused.c_str());
    // (The browser may have found the new worker by itself already.)
    const std::string update = settle_the_update();
    EXPECT_TRUE(update == "activated" || update == "none") << update;
    Json names;
    support::wait_until(
        [&] {
            names = support::evaluate(browser, Copies);
            return names.size() == 2;
        },
        30.0, 0.1);
    ASSERT_EQ(names.size(), 2u) << "the new build's copy, and the first kept for the page: "
                                << names.dump();
    EXPECT_EQ(support::evaluate(browser, WhichShader), false)
        << "the page from the first build's copy gets its own build's shader";
    support::poll_events(browser);
    browser.events.clear(); // the 503s are the test's doing
}

// The records of where each page's files come from are dropped once their
// pages are gone, whatever the worker's lifetime.
TEST_F(OfflineTest, TheRecordsOfPagesThatAreGoneAreDropped)
{
    open_page(support::site_dir());
    ASSERT_EQ(offline_copy().size(), 1u);
    for (int load = 0; load < 6; ++load)
        reload();
    EXPECT_GE(support::evaluate(browser, PageRecords).get<int>(), 6);
    // Past the age below which a record is kept (its page may be loading).
    support::sleep_seconds(11.0);
    reload();
    int records = 0;
    support::wait_until(
        [&] {
            records = support::evaluate(browser, PageRecords).get<int>();
            return records <= 2;
        },
        10.0, 0.2);
    EXPECT_LE(records, 2) << "the living page's record, and the newest";
}

// A copy cut short (the browser closed while it was filled) is never taken
// for a whole one: the next online load fills it again, and it runs offline.
TEST_F(OfflineTest, ACopyCutShortIsFilledAgain)
{
    open_page(support::site_dir());
    const Json first = offline_copy();
    ASSERT_EQ(first.size(), 1u);
    support::evaluate(browser, "caches.delete(" + first[0].dump() + ").then(() => caches.open(" +
                                   first[0].dump() +
                                   ")).then(c => c.add('index.html')).then(() => 0)");
    reload();
    const bool whole = support::wait_until(
        [&] {
            return support::evaluate(browser, "caches.open(" + first[0].dump() +
                                                  ").then(c => c.keys()).then(k => k.length)")
                       .get<int>() > 2;
        },
        30.0, 0.1);
    EXPECT_TRUE(whole) << "filled again";
    reload_without_server();
    expect_the_program("offline, after a copy cut short was filled again");
}

} // namespace
