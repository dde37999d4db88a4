// The SNMP agent's user, rewritten from the passwords a desktop sends masked.
#include "ConnectionManager.h"

#include "System.h"

#include "LinkConstants.h"
#include "StagedFile.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

constexpr int MinimumNonce = 8;
constexpr int MinimumPassword = 8;
constexpr int MaximumPassword = 40;
constexpr int MaskBytes = 20;

const QString AgentUsersFile = QStringLiteral("/var/net-snmp/snmpd.conf");
const QString WatchScript = QStringLiteral("/root/watchsnmpd.sh");

QByteArray maskSalt()
{
    // The option counts only when it is exactly 8 bytes; otherwise the default applies. The
    // desktop must mask with the same salt, or unmasking yields other bytes.
    if (g_pSystem) {
        const QByteArray setting =
            g_pSystem->option(QLatin1String(LinkConstants::SnmpMaskSaltOption)).toLatin1();
        if (setting.size() == 8)
            return setting;
    }
    return QByteArray(LinkConstants::SnmpMaskSaltDefault);
}

QByteArray unmask(const QByteArray &masked, const QByteArray &digest)
{
    QByteArray plain = masked;
    // XOR undoes itself: 0x41 masked with 0x0F is 0x4E, and 0x4E with 0x0F is 0x41 again. The
    // bound keeps the index inside the 20-byte SHA-1 digest.
    for (int i = 0; i < plain.size() && i < MaskBytes; ++i)
        plain[i] = char(plain.at(i) ^ digest.at(i));
    return plain;
}

// A password the agent's configuration line carries as one plain word.
bool isSafePassword(const QByteArray &password)
{
    for (const char c : password) {
        // Where char is signed, a byte from 0x80 up would be negative and fall below 0x21; the
        // cast lets it pass. Below 0x21 lie the space and the line break, which would split the
        // word or end the configuration line.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F || c == '"' || c == '\'' || c == '#' || c == '\\')
            return false;
    }
    return true;
}

// Starts the agent's watcher, which starts the agent on its users file.
void restartAgent(ConnectionManager &manager)
{
    const QString script = UnitPaths::machinePath(WatchScript);
    if (QFileInfo(script).isExecutable()) {
        SystemActions::LaunchOptions options;
        options.discardOutput = true;
        options.newProcessGroup = true;
        const SystemActions::Launched launched = SystemActions::launch(script, {}, options);
        manager.debug("run watchsnmpd.sh returned %d", launched.started() ? 0 : -1);
    } else {
        // Only logged: setSNMPPassword's result tells whether the users file was written, not
        // whether the agent runs.
        manager.debug("run watchsnmpd.sh: not present, not run");
    }
}

} // namespace

bool ConnectionManager::setSNMPPassword(const QByteArray &nonce, const QByteArray &maskedAuth,
                                        const QByteArray &maskedPrivacy)
{
    const auto lengthFits = [](const QByteArray &password) {
        return password.size() >= MinimumPassword && password.size() <= MaximumPassword;
    };
    // Masking keeps the length, so limits checked on the masked bytes hold for the plain passwords
    // too.
    if (nonce.size() < MinimumNonce || !lengthFits(maskedAuth) || !lengthFits(maskedPrivacy)) {
        debug("setSNMPPassword: nonce or password of a wrong length, nothing changed");
        return false;
    }
    const QByteArray digest = QCryptographicHash::hash(nonce + maskSalt(), QCryptographicHash::Sha1);
    const QByteArray auth = unmask(maskedAuth, digest);
    const QByteArray privacy = unmask(maskedPrivacy, digest);
    if (!isSafePassword(auth) || !isSafePassword(privacy)) {
        debug("setSNMPPassword: a password holds characters the agent's configuration cannot carry, "
              "nothing changed");
        return false;
    }

    // The watcher is killed ahead of snmpd because it is what starts the agent. Both are told to
    // stop before the file is replaced, as net-snmp rewrites this file itself when it shuts down.
    // Exit codes are only logged, so a name with no running process does not stop the change.
    for (const char *name : {"snmpbridge", "watchsnmpd.sh", "snmpd"}) {
        const SystemActions::Result result =
            SystemActions::run(QStringLiteral("killall"), {QLatin1String(name)});
        debug("killall %s returned %d", name, result.exitCode);
    }

    // The whole file becomes the one user line; older usmUser lines go with the rest.
    const QString path = UnitPaths::machinePath(AgentUsersFile);
    QDir().mkpath(QFileInfo(path).path());
    // net-snmp reads createUser at its start and puts a usmUser line with derived keys in its
    // place, so the new user exists only after the restart below.
    const QByteArray line = "createUser snmpbridge-ro SHA " + auth + " AES " + privacy + "\n";
    QString error, notice;
    const bool written = StagedFile::writeSecret(path, line, StagedFile::ownerOnly(), &error, &notice);
    if (!notice.isEmpty() && g_pSystem)
        g_pSystem->logSystemMessage(QStringLiteral("SNMP passwords saved: %1").arg(notice));
    debug("remove usmUser returned %d", written ? 0 : 1);
    debug("add createUser returned %d", written ? 0 : 1);
    if (!written) {
        // The agent comes back with the users it had.
        debug("setSNMPPassword: %s", error.toLocal8Bit().constData());
        restartAgent(*this);
        return false;
    }

    restartAgent(*this);
    return true;
}
