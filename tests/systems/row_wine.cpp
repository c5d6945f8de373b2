// Windows under Wine: the program from the Windows build's zip, in a Wine
// session of the test's own on a private Xvfb.
#include "support/wine.h"
#include "systems/x_session.h"

namespace {

struct WineOnX {
    systems::XSession x;
    support::WineSession wine;
    WineOnX(const WineOnX&) = delete;
    WineOnX& operator=(const WineOnX&) = delete;
    explicit WineOnX(const std::string& scratch)
        : wine(support::start_wine(support::suite_wine_prefix(), scratch))
    {
    }
    // Wine's processes leave the program's process group: the session ends
    // them all, then the X server goes.
    ~WineOnX() { support::end_wine(wine); }
};

} // namespace

namespace support {

WindowSystem wine_system()
{
    return {"wine",
            {"wine", {"windows"}},
            "\r\n",
            0.0,
            1.6,
            true,
            [](const std::string& scratch) {
                auto session = std::make_shared<WineOnX>(scratch);
                const std::string folder = unpack_windows_zip(MARVOLA_WINDOWS_ZIP, scratch);
                Launch launch = wine_launch(session->wine, {folder + "/bin/MarvolaSol.exe"});
                launch.cwd = folder + "/bin";
                use_x_server(launch, session->x.x.server.display);
                session->x.child = spawn(launch, scratch);
                return systems::started_on_x(session->x, session);
            },
            [] { return wine_missing(); }};
}

} // namespace support
