// The server's type library where the platform has no type libraries: there
// is none, and the engine answers GetTypeInfoCount with 0.
#include "server/TypeLibrary.h"

bool CTypeLibrary::IsEmbedded()
{
    return false;
}

HRESULT CTypeLibrary::GetInterfaceInfo(ITypeInfo** ppTypeInfo)
{
    if (ppTypeInfo != nullptr)
        *ppTypeInfo = nullptr;
    return DISP_E_BADINDEX;
}
