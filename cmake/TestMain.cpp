// Entry point of every test executable: GoogleTest/GoogleMock with the project's test environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Widgets render without a display; unit programs are found in the build's bin folder.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("UNIT_BIN_DIR", PROJECT_UNIT_BIN_DIR, 0);
#ifdef PROJECT_SANITIZER_REPORT_DIR
    // Children inherit these: their reports are files a last test checks, not lost stderr.
    // faketime is preloaded ahead of the sanitizer runtime in some tests.
    setenv("ASAN_OPTIONS",
           "verify_asan_link_order=0:detect_leaks=1:log_path=" PROJECT_SANITIZER_REPORT_DIR "/asan", 0);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:log_path=" PROJECT_SANITIZER_REPORT_DIR "/ubsan", 0);
#endif
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
