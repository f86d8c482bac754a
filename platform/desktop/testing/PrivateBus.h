// A message bus of a test's own: a dbus-daemon that offers no services to
// start, is named by $DBUS_SESSION_BUS_ADDRESS once started, and ends with
// the test process, even one that dies without unwinding, so that it never
// outlives the test holding the test's output open.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace plat::desktop::testing {

class PrivateBus {
public:
    bool Start(std::string* error) {
        char config[] = "/tmp/pel-bus-XXXXXX";
        const int cfd = mkstemp(config);
        if (cfd < 0) {
            *error = "no config file";
            return false;
        }
        const std::string text =
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>";
        const bool written = write(cfd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(cfd);
        config_ = config;
        if (!written) {
            *error = "config not written";
            return false;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *error = "pipe failed";
            return false;
        }
        const std::string configArg = "--config-file=" + config_;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            *error = "fork failed";
            return false;
        }
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            dup2(fds[1], 1);  // dup2 clears close-on-exec
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string address;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) break;
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            address += c;
        }
        close(fds[0]);
        unlink(config_.c_str());  // read by now, or never
        config_.clear();
        if (address.empty()) {
            *error = "dbus-daemon did not report its address";
            return false;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        address_ = address;
        return true;
    }

    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!config_.empty()) unlink(config_.c_str());
    }

    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string config_;
    std::string address_;
};

}  // namespace plat::desktop::testing
