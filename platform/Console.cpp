// POSIX side of Console.h.
#include "platform/Console.h"

#include <unistd.h>

bool IsInteractiveInput()
{
    return isatty(STDIN_FILENO) == 1;
}

bool IsTerminalError()
{
    return isatty(STDERR_FILENO) == 1;
}
