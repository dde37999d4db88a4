// The group membership editor in the real gaugedesk under Xvfb: a user who may authorize users
// opens Manage identities, selects a group and "Mange group"; the editor lists the members the
// store holds; one is removed and SAVE SETTINGS asks the cloud server (fake_cloud.py over
// verified HTTPS) for the group's chain, which comes up to date, and the editor says that the
// change itself cannot be uploaded. Screenshots in $BUILD/test-artifacts/gui_group_membership_e2e/.
#include "DesktopHarness.h"
#include "FakeCloud.h"

#include "DeskPaths.h"
#include "SeedAuthority.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"

#include <gtest/gtest.h>

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QThread>

namespace
{
// Walks the whole tree below root and returns the path of the first match, or an empty string when
// there is none. QDir::Hidden is needed for dot files and also to enter dot folders such as
// .config, which the walk would otherwise skip.
QString findFile(const QString &root, const QString &name)
{
    QDirIterator files(root, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

class GroupMembershipE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desk = std::make_unique<DesktopHarness>(QStringLiteral("gui_group_membership_e2e"));
        // GTEST_SKIP leaves SetUp and the test body is not run, but TearDown still is: it then
        // finds a cloud that was never started and nothing in saved.
        if (!desk->startDisplay())
            GTEST_SKIP() << desk->reason().toStdString();
    }
    void TearDown() override
    {
        cloud.stop();
        // A null value stands for a variable that was not set before, so it is removed again
        // instead of being left behind as an empty one.
        for (const QByteArray &name : saved.keys())
            saved.value(name).isNull() ? qunsetenv(name.constData())
                                       : qputenv(name.constData(), saved.value(name));
        TLKeyStorage::keyStorage().setFolder(QString());
    }

    // Works on the desktop's key store from this process: its home's environment, its store.
    void useDesktopStore()
    {
        // Each entry reads NAME=VALUE and is cut at the first equals sign only: HOME=/tmp/a=b
        // gives the name HOME and the value /tmp/a=b.
        for (const QString &entry : desk->environment()) {
            const QByteArray name = entry.section(QLatin1Char('='), 0, 0).toLatin1();
            // Only the variables that decide where files are kept are taken over; the others, such
            // as DISPLAY, stay as this process has them.
            if (!name.startsWith("XDG_") && name != "HOME")
                continue;
            // The old value has to be read before the next line replaces it. Call this method once
            // per test: a second call would store the desktop's values as the ones to restore.
            saved.insert(name, qgetenv(name.constData()));
            qputenv(name.constData(), entry.section(QLatin1Char('='), 1).toLocal8Bit());
        }
        DeskPaths::setApplicationNames();
        TLKeyStorage::keyStorage().setFolder(QString());
        ASSERT_TRUE(TLKeyStorage::keyStorage().loadIdentities());
        ASSERT_TRUE(TLKeyStorage::keyStorage().loadSignPairs());
    }

    // A user signed by the store's authority, stored.
    static TLIdentity member(const QString &name)
    {
        TLIdentity identity =
            TLIdentity::create(TLIdentity::User, QStringLiteral("/crew/%1").arg(name), name,
                               QStringLiteral("Nordal"), QStringLiteral("Rig 7"), {}, {}, {}, false, {});
        // Only the public half is kept; the private key is dropped with the temporary, so nothing
        // later in the test can sign as this member.
        identity.setPublicKey(TLKey_Private::generate().publicKey());
        QString error;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(SeedAuthority::signByAuthority(identity, &error)) << error.toStdString();
        EXPECT_TRUE(identity.save());
        return identity;
    }

    QString shot(const QString &step)
    {
        const QString path = desk->screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }

    // The tree rows whose text begins with the text (the manager and the editor are both
    // "widgetDialog" windows with a "treeWidget": their rows differ in their text).
    QList<UiEntry> rows(const QString &begins) const
    {
        QList<UiEntry> found;
        for (const UiEntry &e : desk->uiMap())
            if (e.name.startsWith(QLatin1String("treeWidget/")) && e.text.startsWith(begins))
                found.append(e);
        return found;
    }
    // Waits up to 15 s for such a row (shown) or for none (gone); false when it did not come.
    bool waitRows(const QString &begins, bool shown) const
    {
        QElapsedTimer timer;
        timer.start();
        // With shown true the loop runs while the list is empty, with shown false while it still
        // has rows. The map is read anew on each turn, and at least once before the time limit
        // counts.
        while (rows(begins).isEmpty() == shown) {
            if (timer.elapsed() > 15000)
                return false;
            QThread::msleep(100);
        }
        return true;
    }
    // The first of the matching rows. When none comes in time the entry is a default one, so
    // callers check valid() before they click it.
    UiEntry row(const QString &begins) const
    {
        return waitRows(begins, true) ? rows(begins).first() : UiEntry();
    }

    std::unique_ptr<DesktopHarness> desk;
    FakeCloud cloud;
    QHash<QByteArray, QByteArray> saved;
};

TEST_F(GroupMembershipE2E, RemovingAMemberAsksTheCloudForTheGroupsChain)
{
    ASSERT_TRUE(desk->seedIdentity(QStringLiteral("Ola Admin"), QStringLiteral("Nordal"),
                                   QStringLiteral("Office"), {QStringLiteral("authorizeUsers")}))
        << desk->reason().toStdString();
    useDesktopStore();
    QString error;
    // The authority has to exist before member() and the group's signing below use it.
    ASSERT_FALSE(SeedAuthority::ensure(&error).isNull()) << error.toStdString();
    const TLIdentity kari = member(QStringLiteral("Kari"));
    const TLIdentity per = member(QStringLiteral("Per"));
    TLIdentity group =
        TLIdentity::create(TLIdentity::Group, QStringLiteral("/groups/rig7"), QStringLiteral("Rig 7 crew"),
                           QStringLiteral("Nordal Wells"), QStringLiteral("Drilling"), {}, {}, {}, false, {});
    group.setPublicKey(TLKey_Private::generate().publicKey());
    // The group refers to its members by md5, so both are complete and signed before it is put
    // together.
    group.setMembers({kari.md5(), per.md5()});
    ASSERT_TRUE(SeedAuthority::signByAuthority(group, &error)) << error.toStdString();
    ASSERT_TRUE(group.save());

    // The reply carries no blocks: length 0 at offset 0, under the group's own md5. This is the
    // case where the chain is already up to date.
    cloud.start({FakeCloud::reply(
        200, QByteArray(),
        {{QStringLiteral("Content-Type"), QStringLiteral("application/vnd.kestrova.blockchain")},
         {QStringLiteral("Content-Length"), QStringLiteral("0")},
         {QStringLiteral("Content-Offset"), QStringLiteral("0")},
         {QStringLiteral("TLIdentityMD5"), group.md5()}})});
    const QString ini = findFile(desk->home(), QStringLiteral("SCADA.ini"));
    ASSERT_FALSE(ini.isEmpty());
    {
        // The block ends the life of the QSettings object, which writes the file out, before the
        // program starts and reads it. The cloud is started earlier because its port and
        // certificate go in here.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("cloudServer"), QStringLiteral("127.0.0.1:%1").arg(cloud.port));
        settings.setValue(QStringLiteral("cloudCAFile"), cloud.certificate);
    }

    ASSERT_TRUE(desk->startProgram());
    ASSERT_TRUE(desk->click(QStringLiteral("btnManageCertificates"), 30000))
        << desk->program().output().constData();
    // First the refusal: with a user selected instead of a group, the button must bring up a
    // prompt and not the editor.
    const UiEntry kariRow = row(QStringLiteral("Kari | Kari : Nordal : Rig 7"));
    ASSERT_TRUE(kariRow.valid()) << desk->program().output().constData();
    ASSERT_TRUE(desk->clickEntry(kariRow, 1));
    ASSERT_TRUE(desk->click(QStringLiteral("btnManageGroup")));
    ASSERT_TRUE(desk->waitForText(QStringLiteral("promptText"), QStringLiteral("You must select a group")));
    shot(QStringLiteral("not-a-group"));
    ASSERT_TRUE(desk->click(QStringLiteral("promptButtonOk")));

    const UiEntry groupRow = row(QStringLiteral("rig7 | Rig 7 crew"));
    ASSERT_TRUE(groupRow.valid());
    ASSERT_TRUE(desk->clickEntry(groupRow, 1));
    shot(QStringLiteral("identity-manager"));
    ASSERT_TRUE(desk->click(QStringLiteral("btnManageGroup")));
    ASSERT_TRUE(desk->waitForText(QStringLiteral("lblGroupName"), QStringLiteral("Group name: Rig 7 crew")));
    // The editor separates the organisation with a bar, while the manager's rows have the form
    // "Per | Per : Nordal : Rig 7". This text therefore matches in the editor only, and the wait
    // below for the row to go is not held up by the manager's row.
    const UiEntry perRow = row(QStringLiteral("Per | Nordal | Rig 7"));
    ASSERT_TRUE(perRow.valid());
    shot(QStringLiteral("group-members"));
    ASSERT_TRUE(desk->clickEntry(perRow, 1));
    ASSERT_TRUE(desk->click(QStringLiteral("btnRemove")));
    EXPECT_TRUE(waitRows(QStringLiteral("Per | Nordal | Rig 7"), false));
    shot(QStringLiteral("member-removed"));
    ASSERT_TRUE(desk->click(QStringLiteral("btnSaveSettings")));
    ASSERT_TRUE(desk->waitForText(QStringLiteral("promptText"),
                                  QStringLiteral("cannot upload group membership changes"), 30000))
        << desk->program().output().constData();
    shot(QStringLiteral("saved"));

    const QList<QJsonObject> requests = cloud.requests();
    // Exactly one request means that nothing was sent besides the read. It is an ASSERT because
    // first() below needs a list that is not empty.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().value(QStringLiteral("query")).toString(), QStringLiteral("a=ReadBlocks"));
    // This object still holds both members, since the removal happened in the program, so the md5
    // asked for is that of the group as it was stored before the edit.
    EXPECT_EQ(requests.first().value(QStringLiteral("body")).toString(),
              QStringLiteral("md5=") + group.md5());
}
} // namespace
