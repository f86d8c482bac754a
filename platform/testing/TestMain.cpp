// The main of every test executable: tests always run on the headless
// backend, whatever display the machine has, and keep the settings store
// and configuration folder in a private temporary folder, so that no test
// touches the user's real ones.
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/TestMain.h"

namespace {

std::string g_privateHome;

std::vector<void (*)()>& EndOfTests() {
    static std::vector<void (*)()> done;
    return done;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemovePrivateHome() {
    if (!g_privateHome.empty()) nftw(g_privateHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void plat::testing::AtEndOfTests(void (*done)()) {
    EndOfTests().push_back(done);
}

int main(int argc, char** argv) {
    setenv("PELLAMOR_BACKEND", "headless", 1);
    char tmpl[] = "/tmp/pellamor-test-XXXXXX";
    if (mkdtemp(tmpl)) {
        g_privateHome = tmpl;
        setenv("XDG_CONFIG_HOME", (g_privateHome + "/config").c_str(), 1);
        setenv("PELLAMOR_REGISTRY_DIR", (g_privateHome + "/registry").c_str(), 1);
        atexit(RemovePrivateHome);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    for (auto it = EndOfTests().rbegin(); it != EndOfTests().rend(); ++it) (*it)();
    return result;
}
