// The checks of the Windows test clients: each prints what failed with its
// actual and expected value, and the client ends with "N passed, N failed".
#pragma once

#include <cstdio>
#include <string>

#include "platform/Platform.h"

inline int g_nPassed = 0;
inline int g_nFailed = 0;

inline void Check(const std::string& strName, const std::string& strActual, const std::string& strExpected)
{
    if (strActual == strExpected) {
        ++g_nPassed;
    } else {
        ++g_nFailed;
        std::printf("FAIL %s\n     actual   %s\n     expected %s\n", strName.c_str(), strActual.c_str(),
                    strExpected.c_str());
    }
}

inline std::string Hex(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

// Prints the closing line; the exit code of a client.
inline int CheckSummary()
{
    std::printf("%d passed, %d failed\n", g_nPassed, g_nFailed);
    return g_nFailed == 0 && g_nPassed > 0 ? 0 : 1;
}
