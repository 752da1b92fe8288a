// Windows side of RegistryFile.h: the registry is the system's.
#include "platform/RegistryFile.h"

std::string RegistryFileName()
{
    return std::string();
}
