// Windows side of Console.h.
#include "platform/Console.h"

#include "platform/Platform.h"

bool IsInteractiveInput()
{
    // Only a console has a console mode; pipes, files and the NUL device do not.
    DWORD nMode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &nMode) != FALSE;
}

bool IsTerminalError()
{
    DWORD nMode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &nMode) != FALSE;
}
