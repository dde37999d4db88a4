// gaugedesk-seed-identity: stores a user identity for gaugedesk and prints its key. The
// identity has the public key of this computer's sign pair (made when missing) and is signed
// by the store's test authority, which grants the rights in a block (SeedAuthority.h); with
// --pending it is an identity request signed by the computer's pair alone. Tests and demos
// seed their identities with it; it uses the same names and folders as gaugedesk.
#include "DeskLog.h"
#include "DeskPaths.h"
#include "NewUserIdentity.h"
#include "PermissionNames.h"
#include "RequestPayload.h"
#include "StagedFile.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLIdentity.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>
#include <utility>

namespace
{
// Reads the whole command line and refuses wrong usage before it touches the key storage, then
// prepares the storage and the sign pair, creates the identity, writes the output files asked for
// and makes the identity current if told to. Each step needs the one before it, and the first
// failure ends the program through fail() with its exit status. Log lines and errors go to stderr,
// so on success stdout holds nothing but the key and a script can capture it.
enum Status { Done = 0, Failed = 1, UsageError = 2 };

const char Usage[] =
    "usage: gaugedesk-seed-identity --name N [--company C] [--group G] [--permission P [P ...]] [--current]\n"
    "         [--authority] [--pending] [--path /P] [--email E] [--phone P] [--sms]\n"
    "         [--request-out FILE] [--qr-payload-out FILE]\n"
    "  --authority       also grant \"authorizeUsers\"\n"
    "  --pending         an identity request, signed by this computer only (no rights)\n"
    "  --request-out     write the identity's request bytes (the image code's data)\n"
    "  --qr-payload-out  write the request's QR payload (RequestPayload.h)\n";

// The names --permission accepts. A right that is added to PermissionNames but not here is refused
// as unknown.
const QStringList &knownPermissions()
{
    using namespace PermissionNames;
    static const QStringList names{
        advancedFunctions, control,  AVTest,       diagnostics,   shell,         debug,
        testFunctionality, viewData, downloadData, changeNetwork, viewSystemTab, authorizeUsers,
        fieldUser,         endUser};
    return names;
}

// Options with a value, in the order of NewUserIdentity::Fields' texts, then the output files.
const QStringList &valueOptions()
{
    // The position in this list picks the target in main(): "--path" has index 3 and so fills
    // targets[3], which is fields.path. A new option has to go in at the same position in both
    // lists.
    static const QStringList options{QStringLiteral("--name"),        QStringLiteral("--company"),
                                     QStringLiteral("--group"),       QStringLiteral("--path"),
                                     QStringLiteral("--email"),       QStringLiteral("--phone"),
                                     QStringLiteral("--request-out"), QStringLiteral("--qr-payload-out")};
    return options;
}

// Returns the status it was given, so a caller can report and leave in one statement. The usage
// text follows only a UsageError; a Failed run prints its one line.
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
    // Set before anything is stored, so that the identity ends up where gaugedesk itself looks for
    // it.
    DeskPaths::setApplicationNames();
    DeskLog::setHandler(
        [](const QString &line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); });

    NewUserIdentity::Fields fields;
    // A reference into fields: the value written through targets[] below is what the check for an
    // empty name sees.
    QString &name = fields.name;
    QString requestOut, qrPayloadOut;
    bool nameGiven = false, current = false, pending = false;
    QStringList permissions;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        // Takes effect when it is reached, so a wrong word before it is still reported as an
        // error.
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return Done;
        }
        if (word == QLatin1String("--current")) {
            current = true;
        } else if (word == QLatin1String("--pending")) {
            pending = true;
        } else if (word == QLatin1String("--sms")) {
            fields.sms = true;
        } else if (word == QLatin1String("--authority")) {
            // Keeps the right from being listed twice when "--permission authorizeUsers" is given
            // as well, in either order.
            if (!permissions.contains(PermissionNames::authorizeUsers))
                permissions.append(PermissionNames::authorizeUsers);
        } else if (word == QLatin1String("--permission")) {
            int taken = 0;
            // Takes every word up to the next one that begins with "--": "--permission control
            // viewData --current" takes two rights and leaves --current to the outer loop. Moving
            // i forward here keeps the names from being read again as options.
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
        } else if (valueOptions().contains(word)) {
            if (i + 1 >= arguments.size())
                return fail(UsageError, QStringLiteral("%1 needs a value").arg(word));
            // An option given twice keeps its last value, as the target is simply assigned again.
            const QString value = arguments.at(++i);
            nameGiven = nameGiven || word == QLatin1String("--name");
            QString *targets[] = {&fields.name,  &fields.company, &fields.group, &fields.path,
                                  &fields.email, &fields.phone,   &requestOut,   &qrPayloadOut};
            *targets[valueOptions().indexOf(word)] = value;
        } else {
            return fail(UsageError, QStringLiteral("unknown argument \"%1\"").arg(word));
        }
    }
    // A name of nothing but spaces is refused like a missing one.
    if (!nameGiven || name.trimmed().isEmpty())
        return fail(UsageError, QStringLiteral("--name is required"));
    // Also refuses --pending with --authority, which has put a right into the list by now. Rights
    // are refused here and not silently dropped.
    if (pending && !permissions.isEmpty())
        return fail(UsageError, QStringLiteral("a pending identity holds no rights"));
    // An empty path is let through; only one that was given has to begin with "/".
    if (!fields.path.isEmpty() && !fields.path.startsWith(QLatin1Char('/')))
        return fail(UsageError, QStringLiteral("--path must begin with \"/\""));

    // Comes before the sign pair, which is looked up in this storage and saved there when it has
    // to be made.
    StartupIdentity::prepareKeyStorage();
    if (!StartupIdentity::prepareDeviceSignPair(TLCloudEngine::findComputerName(),
                                                TLCloudEngine::findLoggedInUser()))
        return fail(Failed, QStringLiteral("no sign pair for this computer"));
    QString error;
    const TLIdentity identity = pending ? NewUserIdentity::createRequest(fields, &error)
                                        : NewUserIdentity::createAuthorized(fields, permissions, &error);
    // A null identity is the sign of failure for both ways of creating one; error then holds the
    // reason.
    if (identity.isNull())
        return fail(Failed, error);
    const QByteArray request = identity.serializeHelperInternal(true);
    const QByteArray payload = RequestPayload::make(identity);
    // The identity is already stored at this point. A file that cannot be written ends the run as
    // Failed but leaves the identity in the store, along with a request file written before it. An
    // empty file name means that output was not asked for.
    for (const auto &[file, bytes] : {std::pair{requestOut, request}, std::pair{qrPayloadOut, payload}}) {
        if (!file.isEmpty() && !StagedFile::writeAll(file, bytes, &error))
            return fail(Failed, QStringLiteral("%1 not written: %2").arg(file, error));
    }
    if (current) {
        // rememberCurrentIdentity() takes the identity from the engine, so it has to be set there
        // first.
        TLCloudEngine::engine().setIdentity(identity);
        if (!StartupIdentity::rememberCurrentIdentity())
            return fail(Failed, QStringLiteral("the identity is stored but could not be made current"));
    }
    // Printed last, so a key on stdout means that the identity, its files and the current choice
    // are all in place.
    std::printf("%s\n", identity.md5().toLatin1().constData());
    // printf() may only have filled the buffer. The flush shows whether the key really went out,
    // so a full disk or a closed pipe ends as Failed.
    return std::fflush(stdout) == 0 ? Done : Failed;
}
