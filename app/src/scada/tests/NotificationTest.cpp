// Notifications: System's list, ids from other processes, updates, deletes, expiry, and
// the 0x16C1/0x16C2 messages the PCs get.
#include "RecordingClientLink.h"
#include "ScadaTestSupport.h"

#include "notifications/NotificationList.h"
#include "process/ExternalProcessManager.h"

#include "Message.h"

#include <gtest/gtest.h>

namespace
{

QByteArray frameOf(const Message &message)
{
    return QByteArray(message.buffer(), message.length());
}

class NotificationTest : public ::testing::Test
{
protected:
    void SetUp() override { fixture.system->processManager()->setClientLink(&link); }

    qint32 now() { return fixture.system->currentTime(); }

    void sendToken(const char *token, const Message &message)
    {
        fixture.dispatch(QString::fromLatin1(token), frameOf(message));
    }

    SystemFixture fixture;
    RecordingClientLink link;
};

TEST_F(NotificationTest, TokenIdsAreStoredNegatedAndAnnouncedToThePCs)
{
    Message add;
    ASSERT_TRUE(add.construct(0, "iiiSSiiii", 4242, 7, 1000, "Listing", "building day list", 0, 10, 5, 30));
    sendToken("Notification.add", add);

    ASSERT_EQ(fixture.system->notifications().size(), 1);
    EXPECT_EQ(fixture.system->notifications()[0].id(), -7);
    const QList<Message> changed = link.withCommand(MESSAGE_NOTIFICATION);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_STREQ(changed[0].formatString(), "iiiSSiii");
    EXPECT_EQ(changed[0].parameterAsInt32(0), 4242);
    EXPECT_EQ(changed[0].parameterAsInt32(1), -7);
    EXPECT_EQ(changed[0].parameterAsInt32(2), 1000);
    EXPECT_STREQ(changed[0].parameterAsString(3), "Listing");
    EXPECT_STREQ(changed[0].parameterAsString(4), "building day list");
    EXPECT_EQ(changed[0].parameterAsInt32(7), 5);

    Message update;
    ASSERT_TRUE(update.construct(0, "iiiSSiiii", 4242, 7, 1000, "Listing", "half way", 0, 10, 6, 30));
    sendToken("Notification.update", update);
    EXPECT_EQ(fixture.system->notifications()[0].current(), 6);
    EXPECT_EQ(fixture.system->notifications()[0].lastUpdate(), quint32(now()));
    EXPECT_EQ(link.withCommand(MESSAGE_NOTIFICATION).size(), 2);

    Message remove;
    ASSERT_TRUE(remove.construct(0, "ii", 4242, 7));
    sendToken("Notification.delete", remove);
    EXPECT_TRUE(fixture.system->notifications().isEmpty());
    const QList<Message> deleted = link.withCommand(MESSAGE_NOTIFICATION_DELETED);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].parameterAsInt32(0), 4242);
    EXPECT_EQ(deleted[0].parameterAsInt32(1), -7);
}

TEST_F(NotificationTest, TokenUpdateNeverCreates)
{
    Message update;
    ASSERT_TRUE(update.construct(0, "iiiSSiiii", 4242, 9, 1000, "x", "y", 0, 0, 0, 10));
    sendToken("Notification.update", update);
    EXPECT_TRUE(fixture.system->notifications().isEmpty());
    EXPECT_TRUE(link.sent.isEmpty());
}

TEST_F(NotificationTest, OwnConditionTakesIdsFromTheCounterAndUpdatesInPlace)
{
    qint32 id = -1;
    fixture.system->updateNotification(getpid(), id, quint32(now()), "Invalid System Time", "set the clock",
                                       0, 0, 0, 30, true);
    EXPECT_EQ(id, 1);
    fixture.clock.advance(5000);
    fixture.system->clearCurrentTime();
    fixture.system->updateNotification(getpid(), id, quint32(now()), "Invalid System Time", "still", 0, 0, 0,
                                       30, true);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(fixture.system->notifications().size(), 1);
    EXPECT_EQ(fixture.system->notifications()[0].longText(), QStringLiteral("still"));
    fixture.system->deleteNotification(getpid(), id);
    EXPECT_TRUE(fixture.system->notifications().isEmpty());
    EXPECT_EQ(link.withCommand(MESSAGE_NOTIFICATION_DELETED).size(), 1);
}

// Expiry by time-out and by the seconds since the last update.
struct ExpiryCase {
    const char *name;
    qint32 timeout;
    qint64 elapsedMs;
    bool expires;
};

class NotificationExpiry : public NotificationTest, public ::testing::WithParamInterface<ExpiryCase>
{
};

TEST_P(NotificationExpiry, ExpiresOnceSilentForItsTimeout)
{
    const ExpiryCase &c = GetParam();
    fixture.system->addNotification(getpid(), 5, quint32(now()), "t", "l", 0, 0, 0, c.timeout);
    fixture.clock.advance(c.elapsedMs);
    fixture.system->clearCurrentTime();
    fixture.system->expireOldNotifications();
    EXPECT_EQ(fixture.system->notifications().isEmpty(), c.expires);
    EXPECT_EQ(link.withCommand(MESSAGE_NOTIFICATION_DELETED).size(), c.expires ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationExpiry,
                         ::testing::Values(ExpiryCase{"ZeroAtOnce", 0, 0, true},
                                           ExpiryCase{"NeverWhenNegative", -1, 86400000, false},
                                           ExpiryCase{"NotBeforeItsTime", 10, 9000, false},
                                           ExpiryCase{"AtItsTime", 10, 10000, true},
                                           ExpiryCase{"ClockSetForward", 60, 3600000, true}),
                         [](const ::testing::TestParamInfo<ExpiryCase> &info) { return info.param.name; });

TEST_F(NotificationTest, ClockSetBackExpiresNothing)
{
    fixture.system->addNotification(getpid(), 5, quint32(now()), "t", "l", 0, 0, 0, 10);
    fixture.clock.setNow(fixture.clock.now().addSecs(-3600));
    fixture.system->clearCurrentTime();
    fixture.system->expireOldNotifications();
    EXPECT_EQ(fixture.system->notifications().size(), 1);
}

TEST(NotificationListHelpers, DesktopListingPutsSystemFirst)
{
    QList<Notification> own{Notification(1, 1, 0, "a", "", 0, 0, 0, -1),
                            Notification(1, 2, 0, "b", "", 0, 0, 0, -1)};
    const QList<Notification> all = NotificationList::desktopListing(own, nullptr);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id(), 1);
    EXPECT_EQ(NotificationList::indexOfID(all, 2), 1);
    EXPECT_EQ(NotificationList::indexOfID(all, 3), -1);
}

} // namespace
