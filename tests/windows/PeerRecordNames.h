#pragma once

#include <cstdio>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "SharedMemory.h"

// Private record names for one test and the peer processes it starts: the test process uses the
// prefix from construction on, and hands prefix() to every peer on its command line. Nothing needs
// removing afterwards: Windows destroys each object with its last handle.
class PeerRecordNames
{
public:
    PeerRecordNames()
    {
        static unsigned scopesMade = 0;
        char text[32];
        std::snprintf(text, sizeof(text), "qwin%lu-%u-", static_cast<unsigned long>(GetCurrentProcessId()),
                      scopesMade++);
        namePrefix = text;
        setSharedMemoryNamePrefix(namePrefix.c_str());
    }

    ~PeerRecordNames() { setSharedMemoryNamePrefix(""); }

    PeerRecordNames(const PeerRecordNames&) = delete;
    PeerRecordNames& operator=(const PeerRecordNames&) = delete;

    // The text in front of every object name of this test.
    const std::string& prefix() const { return namePrefix; }

    // The full Win32 object name of a record under this prefix.
    std::string objectName(const char* recordName) const { return "Local\\" + namePrefix + recordName; }

private:
    std::string namePrefix;
};
