/*
 * Creates the file with POSIX calls, writes until all bytes are in and maps the result to an
 * outcome.
 */
#include "NewFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

NewFileOutcome writeNewFile(const juce::File& file, const void* data, std::size_t size)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? NewFileOutcome::alreadyExists : NewFileOutcome::failed;

    const auto* bytes = static_cast<const char*>(data);
    bool complete = true;
    for (std::size_t done = 0; done < size;)
    {
        const auto n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            complete = false;
            break;
        }
        // write may accept fewer bytes than asked: 4 of 10 leave 6 for the next turn.
        done += static_cast<std::size_t>(n);
    }
    // close is evaluated first, so the descriptor is released even after a failed write.
    return ::close(fd) == 0 && complete ? NewFileOutcome::written : NewFileOutcome::failed;
}
