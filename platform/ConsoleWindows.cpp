// Windows side of Console.h.
#include "platform/Console.h"

#include <cstdio>
#include <io.h>

bool IsInteractiveInput()
{
    return _isatty(_fileno(stdin)) != 0;
}
