// Makes the Wine prefix the Windows tests copy for each session:
//   make_wine_prefix DIR      (DIR/prefix, afresh)
// Its user's home is DIR/home, an empty folder: Wine links a prefix's
// Desktop, Documents and the like to folders of the home it is made in, and
// nothing a test runs is to reach a real home.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "support/wine.h"

constexpr int SkippedExitCode = 77;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_wine_prefix DIR\n");
        return 2;
    }
    // CTest's code for a test that did not run: the Windows tests then say
    // why, each.
    if (const std::string missing = support::wine_missing(); !missing.empty()) {
        std::printf("make_wine_prefix: not made: %s\n", missing.c_str());
        return SkippedExitCode;
    }
    const std::string dir = argv[1];
    const std::string home = dir + "/home";
    try {
        // What earlier runs left: sessions of killed tests, an older prefix.
        for (const char* made : {"/prefix", "/sessions", "/home", "/scratch"})
            support::remove_tree(dir + made);
        mkdir(dir.c_str(), 0755);
        mkdir(home.c_str(), 0700);
        mkdir((dir + "/scratch").c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        support::make_wine_prefix(dir + "/prefix", dir + "/scratch");
        support::remove_tree(dir + "/scratch");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_wine_prefix: %s\n", error.what());
        return 1;
    }
    std::printf("%s/prefix\n", dir.c_str());
    return 0;
}
