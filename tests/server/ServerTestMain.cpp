#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

// Whatever a test does, the registry it reaches is a file of this run's own:
// the user's registry is never read or written.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    std::random_device random;
    const fs::path dir = fs::temp_directory_path() / ("formula-server-test-" + std::to_string(random()));
    fs::create_directories(dir);
    setenv("FORMULA_REGISTRY", (dir / "registry").c_str(), 1);
    const int nResult = RUN_ALL_TESTS();
    std::error_code error;
    fs::remove_all(dir, error);
    return nResult;
}
