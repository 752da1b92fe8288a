// Calculates one formula through the installed C++ interface and prints the
// library's version and the result: "1.0.0 y = 42".
#include <cstdio>
#include <string>

#include <formula/formula.hpp>

int main()
{
    formula::Engine engine;
    engine.compile("y = a * b");
    engine.set("a", 6.0);
    engine.set("b", 7.0);
    const std::string version(formula::version());
    std::printf("%s y = %g\n", version.c_str(), engine.calculate().as_number());
    return 0;
}
