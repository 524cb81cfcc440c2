/*
 * Creates the file through the Win32 API and writes it in chunks, mapping the result to an
 * outcome.
 */
#include "NewFile.h"

#include <windows.h>

NewFileOutcome writeNewFile(const juce::File& file, const void* data, std::size_t size)
{
    const HANDLE handle = CreateFileW(file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        // Fetched at once, before another API call can replace it.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFileOutcome::alreadyExists
                                                                           : NewFileOutcome::failed;
    }

    const auto* bytes = static_cast<const char*>(data);
    bool complete = true;
    for (std::size_t done = 0; done < size;)
    {
        // WriteFile counts bytes in 32 bits, so larger sizes must be split: 2.5 GiB goes out as 1,
        // 1 and 0.5 GiB.
        constexpr std::size_t maxChunk = 1u << 30;
        const DWORD chunk = static_cast<DWORD>(size - done < maxChunk ? size - done : maxChunk);
        DWORD written = 0;
        if (!WriteFile(handle, bytes + done, chunk, &written, nullptr) || written == 0)
        {
            complete = false;
            break;
        }
        done += written;
    }
    // CloseHandle comes first so that the handle is closed even when a write failed.
    return CloseHandle(handle) && complete ? NewFileOutcome::written : NewFileOutcome::failed;
}
