// Entry point of every test executable: GoogleTest/GoogleMock with the project's test environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Widgets render without a display; unit programs are found in the build's bin folder.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("UNIT_BIN_DIR", PROJECT_UNIT_BIN_DIR, 0);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
