// Tests of the readers of outside input; JUCE's core only, so the sanitizer
// build runs them too. HOME is a temporary folder for the whole run.
#include <gtest/gtest.h>

#include "support/temp_home.h"

int main(int argc, char** argv)
{
    testsupport::TempHome home("korvane-reader-home");
    if (!home.valid())
        return 2;

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
