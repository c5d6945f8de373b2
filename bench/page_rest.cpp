// The page at rest: what headless Chromium (its frames paced as a browser
// paces them, software GL) spends of a core on the site with the blades
// still, against about:blank, over SECONDS each, for ROUNDS rounds, the two
// alternating. The browser's share is its whole tree of processes' CPU time
// (the browser, its GPU process, the renderer) against the clock.
//
//   page_rest ROUNDS SECONDS SITE_DIR
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "median.h"
#include "support/browser.h"
#include "support/page.h"
#include "support/process.h"

namespace {

// The processes below root (root's children, theirs, and so on), and root.
std::vector<pid_t> tree_of(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0) {
                    children.emplace(std::atoi(line.c_str() + 5), pid);
                    break;
                }
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto child = first; child != last; ++child)
            tree.push_back(child->second);
    }
    return tree;
}

// The tree's share of a core over seconds, its processes taken at the start.
double tree_share(pid_t root, double seconds)
{
    const std::vector<pid_t> tree = tree_of(root);
    return support::share_of_a_core(
        [&] {
            return std::accumulate(tree.begin(), tree.end(), 0.0, [](double spent, pid_t pid) {
                return spent + support::cpu_seconds(pid);
            });
        },
        seconds);
}

void run(int rounds, double seconds, const std::string& site)
{
    const std::string scratch = support::make_temp_dir("page-rest");
    support::Page page{scratch, {}, {}};
    support::open_page(page, site);
    std::vector<double> blank, still;
    for (int round = 1; round <= rounds; ++round) {
        support::navigate(page.browser, "about:blank");
        support::sleep_seconds(2.0); // the last page's processes settled
        blank.push_back(tree_share(page.browser.process.pid, seconds));
        support::load_page(page);
        support::first_canvas_frame(page);
        support::sleep_seconds(1.0); // past its start
        still.push_back(tree_share(page.browser.process.pid, seconds));
        std::printf("round %d: about:blank %.1f %% of a core, the still page %.1f %%\n", round,
                    blank.back() * 100, still.back() * 100);
    }
    support::close_page(page);
    support::remove_tree(scratch);
    std::printf("headless Chromium, %d rounds of %.0f s each: about:blank %.1f %% of a core, the "
                "still page %.1f %% (median); the still page costs %.1f points more\n",
                rounds, seconds, median(blank) * 100, median(still) * 100,
                (median(still) - median(blank)) * 100);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc == 4 ? std::atoi(argv[1]) : 0;
    const double seconds = argc == 4 ? std::atof(argv[2]) : 0;
    if (rounds < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: %s ROUNDS SECONDS SITE_DIR\n", argv[0]);
        return 2;
    }
    try {
        run(rounds, seconds, argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page_rest: %s\n", e.what());
        return 1;
    }
    return 0;
}
