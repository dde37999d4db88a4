// Desktop link frames for the unit's link tests.
#pragma once

#include "Message.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <utility>

// The frame of one message; a message that cannot be built fails the test.
template <typename... Args> QByteArray frame(int command, const char *format, Args &&...values)
{
    Message message;
    EXPECT_TRUE(message.construct(command, format, std::forward<Args>(values)...));
    return message.frame();
}
