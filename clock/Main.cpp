// The clock's entry point: serves as the crash helper when asked, otherwise
// makes the application object for the folder of the executable and runs
// the clock. Exit status 1 after a start-up error, else 0.
#include <string>

#include "base/AxoExceptionLog.h"
#include "clock/CClockWindowApp.h"
#include "platform/Crash.h"

int main() {
    // Started as the crash helper of a faulting instance: serve it and end,
    // before the engine starts.
    axoRunExceptionReporterIfAsked();

    char path[1024] = {};
    std::string folder;
    if (plat::ExecutablePath(path, sizeof path) > 0) {
        folder = path;
        const size_t cut = folder.find_last_of("\\/");
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    }
    CClockWindowApp app(folder.c_str());
    return app.Run();
}
