// Test support: Windows programs under Wine, each test with a prefix and a
// wineserver of its own, every Wine process ended with the test.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "process.h"

namespace support {

// Wine's processes put themselves in sessions of their own, and its service
// processes outlive their wineserver: neither a process group nor the death
// signal that spawn gives reaches them. So each session has a reaper, a
// process of the test's own that waits for the test process to end (or for
// end_wine) and then kills whatever still runs with the session's prefix.
struct WineSession {
    std::string prefix;           // a copy of the suite's prefix, this session's own
    std::vector<std::string> env; // for every Wine process of the session
    Child server;                 // wineserver, in the foreground
    pid_t reaper = -1;
    int reaper_pipe = -1; // its end of the line to the reaper
};

// The prefix that the suite made once (the windows.prefix fixture),
// copied for this session: its Windows binaries linked, every other file
// (the registry among them) copied, so nothing the session does reaches
// the original. Then a wineserver for it, ready when this returns.
// The server runs without root's read override when asked (see
// Launch::without_read_override): Wine opens files in its server.
WineSession start_wine(const std::string& suite_prefix, const std::string& scratch,
                       bool without_read_override = false);
// A new prefix, made by wineboot, its processes all ended.
void make_wine_prefix(const std::string& prefix, const std::string& scratch);
// Ends every process of the session (wineserver -k, then the reaper for
// anything left) and waits for them; the reaper removes the prefix copy.
void end_wine(WineSession& session);

// Wine's server program: on PATH, or in Wine's library folder.
std::string wineserver_program();

// Why Wine cannot run here (it is not installed: not every Debian release
// has it), or "" where it can.
std::string wine_missing();

// The suite's prefix: MARVOLA_WINE_PREFIX, as CTest sets it.
std::string suite_wine_prefix();

// A Launch for `wine ARGS...` in the session (DISPLAY still to be added).
Launch wine_launch(const WineSession& session, const std::vector<std::string>& args);

// The session's processes that are not Wine's own services (system32),
// nor the wineserver: the programs a test started, and theirs.
std::vector<TaggedProcess> wine_programs(const WineSession& session);
// The Windows build's zip unpacked into dir; the folder it holds (its
// name's, bin/ and the shader pair in it).
std::string unpack_windows_zip(const std::string& zip, const std::string& dir);

// Waits until no program of the session runs; false after timeout_s.
bool wait_for_wine_programs(const WineSession& session, double timeout_s);

} // namespace support
