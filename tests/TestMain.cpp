#include <gtest/gtest.h>

#include "builtins/BuiltinCatalogue.h"

namespace {

// The catalogue lives for the whole test program, as it does for a loaded server.
class CCatalogueEnvironment : public ::testing::Environment {
public:
    void SetUp() override { FillCatalogue(); }
    void TearDown() override { EmptyCatalogue(); }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new CCatalogueEnvironment);
    return RUN_ALL_TESTS();
}
