// Where the registry is kept, for messages that have to name it.
#pragma once

#include <string>

// The path of the file that holds the registry; empty where the registry is
// the operating system's own, or when there is no place for the file (no
// home directory).
std::string RegistryFileName();
