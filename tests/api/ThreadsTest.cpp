// The builtin catalogue needs no set-up: engines made on several threads at
// once, as the first engines of the process, all find it whole. Its own
// program, so that no earlier test has made it ready.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <formula/formula.hpp>

namespace {

TEST(ThreadsTest, FirstEnginesOnSeveralThreadsShareTheCatalogue)
{
    struct CASE {
        const char* formula;
        double x;
        double expected;
    };
    const CASE cases[] = {
        {"y = sqrt(x) + mean(A1:A2)", 16.0, 4.0},
        {"y = floor(x) * 2", 2.5, 4.0},
        {"y = if(x > 1, x, 0 - x)", -3.0, 3.0},
        {"y = (x)mod(3) + exp10(1)", 7.0, 11.0},
    };
    constexpr std::size_t THREADS = 8;
    constexpr std::size_t ROUNDS = 50;
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < ROUNDS; ++round) {
                const CASE& c = cases[(t + round) % std::size(cases)];
                formula::Engine engine;
                formula::Error error;
                if (!engine.compile(c.formula, error)) {
                    failures[t] = std::string(c.formula) + ": " + error.what();
                    return;
                }
                while (std::optional<std::string> name = engine.missing())
                    engine.set(*name, *name == "x" ? c.x : 0.0);
                const double y = engine.calculate(error).as_number();
                if (error || y != c.expected) {
                    failures[t] = std::string(c.formula) + " gave " + std::to_string(y) + " " + error.what();
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < THREADS; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
