/*
 * Counts heap bytes in use: arena chunks plus separately mapped blocks.
 */
#include "platform/HeapUsage.h"

#include <malloc.h>

std::size_t HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
