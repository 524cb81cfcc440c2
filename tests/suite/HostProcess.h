#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// One host program started as a real process, its stdout read line by line. A process still
// running when the object goes is killed and reaped.
class HostProcess
{
public:
    // Starts program with the given arguments; started() tells whether it worked.
    explicit HostProcess(const std::vector<std::string>& arguments)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);

        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        output = pipeEnds[0];
    }

    ~HostProcess()
    {
        if (pid > 0 && !reaped)
            killHard();
        if (output >= 0)
            close(output);
    }

    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // True when the process was started.
    bool started() const { return pid > 0; }

    // The next line of its output, or nothing when none came within the timeout or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (const auto end = buffered.find('\n'); end != std::string::npos)
            {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || output < 0)
                return std::nullopt;
            pollfd ready { output, POLLIN, 0 };
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(output, chunk, sizeof(chunk));
            if (got <= 0)
            {
                close(output);
                output = -1;
                continue;
            }
            buffered.append(chunk, static_cast<size_t>(got));
        }
    }

    // Reads lines until one starts with prefix; that line, or nothing on timeout or end of output.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto line = readLine(
                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            if (line->rfind(prefix, 0) == 0)
                return line;
        return std::nullopt;
    }

    // Kills it with SIGKILL, as a crash would end it, and reaps it.
    void killHard()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        reaped = true;
    }

    // Waits for it to end; its exit code, or -1 when it did not exit normally.
    int exitCode()
    {
        int status = 0;
        reaped = waitpid(pid, &status, 0) == pid;
        return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    bool reaped = false;
    int output = -1;
    std::string buffered;
};
