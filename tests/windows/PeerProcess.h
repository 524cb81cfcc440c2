#pragma once

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Another real Windows process for the cross-process tests: a program beside the test program,
// started with CreateProcess, waited for or killed hard. A peer still running when this object dies
// is terminated, so a failing test never leaves processes behind.
//
//   PeerProcess peer ("link_peer.exe", "own-midi qtest-12-");
//   ASSERT_TRUE (peer.started());
//   EXPECT_EQ (peer.exitCode(), 0);
class PeerProcess
{
public:
    // Starts the program of that file name from the test program's own folder with the arguments.
    PeerProcess(const std::string& programName, const std::string& arguments)
    {
        std::string commandLine(1, '"');
        commandLine.append(besideThisProgram(programName)).append("\" ").append(arguments);
        STARTUPINFOA startup {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info {};

        if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        {
            CloseHandle(info.hThread);
            process = info.hProcess;
        }
    }

    ~PeerProcess()
    {
        if (process != nullptr)
        {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
                killHard();

            CloseHandle(process);
        }
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // True when the process was created.
    bool started() const { return process != nullptr; }

    // Waits up to timeoutMs for the process to end; its exit code, or -1 when it is still running.
    int exitCode(DWORD timeoutMs = 60000)
    {
        DWORD code = 0;

        if (process == nullptr || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process, &code))
            return -1;

        return static_cast<int>(code);
    }

    // Ends the process at once, as a crash would (no destructors, no release); true when it is gone.
    bool killHard()
    {
        return process != nullptr && TerminateProcess(process, killedExitCode) &&
               WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    }

    // The exit code a hard kill leaves.
    static constexpr UINT killedExitCode = 137;

    // The full path of a file in the test program's folder.
    static std::string besideThisProgram(const std::string& fileName)
    {
        char path[MAX_PATH] {};
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string folder(path, length);
        const auto slash = folder.find_last_of("\\/");
        return (slash == std::string::npos ? std::string() : folder.substr(0, slash + 1)) + fileName;
    }

private:
    HANDLE process = nullptr;
};
