/*
 * Checks mutexes that are shared by name, inside one process and between two. For the second
 * process the test program starts itself again with PEL_TEST_HOLD_MUTEX set; the initialiser of
 * g_child sees the variable, takes the mutex, reports over a pipe and holds it until its input is
 * closed. The last test looks at the folder that is used when XDG_RUNTIME_DIR is not set.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Sync.h"
#include "platform/Time.h"

extern char** environ;

namespace plat {
namespace {

// Run as the child: hold the named mutex until the parent closes our input.
const bool g_child = [] {
    // In a normal run the variable is missing and this answers false at once. In the child the
    // initialiser never returns, so none of the tests run there.
    const char* name = getenv("PEL_TEST_HOLD_MUTEX");
    if (!name) return false;
    Handle m = CreateMutex(true, name);
    // R needs a last error of 0 as well as a handle, since an existing mutex also gives a handle,
    // but without ownership.
    const char answer = m && GetLastError() == 0 ? 'R' : 'E';
    (void)!write(1, &answer, 1);
    char c;
    // The parent sends nothing. Closing its end of the pipe makes read answer 0, and that ends the
    // loop.
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
}();

// The process id keeps test runs that go on at the same time from sharing a mutex.
std::string UniqueName(const char* what) {
    return std::string("Pellamor test ") + what + " " + std::to_string(getpid());
}

TEST(NamedMutexTest, ASecondOpeningReportsThatItExists) {
    const std::string name = UniqueName("here");
    // A leftover error is planted so that the 0 below proves that CreateMutex resets it on
    // success.
    SetLastError(99);
    Handle a = CreateMutex(true, name.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    Handle b = CreateMutex(true, name.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    // The first is owned (recursively here), the second not.
    EXPECT_FALSE(ReleaseMutex(b));
    // The second hold on a, after the one from its creation. Two releases therefore succeed and
    // the third fails.
    EXPECT_EQ(WaitForSingleObject(a, 0), kWaitObject0);
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_FALSE(ReleaseMutex(a));
    EXPECT_EQ(WaitForSingleObject(b, 0), kWaitObject0);  // free now
    EXPECT_TRUE(ReleaseMutex(b));
    CloseHandle(a);
    CloseHandle(b);
    Handle c = CreateMutex(false, name.c_str());
    EXPECT_EQ(GetLastError(), 0u);  // every handle was closed
    CloseHandle(c);
    // Names that only differ in escaped bytes stay apart; a monster name fails.
    Handle d = CreateMutex(false, (name + "/x").c_str());
    // If only the slash were escaped, both names would become the same. The error of 0 while d is
    // still open shows that e is a new mutex.
    Handle e = CreateMutex(false, (name + "%2Fx").c_str());
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(d);
    CloseHandle(e);
    EXPECT_EQ(CreateMutex(false, std::string(300, 'n').c_str()), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidName);
}

TEST(NamedMutexTest, AMutexThatAChildHoldsIsReportedAsExisting) {
    const std::string name = UniqueName("child");
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. With a copy of
    // toChild[1] of its own, the child would never see its input end. The copies made for
    // descriptors 0 and 1 do not carry the flag.
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    std::string env = "PEL_TEST_HOLD_MUTEX=" + name;
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // With the child's ends closed here, the read below reports an end if the child dies instead
    // of blocking. Its answer also means that the child is done with CreateMutex.
    close(toChild[0]);
    close(fromChild[1]);
    char ready = 0;
    ASSERT_EQ(read(fromChild[0], &ready, 1), 1);
    EXPECT_EQ(ready, 'R');

    Handle m = CreateMutex(true, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_EQ(WaitForSingleObject(m, 0), kWaitTimeout);  // the child owns it

    close(toChild[1]);  // the child ends, and with it its hold
    int status = 0;
    // The child must have ended before the mutex is tried, because that wait has a time-out of 0.
    waitpid(pid, &status, 0);
    close(fromChild[0]);
    EXPECT_EQ(WaitForSingleObject(m, 0), kWaitObject0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutexTest, WithoutARuntimeFolderAPrivateFolderIsUsed) {
    const char* saved = getenv("XDG_RUNTIME_DIR");
    // Copied, because the text that getenv points to may not survive a change of the environment.
    // The pointer itself is later used only to tell set from unset.
    const std::string keep = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    // The private folder is made in $TMPDIR: this test run's own folder, so
    // that the lock files do not outlive the run.
    const char* savedTmp = getenv("TMPDIR");
    const std::string keepTmp = savedTmp ? savedTmp : "";
    if (const char* home = getenv("PELLAMOR_TEST_HOME")) setenv("TMPDIR", home, 1);
    const std::string name = UniqueName("private");
    Handle m = CreateMutex(false, name.c_str());
    ASSERT_NE(m, nullptr);
    struct stat st;
    const char* tmp = getenv("TMPDIR");
    // A TMPDIR that is not an absolute path is passed over for /tmp. The user id in the name gives
    // each user a folder of their own.
    const std::string dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/pellamor-" +
                            std::to_string(getuid());
    // lstat does not follow links, so a link to a folder would fail the check below.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    CloseHandle(m);
    // No else is needed: if the variable was not set before, it is still unset here.
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    if (savedTmp)
        setenv("TMPDIR", keepTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
}  // namespace plat
