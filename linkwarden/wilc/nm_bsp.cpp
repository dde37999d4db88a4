/*
 * Supplies the board services of the driver: sleeping, memory, and reset and init calls that do
 * nothing. A sleep function, once set, replaces the real wait.
 */
#include "nm_bus.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace
{
std::function<void(uint32_t)> &sleepFunction()
{
    static std::function<void(uint32_t)> function;
    return function;
}
} // namespace

void nm_bsp_set_sleep(std::function<void(uint32_t)> sleep)
{
    sleepFunction() = std::move(sleep);
}

int8_t nm_bsp_init(void)
{
    return 0;
}

// Power and reset go through the chip's control word.
void nm_bsp_reset(void) {}

void nm_bsp_sleep(uint32_t milliseconds)
{
    if (sleepFunction()) {
        sleepFunction()(milliseconds);
        return;
    }
    struct timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = long(milliseconds % 1000) * 1000000L;
    // nanosleep stores the time left back into wait, so an interrupted sleep resumes with the
    // remainder.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void *nm_bsp_malloc(uint32_t size)
{
    return std::malloc(size);
}

void nm_bsp_free(void *pointer)
{
    std::free(pointer);
}
