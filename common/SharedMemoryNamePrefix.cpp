#include "SharedMemory.h"

#include <cstdlib>
#include <cstring>

// The prefix lives apart from the two platform files, so both name their objects by one rule.
namespace
{
char namePrefix[maxSharedMemoryNamePrefixLength + 1] = "";

// Only plain name characters: the prefix must never add a path or namespace separator to a
// POSIX or Win32 object name.
bool isPlainName(const char* text) noexcept
{
    const std::size_t length = std::strlen(text);
    if (length > maxSharedMemoryNamePrefixLength)
        return false;

    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}
}

void setSharedMemoryNamePrefix(const char* prefix) noexcept
{
    if (prefix == nullptr || !isPlainName(prefix))
        prefix = "";

    std::strncpy(namePrefix, prefix, maxSharedMemoryNamePrefixLength);
    namePrefix[maxSharedMemoryNamePrefixLength] = '\0';
}

const char* sharedMemoryNamePrefix() noexcept
{
    if (namePrefix[0] != '\0')
        return namePrefix;

    // Read at every open (never on the audio thread), so a plug-in module loaded into a test host
    // follows the environment its host set, whenever that was.
    const char* fromEnvironment = std::getenv(sharedMemoryNamePrefixVariable);
    return fromEnvironment != nullptr && isPlainName(fromEnvironment) ? fromEnvironment : "";
}
