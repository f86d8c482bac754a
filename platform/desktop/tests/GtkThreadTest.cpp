#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/XServer.h"

extern char** environ;

namespace plat::desktop {
namespace {

// Run as the child: an exit handler registered before the GTK thread
// starts runs after the ones registered later, as the libraries' own
// finalisers do. It answers whether the loop had ended by then: once it
// has, the thread that stopped it is the GTK thread.
void AnswerWhetherTheLoopEnded() {
    _exit(OnGtkThread() ? 0 : 3);
}

const bool g_child = [] {
    if (!getenv("PEL_TEST_GTK_EXIT")) return false;
    atexit(AnswerWhetherTheLoopEnded);
    if (!StartGtkThread()) _exit(2);
    // Work for the loop right up to the end.
    for (int i = 0; i < 100; i++) RunOnGtk([] {});
    exit(0);
}();

TEST(GtkThreadTest, TheEndOfTheProcessEndsTheLoopBeforeEarlierExitHandlers) {
    std::string error;
    ASSERT_NE(testing::TestDisplay(&error), nullptr) << error;
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) envp.push_back(*e);
    std::string child = "PEL_TEST_GTK_EXIT=1";
    envp.push_back(child.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace plat::desktop
