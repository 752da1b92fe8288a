// A program that defines names of its own which the library's core and
// platform layer also use inside (a VariantClear, a SysAllocString, a CValue,
// a g_catalogue): linked with the static library, it links, each name is the
// program's own, and the engine works beside them.
#include <cstdio>

#include <formula/formula.hpp>

struct VARIANT {
    int nKind;
};

long VariantClear(VARIANT* pVariant)
{
    pVariant->nKind = 0;
    return 42;
}

char16_t* SysAllocString(const char16_t* psz)
{
    return const_cast<char16_t*>(psz);
}

class CValue {
public:
    void SetBool(bool bValue);
    bool m_bValue = false;
};

void CValue::SetBool(bool bValue)
{
    m_bValue = !bValue;
}

void FillCatalogue() {}

int g_catalogue = 7;

int main()
{
    VARIANT variant{3};
    CValue value;
    value.SetBool(true);
    const char16_t text[] = u"mine";
    const bool bOwn = VariantClear(&variant) == 42 && variant.nKind == 0 && SysAllocString(text) == text &&
                      !value.m_bValue && g_catalogue == 7;

    formula::Engine engine;
    engine.compile("y = a * b + sqrt(c)");
    engine.set("a", 2);
    engine.set("b", 3);
    engine.set("c", 16);
    std::printf("own names %s, y = %g\n", bOwn ? "kept" : "LOST", engine.calculate().as_number());
    return bOwn ? 0 : 1;
}
