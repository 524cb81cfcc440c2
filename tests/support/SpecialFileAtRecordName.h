#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "SharedMemory.h"

// Something other than a shared-memory object where the POSIX layer keeps a record: the shared
// memory folder is writable by every local user and the names are predictable, so anyone can put a
// named pipe, a folder or a socket there first. Removed again at the end of the scope.
//
// A pipe opened for reading waits for a writer, which would hang the test instead of failing it.
// While the scope is armed, a watchdog therefore opens the pipe for writing now and then, starting
// 1.5 s after arm(); an operation that took that long was stuck, and the test sees it by its time:
//
//   SpecialFileAtRecordName pipe (SpecialFile::fifo, songRecordName);   // under PrivateRecordNames
//   pipe.arm();
//   const auto took = timeOf ([&] { processor.prepareToPlay (44100.0, 512); });
//   EXPECT_LT (took, SpecialFileAtRecordName::atOnce);
enum class SpecialFile
{
    fifo,
    directory,
    socket
};

inline const char* specialFileName(SpecialFile kind)
{
    switch (kind)
    {
        case SpecialFile::fifo:
            return "Fifo";
        case SpecialFile::directory:
            return "Directory";
        case SpecialFile::socket:
            return "Socket";
    }
    return "";
}

// The wall-clock time an operation took.
template <typename Operation>
std::chrono::milliseconds timeOf(Operation&& operation)
{
    const auto start = std::chrono::steady_clock::now();
    operation();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class SpecialFileAtRecordName
{
public:
    // Well below the watchdog's 1.5 s, well above any open of a real record on a busy machine.
    static constexpr std::chrono::milliseconds atOnce { 750 };

    // Makes the special file under the record's object name with the name prefix now in force.
    SpecialFileAtRecordName(SpecialFile kind, const char* recordName) : kind(kind), path(objectPath(recordName))
    {
        switch (kind)
        {
            case SpecialFile::fifo:
                madeIt = mkfifo(path.c_str(), S_IRUSR | S_IWUSR) == 0;
                break;
            case SpecialFile::directory:
                madeIt = mkdir(path.c_str(), S_IRWXU) == 0;
                break;
            case SpecialFile::socket:
                madeIt = bindSocket();
                break;
        }

        watchdog = std::thread([this] { watch(); });
    }

    ~SpecialFileAtRecordName()
    {
        stop = true;
        watchdog.join();
        remove();

        if (socketDescriptor >= 0)
            ::close(socketDescriptor);
    }

    SpecialFileAtRecordName(const SpecialFileAtRecordName&) = delete;
    SpecialFileAtRecordName& operator=(const SpecialFileAtRecordName&) = delete;

    // True when the special file is in place.
    bool made() const { return madeIt; }

    // Its full path.
    const std::string& objectPathName() const { return path; }

    // Starts (or restarts) the watchdog's 1.5 s.
    void arm() { armedAt = std::chrono::steady_clock::now().time_since_epoch().count(); }

    // Takes the special file away, so a real record can be made under the name.
    void remove()
    {
        if (kind == SpecialFile::directory)
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }

    // Where the POSIX layer keeps the object of a record: the record name behind the prefix, with
    // the user id, in the shared memory folder.
    static std::string objectPath(const char* recordName)
    {
        return std::string("/dev/shm/") + sharedMemoryNamePrefix() + recordName + "." +
               std::to_string(static_cast<unsigned>(geteuid()));
    }

private:
    bool bindSocket()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        if (path.size() >= sizeof(address.sun_path))
            return false;

        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        socketDescriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        return socketDescriptor >= 0 &&
               bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    void watch()
    {
        using namespace std::chrono;

        while (!stop)
        {
            std::this_thread::sleep_for(milliseconds(50));
            const auto armed = armedAt.load();

            if (kind != SpecialFile::fifo || armed == 0)
                continue;

            if (steady_clock::now().time_since_epoch() - steady_clock::duration(armed) < milliseconds(1500))
                continue;

            // A reader stuck in its open counts as a reader, so this open succeeds and frees it.
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (descriptor >= 0)
                ::close(descriptor);
        }
    }

    SpecialFile kind;
    std::string path;
    bool madeIt = false;
    int socketDescriptor = -1;
    std::atomic<bool> stop { false };
    std::atomic<std::chrono::steady_clock::rep> armedAt { 0 };
    std::thread watchdog;
};
