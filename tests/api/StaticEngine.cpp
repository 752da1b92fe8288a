// Engines in a program's own static objects, with the library linked
// statically: the object files of the program come first in the link, so
// their static objects are made before the library's own, and the catalogue
// must be ready for them all the same (and still there when they go).
#include <cstdio>

#include <formula/formula.hpp>

namespace {

double CalculatedBeforeMain()
{
    formula::Engine engine;
    engine.compile("y = sqrt(a) + 1");
    engine.set("a", 16.0);
    return engine.calculate().as_number();
}

const double s_dBeforeMain = CalculatedBeforeMain();

// Made before main, used in main, destroyed after it.
formula::Engine s_engine;

}  // namespace

int main()
{
    s_engine.compile("= 2 * 3");
    std::printf("%g %g\n", s_dBeforeMain, s_engine.calculate().as_number());
}
