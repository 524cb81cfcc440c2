#pragma once

#include <cstdio>

#include <unistd.h>

#include "MidiRecord.h"
#include "SharedMemory.h"
#include "SongRecord.h"

// Gives the shared records of this test process private object names for as long as it lives, so
// that tests never touch the records of the user's running instances nor those of tests running in
// parallel, and removes both objects again at the end. Forked children inherit the names.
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
        char prefix[32];
        std::snprintf (prefix, sizeof (prefix), "qtest%d-%u-", static_cast<int> (getpid()), scopesMade++);
        setSharedMemoryNamePrefix (prefix);
        removeBoth();
    }

    ~PrivateRecordNames()
    {
        removeBoth();
        setSharedMemoryNamePrefix ("");
    }

    PrivateRecordNames (const PrivateRecordNames&) = delete;
    PrivateRecordNames& operator= (const PrivateRecordNames&) = delete;

    // Deletes both record objects under the private names, so the next create starts afresh.
    static void removeBoth() noexcept
    {
        removeSharedMemory (songRecordName);
        removeSharedMemory (midiRecordName);
    }
};
