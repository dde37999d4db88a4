// gaugedesk-seed-identity: stores a user identity for gaugedesk, signed by this computer's
// sign pair (made when missing), and prints its key. Tests and demos seed their identities
// with it; it uses the same names and folders as gaugedesk.
#include "DeskLog.h"
#include "DeskPaths.h"
#include "NewUserIdentity.h"
#include "PermissionNames.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLIdentity.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>

namespace
{
enum Status { Done = 0, Failed = 1, UsageError = 2 };

const char Usage[] = "usage: gaugedesk-seed-identity --name N [--company C] [--group G] "
                     "[--permission P [P ...]] [--current]\n";

const QStringList &knownPermissions()
{
    using namespace PermissionNames;
    static const QStringList names{advancedFunctions, control,       AVTest,         diagnostics, shell,
                                   debug,             testFunctionality, viewData,    downloadData, changeNetwork,
                                   viewSystemTab,     authorizeUsers, fieldUser,      endUser};
    return names;
}

int fail(Status status, const QString &text)
{
    std::fprintf(stderr, "gaugedesk-seed-identity: %s\n", text.toLocal8Bit().constData());
    if (status == UsageError)
        std::fputs(Usage, stderr);
    return status;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DeskPaths::setApplicationNames();
    DeskLog::setHandler([](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    });

    QString name, company, group;
    bool nameGiven = false, current = false;
    QStringList permissions;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return Done;
        }
        if (word == QLatin1String("--current")) {
            current = true;
        } else if (word == QLatin1String("--permission")) {
            int taken = 0;
            while (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--"))) {
                const QString permission = arguments.at(++i);
                if (!knownPermissions().contains(permission))
                    return fail(UsageError, QStringLiteral("unknown permission \"%1\"").arg(permission));
                if (!permissions.contains(permission))
                    permissions.append(permission);
                ++taken;
            }
            if (taken == 0)
                return fail(UsageError, QStringLiteral("--permission needs at least one name"));
        } else if (word == QLatin1String("--name") || word == QLatin1String("--company") ||
                   word == QLatin1String("--group")) {
            if (i + 1 >= arguments.size())
                return fail(UsageError, QStringLiteral("%1 needs a value").arg(word));
            const QString value = arguments.at(++i);
            if (word == QLatin1String("--name")) {
                name = value;
                nameGiven = true;
            } else if (word == QLatin1String("--company")) {
                company = value;
            } else {
                group = value;
            }
        } else {
            return fail(UsageError, QStringLiteral("unknown argument \"%1\"").arg(word));
        }
    }
    if (!nameGiven || name.trimmed().isEmpty())
        return fail(UsageError, QStringLiteral("--name is required"));

    StartupIdentity::prepareKeyStorage();
    if (!StartupIdentity::prepareDeviceSignPair(TLCloudEngine::findComputerName(), TLCloudEngine::findLoggedInUser()))
        return fail(Failed, QStringLiteral("no sign pair for this computer"));
    QString error;
    const TLIdentity identity = NewUserIdentity::createSigned(name, company, group, permissions, &error);
    if (identity.isNull())
        return fail(Failed, error);
    if (current) {
        TLCloudEngine::engine().setIdentity(identity);
        if (!StartupIdentity::rememberCurrentIdentity())
            return fail(Failed, QStringLiteral("the identity is stored but could not be made current"));
    }
    std::printf("%s\n", identity.md5().toLatin1().constData());
    return std::fflush(stdout) == 0 ? Done : Failed;
}
