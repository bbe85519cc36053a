#pragma once
// Starting an outside server for a test (an HTTP fake, a file server): the program's
// standard output goes to a pipe whose first line is read, as such servers print the port
// they took once they listen. The tests talk to 127.0.0.1 only, whatever proxy the
// environment names.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// Starts the program at argv[0] (a path; not looked up) with argv; its standard error is
// dropped when quietErrors. The first line of its output (waited for up to 20 s) goes to
// firstLine. The child's pid, or -1 when it could not start; the caller ends and reaps it.
inline pid_t startServer(std::vector<std::string> args, std::string& firstLine,
                         bool quietErrors = true) {
    firstLine.clear();
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    if (args.empty()) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (quietErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid > 0) {
        pollfd pfd{fds[0], POLLIN, 0};
        char c = 0;
        while (firstLine.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0 &&
               read(fds[0], &c, 1) == 1)
            firstLine += c;
    }
    close(fds[0]);
    return pid;
}

}  // namespace testsupport
