// The application object of the server library: what it does when it starts
// serving and when it stops.
#pragma once

#include "platform/Platform.h"

class CServerApp {
public:
    // Makes the class factory available to clients and fills the builtin
    // catalogue. Always TRUE.
    BOOL InitInstance();
    // Empties the builtin catalogue. Returns 0.
    int ExitInstance();
};

extern CServerApp theApp;
