#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "MidiRecord.h"
#include "SharedMemory.h"
#include "SongRecord.h"

// Gives the shared records of this test process private object names for as long as it lives, so
// that tests never touch the records of the user's running instances nor those of tests running in
// parallel, and removes both objects again at the end. Forked children inherit the names; started
// processes and plug-in modules loaded into a test host take them from the environment.
//
//   TEST (MyProcessor, ReadsTheSongKey)
//   {
//       PrivateRecordNames names;
//       ...
//   }
//
// Tests link suite_link for it.
class PrivateRecordNames
{
public:
    PrivateRecordNames() noexcept
    {
        static unsigned scopesMade = 0;
        char text[32];
        std::snprintf(text, sizeof(text), "qtest%d-%u-", static_cast<int>(getpid()), scopesMade++);
        namePrefix = text;
        setSharedMemoryNamePrefix(text);
        setenv(sharedMemoryNamePrefixVariable, text, 1);
        removeBoth();
    }

    ~PrivateRecordNames()
    {
        removeBoth();
        unsetenv(sharedMemoryNamePrefixVariable);
        setSharedMemoryNamePrefix("");
    }

    // The prefix in force, to hand to processes started with another environment.
    const std::string& prefix() const noexcept { return namePrefix; }

    PrivateRecordNames(const PrivateRecordNames&) = delete;
    PrivateRecordNames& operator=(const PrivateRecordNames&) = delete;

    // Deletes both record objects under the private names, so the next create starts afresh.
    static void removeBoth() noexcept
    {
        removeSharedMemory(songRecordName);
        removeSharedMemory(midiRecordName);
    }

private:
    std::string namePrefix;
};
