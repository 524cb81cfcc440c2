#pragma once

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// A named manual-reset event that a test and its peer processes open under the same name, for
// "ready", "go" and "stop" hand-shakes. The first to open it creates it, unset.
class NamedEvent
{
public:
    // Opens or creates "Local\<name>".
    explicit NamedEvent(const std::string& name)
        : handle(CreateEventA(nullptr, TRUE, FALSE, ("Local\\" + name).c_str()))
    {
    }

    ~NamedEvent()
    {
        if (handle != nullptr)
            CloseHandle(handle);
    }

    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // True when the event could be opened.
    bool isValid() const { return handle != nullptr; }

    // Sets the event; everyone waiting goes on, and later waits return at once.
    void set() { SetEvent(handle); }

    // Waits up to timeoutMs for the event; true when it is set.
    bool wait(DWORD timeoutMs) { return WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0; }

    // True when the event is set, without waiting.
    bool isSet() { return wait(0); }

private:
    HANDLE handle;
};
