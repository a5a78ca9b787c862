// Stands in for the DPMS extension, which no headless X server has: loaded ahead of libXext
// (LD_PRELOAD), it answers the program's questions about the monitor's power from a file the test
// writes, one word: "on", "standby", "suspend" or "off".
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

CARD16 LevelInFile()
{
    const char* path = std::getenv("MOVIESAVER_PROBE_DPMS_FILE");
    std::string word;
    if (path)
        std::ifstream(path) >> word;
    if (word == "standby")
        return DPMSModeStandby;
    if (word == "suspend")
        return DPMSModeSuspend;
    if (word == "off")
        return DPMSModeOff;
    return DPMSModeOn;
}

} // namespace

Bool DPMSQueryExtension(Display*, int* event, int* error)
{
    *event = 0;
    *error = 0;
    return True;
}

Bool DPMSCapable(Display*)
{
    return True;
}

Status DPMSInfo(Display*, CARD16* level, BOOL* enabled)
{
    *level = LevelInFile();
    *enabled = True;
    return True;
}
