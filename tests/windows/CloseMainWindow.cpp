// Closes a program's main window the way a user's click on its close button does: waits for a
// visible top-level window with exactly the given title and posts it WM_CLOSE. Unlike taskkill,
// which closes every top-level window of a process, this leaves JUCE's hidden message window alone,
// which the program still needs to carry out its quit.
//
//   close_main_window "Quillotone Tavelin"
//
// Exit codes: 0 closed, 1 no such window appeared within 20 seconds, 2 wrong usage.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;

    constexpr int attempts = 200, pauseMs = 100;

    for (int i = 0; i < attempts; ++i)
    {
        if (HWND window = FindWindowA(nullptr, argv[1]); window != nullptr && IsWindowVisible(window))
            return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;

        Sleep(pauseMs);
    }

    return 1;
}
