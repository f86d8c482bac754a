// The main of every test executable: tests always run on the headless
// backend, whatever display the machine has, and keep the settings store,
// the configuration folder and the runtime folder (named locks) in a private
// temporary folder, so that no test touches the user's real ones.
//
// A test that starts this executable again as a child (to hold a lock from
// another process, or to crash) hands the folder on through the
// environment: the child shares it, and only the process that made it
// removes it, since a child may end by _exit or by a fault and run no exit
// handlers.
#include <ftw.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/TestMain.h"

namespace {

constexpr char kHomeVariable[] = "PELLAMOR_TEST_HOME";

std::string g_privateHome;
pid_t g_homeMaker = 0;

std::vector<void (*)()>& EndOfTests() {
    static std::vector<void (*)()> done;
    return done;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A forked child that exits normally runs the exit handlers it inherited:
// it must not take the folder from under its parent.
void RemovePrivateHome() {
    if (getpid() == g_homeMaker) nftw(g_privateHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A folder of the test run's own, made here or handed on by the test that
// started this process.
void UsePrivateHome() {
    const char* inherited = getenv(kHomeVariable);
    struct stat st;
    if (inherited && inherited[0] == '/' && stat(inherited, &st) == 0 && S_ISDIR(st.st_mode))
        return;
    char tmpl[] = "/tmp/pellamor-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    g_privateHome = tmpl;
    g_homeMaker = getpid();
    const std::string runtime = g_privateHome + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv(kHomeVariable, tmpl, 1);
    setenv("XDG_CONFIG_HOME", (g_privateHome + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PELLAMOR_REGISTRY_DIR", (g_privateHome + "/registry").c_str(), 1);
    atexit(RemovePrivateHome);
}

}  // namespace

void plat::testing::AtEndOfTests(void (*done)()) {
    EndOfTests().push_back(done);
}

int main(int argc, char** argv) {
    setenv("PELLAMOR_BACKEND", "headless", 1);
    UsePrivateHome();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    for (auto it = EndOfTests().rbegin(); it != EndOfTests().rend(); ++it) (*it)();
    return result;
}
