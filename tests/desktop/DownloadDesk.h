// The Data page tests' common ground: a unit holding a generated job, gaugedesk under Xvfb
// with an identity and the units catalogue seeded, its login, and a relay between the two that
// counts, paces or rewrites what the unit sends.
#pragma once

#include "CountRelay.h"
#include "DesktopHarness.h"
#include "JobTree.h"
#include "LinkTestSupport.h"
#include "UnitsCatalogue.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

namespace downloaddesk
{
const QString Job = QStringLiteral("wellA");
const QString User = QStringLiteral("chief");
const QString Password = QStringLiteral("s3cret pass");

inline QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// Relative path -> digest of every file below a folder matching the patterns (all when none),
// the download's own dot-named files left out.
inline QMap<QString, QByteArray> filesBelow(const QString &folder, const QStringList &patterns = {})
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, patterns, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1Char('.')))
            continue;
        files.insert(path.mid(folder.size()), digestOf(path));
    }
    return files;
}

inline QMap<QString, QByteArray> calcFiles(const QString &folder)
{
    return filesBelow(folder, {QStringLiteral("calcData.gdf")});
}

// Every path below the folder whose name ends in the suffix.
inline QStringList filesEndingIn(const QString &folder, const QString &suffix)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix))
            found << path;
    }
    return found;
}
} // namespace downloaddesk

class DownloadDesk : public LinkEndToEnd
{
protected:
    explicit DownloadDesk(const QString &artifacts) : desk(artifacts) {}

    void SetUp() override
    {
        LinkEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    void TearDown() override
    {
        if (scada.pid() > 0 && scada.running()) {
            scada.signal(SIGTERM);
            scada.wait(15000);
        }
    }
    QString shot(const QString &step)
    {
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }
    QString localJob() const { return dataLocation() + QStringLiteral("/SN_300/") + downloaddesk::Job; }
    QString dataLocation() const { return desk.home() + QStringLiteral("/My Documents/TolvarData"); }
    QString unitJob() const { return root() + QStringLiteral("/root/data/") + downloaddesk::Job; }

    // The unit with its user, the desktop's identity and the whole units catalogue as a first
    // run writes it (temperatures in degC), and the program's settings given.
    void prepareDesk(const QMap<QString, QVariant> &settings = {})
    {
        startUnit();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(client({QStringLiteral("create-user"), downloaddesk::User, downloaddesk::Password,
                          QStringLiteral("--admin")})
                      .status,
                  0);
        ASSERT_TRUE(desk.seedIdentity(
            QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
            {QStringLiteral("control"), QStringLiteral("viewData"), QStringLiteral("downloadData"),
             QStringLiteral("viewSystemTab"), QStringLiteral("advancedFunctions")}))
            << desk.reason().toStdString();
        clearUnitsCatalogue();
        createDefaultUnitsConversions();
        ASSERT_TRUE(findUnitsClass(QStringLiteral("Temperature"))
                        .setCurrentConversion(QStringLiteral("Temperature.degC")));
        for (const QString &folder :
             {desk.home(), desk.home() + QStringLiteral("/.local/share/Kestrova/gaugedesk")}) {
            QDir().mkpath(folder);
            ASSERT_TRUE(saveUnitsConversions(folder + QStringLiteral("/unitsConversions.xml")));
            ASSERT_TRUE(saveUnitsClasses(folder + QStringLiteral("/unitsClasses.xml")));
        }
        // Beside what the identity's seeding wrote there.
        QSettings program(desk.home() + QStringLiteral("/.config/Kestrova/gaugedesk.conf"),
                          QSettings::IniFormat);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            program.setValue(it.key(), it.value());
        program.sync();
        ASSERT_EQ(program.status(), QSettings::NoError);
    }

    // A relay from a port of its own to the unit's link port; its port, or 0.
    int startRelay(TestProcess &relay, const QString &countFile, const QStringList &extra = {})
    {
        return startCountRelay(relay, python, port, countFile, extra);
    }

    // gaugedesk connected to the unit (or to a relay's port), logged in, its job shown and the
    // page given on the Data tab.
    void login(const QString &dataPage, int linkPort = 0)
    {
        QStringList env;
        for (const QString &entry : environment())
            if (!linkPort || !entry.startsWith(QLatin1String("SCADA_LINK_PORT=")))
                env << entry;
        if (linkPort)
            env << QStringLiteral("SCADA_LINK_PORT=%1").arg(linkPort);
        ASSERT_TRUE(desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, env));
        if (!desk.waitFor(QStringLiteral("txtUsername"), 30000).valid()) {
            shot(QStringLiteral("no-login"));
            FAIL() << desk.program().output().constData();
        }
        ASSERT_TRUE(desk.typeInto(QStringLiteral("txtUsername"), downloaddesk::User));
        ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassword"), downloaddesk::Password));
        shot(QStringLiteral("login"));
        ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
        ASSERT_TRUE(desk.waitGone(QStringLiteral("dlgLogin"), 20000));
        // The unit checks the password at its own pace; the window settles once the job is known.
        ASSERT_TRUE(desk.waitForText(QStringLiteral("lblJob"), downloaddesk::Job, 90000))
            << desk.program().output().constData();
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt)
            shown = desk.click(QStringLiteral("tabs/Data")) && desk.waitFor(dataPage, 10000).valid();
        if (!shown) {
            shot(QStringLiteral("no-data-page"));
            FAIL() << desk.program().output().constData();
        }
    }

    DesktopHarness desk;
};
