#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Real processes for the cross-process tests: a forked child runs a function and leaves with its
// result as exit code, without running the parent's destructors or test machinery.
class ChildProcess
{
public:
    // Forks; the child runs body and exits with its result (0 to 255).
    explicit ChildProcess(const std::function<int()>& body)
    {
        pid = fork();

        if (pid == 0)
            _exit(body());
    }

    ~ChildProcess()
    {
        if (pid > 0 && !reaped)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True when fork succeeded.
    bool started() const { return pid > 0; }

    // The child's process id.
    pid_t id() const { return pid; }

    // Waits for the child; its exit code, or -1 when it did not exit normally.
    int exitCode()
    {
        int status = 0;
        reaped = waitpid(pid, &status, 0) == pid;
        return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Kills the child with SIGKILL and reaps it; true when it died of that signal.
    bool killHard()
    {
        kill(pid, SIGKILL);
        int status = 0;
        reaped = waitpid(pid, &status, 0) == pid;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid = -1;
    bool reaped = false;
};

// A few counters in anonymous shared memory, visible to the parent and every child forked after it.
class SharedCounters
{
public:
    SharedCounters()
    {
        void* const memory = mmap(nullptr, sizeof(Slots), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        slots = memory == MAP_FAILED ? nullptr : new (memory) Slots {};
    }

    ~SharedCounters()
    {
        if (slots != nullptr)
            munmap(slots, sizeof(Slots));
    }

    SharedCounters(const SharedCounters&) = delete;
    SharedCounters& operator=(const SharedCounters&) = delete;

    // Counter i, 0 to 7.
    std::atomic<long>& operator[](int i) { return slots->values[i]; }

    // Spins until counter i reaches at least value or the timeout passes; true when it did.
    bool waitFor(int i, long value, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while ((*this)[i].load() < value)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::yield();
        }

        return true;
    }

private:
    struct Slots
    {
        std::atomic<long> values[8];
    };

    static_assert(std::atomic<long>::is_always_lock_free);
    Slots* slots = nullptr;
};
