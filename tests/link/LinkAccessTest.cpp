// Who may do what on the unit, end to end through the real scada, netbridge and vaultkeeper:
// every row of the dispatcher's own access table with a user who lacks the row's item and
// one who holds it, the file relay's paths by mode and user, the last administrator and the
// names that can never be jobs.
#include "LinkTestSupport.h"

#include "BatchDownloadText.h"
#include "LZFDownloadRecord.h"
#include "LinkCommandTable.h"
#include "LinkRights.h"
#include "link/FileItems.h"
#include "link/LinkHandlers.h"
#include "link/UnitItems.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>

#include <csignal>
#include <functional>
#include <map>

#include <unistd.h>

using namespace LinkConstants;

namespace
{

// Checks over real connections what the unit lets a user do. The fixture creates users with
// different rights and logs them in; a request is judged by its reply and often by the unit's
// files on disk, before and after. One group of tests walks the dispatcher's command table and
// compares it with the expectations written here. The other drives the file relay with paths,
// handles, links and running downloads, including rights withdrawn while a session stays open.
// startUnit comes before makeUsers, because the accounts are created over a connection.
QByteArray loginDigest(const QByteArray &password, const QByteArray &challenge)
{
    // A longer password is cut to 511 bytes before the padding, so the padded form never exceeds
    // 512.
    QByteArray padded = password.left(511);
    // Zero bytes fill the password up to a multiple of 8: the 9 bytes of "Pass-4711" get 7 and
    // become 16. The outer remainder keeps a length that already fits from gaining 8 more.
    padded.append(QByteArray((8 - padded.size() % 8) % 8, '\0'));
    // The challenge follows the padded password, so the digest belongs to one login attempt and
    // the password itself is not sent.
    return QCryptographicHash::hash(padded + challenge, QCryptographicHash::Sha1);
}

// The unit's users: name, password, the items granted after creation.
struct TestUser {
    const char *name;
    // Read by holdsFor. makeUsers does not look at it but creates Chief with a literal 1 and the
    // others with 0, so the two places have to agree.
    bool admin;
    // Null when nothing is granted after the creation. For Chief it is null too, since the rights
    // come with being an administrator.
    const char *item;
};
// Operator, Watcher and Sheller hold one item each and Viewer none, so a refusal can be put down
// to one missing item.
const TestUser Chief{"chief", true, nullptr};
const TestUser Operator{"operator", false, UnitItems::Control};
const TestUser Viewer{"viewer", false, nullptr};
const TestUser Watcher{"watcher", false, UnitItems::DebugMessages};
const TestUser Sheller{"sheller", false, UnitItems::LaunchShell};
const QByteArray Password = "Pass-4711";

// What came back for a request, up to the reply of a time request sent after it.
struct Outcome {
    // Tells silence from an empty reply, which would otherwise look the same: both leave the
    // format empty and the value 0.
    bool answered = false;
    QByteArray format;
    // Filled for a reply whose format starts with "c" or "i". For another format it stays 0, so a
    // 0 means something only together with the format.
    int firstValue = 0;
};

// A batch download's stream as its blocks arrive: its records, the bytes of its files, and
// whether its end record came.
struct DownloadStream {
    LZFDownloadStreamReader reader;
    std::vector<LZFDownloadRecord> records;
    // The bytes of the download's files run together with nothing between them, so a whole
    // comparison makes sense where a test knows which files can come.
    QByteArray contents;
    bool ended = false;

    // Adds one block to the stream. A failed ASSERT ends this method only, so a caller that loops
    // until the end record has to look for the failure itself or it goes on waiting.
    void take(const Message &block)
    {
        // A block carries the download's id and its bytes. A refusal is an empty reply without
        // parameters, which would give nothing to feed.
        ASSERT_EQ(block.parameterCount(), 2) << "the download was refused whole";
        reader.feed(block.parameterAsByteArray(1));
        LZFDownloadRecord record;
        // One block may hold several records, so the reader is emptied before the next block is
        // taken.
        while (reader.next(&record)) {
            QByteArray data;
            if (record.decodeData(&data))
                contents += data;
            // Once set it stays set, whatever records follow, so a waiting loop cannot miss the
            // end record.
            ended = ended || record.isEnd();
            records.push_back(record);
        }
    }
};

// The helpers name files by their path on the unit, such as "/root/config/job.xml", and put root()
// in front to reach them on the host.
class UnitAccess : public LinkEndToEnd
{
protected:
    // The order is fixed: the digest needs the challenge from the login request, and that request
    // follows the identification. Gives false when a step fails or the unit answers anything but
    // 1. It uses the password shared by the accounts of makeUsers.
    bool logIn(RawLink &link, const TestUser &user)
    {
        Message reply;
        if (!link.connect(port) || !link.identify() ||
            !link.request(&reply, 10000, MESSAGE_LOGIN_REQUEST, ""))
            return false;
        const QByteArray response = loginDigest(Password, reply.parameterAsByteArray(0));
        return link.request(&reply, 10000, MESSAGE_LOGIN_RESPONSE, "SB", user.name, response) &&
               reply.parameterAsInt8(0) == 1;
    }

    // The first account is made on a link that has not logged in, which the unit accepts while it
    // has no users. The others are made by Chief, since from then on creating users needs
    // "UserAdmin". An item is granted by a request of its own after the creation.
    void makeUsers()
    {
        RawLink first;
        Message reply;
        ASSERT_TRUE(first.connect(port) && first.identify());
        ASSERT_TRUE(
            first.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", Chief.name, Password.constData(), 1));
        ASSERT_EQ(reply.parameterAsInt8(0), 1);
        RawLink chief;
        ASSERT_TRUE(logIn(chief, Chief));
        for (const TestUser &user : {Operator, Viewer, Watcher, Sheller}) {
            ASSERT_TRUE(
                chief.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", user.name, Password.constData(), 0));
            ASSERT_EQ(reply.parameterAsInt8(0), 1) << user.name;
            if (user.item) {
                ASSERT_TRUE(
                    chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", user.name, user.item, 1));
                ASSERT_EQ(reply.parameterAsInt8(0), 1) << user.name;
            }
        }
    }

    // Sends through the callback, then a request of another command that always answers;
    // the first message of the command that arrives before that answer.
    Outcome exchange(RawLink &link, int command, const std::function<bool(RawLink &)> &send)
    {
        // The closing request must be a different command, or its reply could not be told from the
        // one under test. A time request is therefore closed by an information request.
        const int sentinel =
            command == MESSAGE_GET_SYSTEM_TIME ? MESSAGE_GET_SYSTEM_INFO : MESSAGE_GET_SYSTEM_TIME;
        Outcome outcome;
        // EXPECT is used because a failed ASSERT cannot return from a function with a value.
        EXPECT_TRUE(send(link));
        EXPECT_TRUE(link.send(sentinel, ""));
        for (;;) {
            Message next;
            // The method relies on the unit answering a link's requests in order: when the closing
            // reply arrives and nothing of the tested command came first, the tested request was
            // met with silence. A dead link ends the loop after 15 seconds.
            if (!link.receiveAny(&next, 15000)) {
                ADD_FAILURE() << "no answer to the closing request after 0x" << std::hex << command;
                return outcome;
            }
            if (next.command() == sentinel)
                return outcome;
            // Later messages of the same command are passed over, so the first reply decides.
            if (next.command() == command && !outcome.answered) {
                outcome.answered = true;
                outcome.format = next.formatString();
                // The value is read with the type its format names; a reply without parameters has
                // nothing to read.
                if (next.parameterCount() > 0 && outcome.format.startsWith('c'))
                    outcome.firstValue = next.parameterAsInt8(0);
                else if (next.parameterCount() > 0 && outcome.format.startsWith('i'))
                    outcome.firstValue = next.parameterAsInt32(0);
            }
        }
    }

    // Every file of the unit's configuration and data areas with its digest, leaving out
    // what the unit writes on its own (message log, data files, status).
    QMap<QString, QByteArray> unitFiles() const
    {
        // Two of these maps can be compared with ==, which shows a file that was added, removed or
        // changed. An empty folder leaves no trace in it.
        QMap<QString, QByteArray> files;
        for (const QString &area :
             {QStringLiteral("/root/config"), QStringLiteral("/root/data"), QStringLiteral("/mmc")}) {
            // The iterator is not told to follow symbolic links, so a linked folder is not walked
            // and its files are not listed a second time under the link.
            QDirIterator it(root() + area, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.endsWith(QLatin1String(".gdf")) || path.endsWith(QLatin1String("/messages.txt")) ||
                    path.endsWith(QLatin1String("/lastboot.txt")))
                    continue;
                QFile file(path);
                // The key is the path on the unit, without the host's root. A file that cannot be
                // opened gets a fixed word instead of a digest, so a file that becomes unreadable
                // counts as a change.
                files.insert(path.mid(root().size()),
                             file.open(QIODevice::ReadOnly)
                                 ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5)
                                 : QByteArray("unreadable"));
            }
        }
        return files;
    }

    // Every file in the configuration folder has a row of the file table of its own; the
    // number of files.
    int expectARowForEveryConfigurationFile() const
    {
        QDirIterator it(root() + QStringLiteral("/root/config"), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        // Counted because a walk over an empty folder would meet no failure; a caller can insist
        // that files were really checked.
        int files = 0;
        while (it.hasNext()) {
            const QString unitPath = it.next().mid(root().size());
            EXPECT_TRUE(FileItems::rowFor(unitPath))
                << "a configuration file with no row: " << unitPath.toStdString();
            ++files;
        }
        return files;
    }

    // A file that is missing or cannot be opened reads like an empty one. Tests that need the
    // difference ask for its existence as well.
    QByteArray unitFile(const QString &unitPath) const
    {
        QFile file(root() + unitPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Writes on the host, past the unit and its checks. The file is cut and refilled in place, so
    // a hard link to it goes on naming the same file, and missing folders are made first.
    void putUnitFile(const QString &unitPath, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(root() + unitPath).path());
        QFile file(root() + unitPath);
        // The ASSERT is possible because the method returns nothing; a caller that must stop on
        // failure has to check for it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

using Sender = std::function<bool(RawLink &)>;

// Packs a request to be sent later, and more than once if needed. The values are copied into the
// closure, but text given as a plain pointer is copied as a pointer, so the characters must live
// as long as the Sender. Literals do, and so do the long paths, which are locals of the test that
// sends them.
template <typename... Args> Sender request(int command, const char *format, Args... values)
{
    return [=](RawLink &link) { return link.send(command, format, values...); };
}

// One decision of the access table as this test expects it, with the request sent by a
// user who lacks the item (refused) and by one who holds it (allowed; by default the same).
struct Decision {
    int command;
    // Compared with the item in the dispatcher's own row, so an item changed there fails the test
    // until this table follows.
    const char *item; // null: a login alone
    Sender refused;
    // Left empty where the refused request can also be sent by the holder; the test then sends
    // that one again.
    Sender allowed;
};

// The requests sent to the commands that need an item. The allowed request of each is one
// whose answer differs from the refusal's (a bad shape, an empty slot, a wrong confirmation)
// where a real change would end the unit program or need hardware.
QList<Decision> itemDecisions()
{
    // One value serves as the time and as the input of its guard. The guard is computed from the
    // time, so the two must come from the same number.
    const quint32 t = 1750000000;
    // The order of the rows has no effect: the test files them by command and then follows the
    // order of the dispatcher's table.
    QList<Decision> d = {
        {MESSAGE_WRITE_REGISTER, UnitItems::UserAdmin,
         request(MESSAGE_WRITE_REGISTER, "csA", 1, 0x10, QList<qint32>{1}),
         request(MESSAGE_WRITE_REGISTER, "S", "bad shape")},
        {MESSAGE_CREATE_USER, UnitItems::UserAdmin, request(MESSAGE_CREATE_USER, "SSc", "temp", "pw", 0), {}},
        {MESSAGE_DELETE_USER, UnitItems::UserAdmin, request(MESSAGE_DELETE_USER, "S", "temp"), {}},
        {MESASGE_SET_USER_AUTH, UnitItems::UserAdmin,
         request(MESASGE_SET_USER_AUTH, "SSi", "viewer", "Control", 1),
         request(MESASGE_SET_USER_AUTH, "SSi", "viewer", "Nothing", 0)},
        {MESSAGE_SET_SYSTEM_TIME,
         UnitItems::UserAdmin,
         request(MESSAGE_SET_SYSTEM_TIME, "ii", qint32(t), qint32(clockGuard(t))),
         {}},
        {MESSAGE_SET_SYSTEM_DESCRIPTION,
         UnitItems::Control,
         request(MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "changed"),
         {}},
        {MESSAGE_SET_TEMPERATURE_STD_MAX,
         UnitItems::Control,
         request(MESSAGE_SET_TEMPERATURE_STD_MAX, "cf", 1, 2.5f),
         {}},
        {MESSAGE_SET_SYSTEM_PROPERTY,
         UnitItems::Control,
         request(MESSAGE_SET_SYSTEM_PROPERTY, "SB", "colour", QByteArray("red")),
         {}},
        {MESSAGE_DELETE_SYSTEM_PROPERTY,
         UnitItems::Control,
         request(MESSAGE_DELETE_SYSTEM_PROPERTY, "S", "colour"),
         {}},
        {MESSAGE_SAVE_CONFIGURATION, UnitItems::Control, request(MESSAGE_SAVE_CONFIGURATION, "c", 1), {}},
        {MESSAGE_SET_NETWORK_SETTINGS, UnitItems::UserAdmin,
         request(MESSAGE_SET_NETWORK_SETTINGS, "B", QByteArray(24, '\1')),
         request(MESSAGE_SET_NETWORK_SETTINGS, "S", "bad shape")},
        {MESSAGE_SET_JOB, UnitItems::UserAdmin, request(MESSAGE_SET_JOB, "S", "other"),
         request(MESSAGE_SET_JOB, "i", 1)},
        {MESSAGE_DELETE_JOB, UnitItems::UserAdmin, request(MESSAGE_DELETE_JOB, "SS", "old", "old"),
         request(MESSAGE_DELETE_JOB, "i", 1)},
        {MESSAGE_RELOAD_USER_MNEMONICS, UnitItems::Control, request(MESSAGE_RELOAD_USER_MNEMONICS, ""), {}},
        {MESSAGE_SNMP_SET_STATUS, UnitItems::UserAdmin, request(MESSAGE_SNMP_SET_STATUS, "cc", 1, 1), {}},
        {MESSAGE_SNMP_SET_PASSWORD, UnitItems::UserAdmin,
         request(MESSAGE_SNMP_SET_PASSWORD, "BBB", QByteArray(8, 'n'), QByteArray(20, 'a'),
                 QByteArray(20, 'p')),
         request(MESSAGE_SNMP_SET_PASSWORD, "S", "bad shape")},
        {MESSAGE_INTERACTIVE_LAUNCH,
         UnitItems::LaunchShell,
         request(MESSAGE_INTERACTIVE_LAUNCH, "S", "/bin/true"),
         {}},
        {MESSAGE_INTERACTIVE_CLOSE,
         UnitItems::LaunchShell,
         request(MESSAGE_INTERACTIVE_CLOSE, "i", 9999),
         {}},
        {MESSAGE_INTERACTIVE_INPUT,
         UnitItems::LaunchShell,
         request(MESSAGE_INTERACTIVE_INPUT, "iB", 9999, QByteArray("x")),
         {}},
        {MESSAGE_INTERACTIVE_OUTPUT,
         UnitItems::LaunchShell,
         request(MESSAGE_INTERACTIVE_OUTPUT, "i", 9999),
         {}},
        {MESSAGE_INTERACTIVE_RESIZE,
         UnitItems::LaunchShell,
         request(MESSAGE_INTERACTIVE_RESIZE, "iii", 9999, 80, 24),
         {}},
        {MESSAGE_QUIT_PROGRAM, UnitItems::UserAdmin, request(MESSAGE_QUIT_PROGRAM, "S", RestartConfirmation),
         request(MESSAGE_QUIT_PROGRAM, "S", "not the confirmation")},
        {MESSAGE_REBOOT, UnitItems::UserAdmin, request(MESSAGE_REBOOT, "S", "not the confirmation"), {}},
        {MESSAGE_HALT, UnitItems::UserAdmin, request(MESSAGE_HALT, "S", "not the confirmation"), {}},
        {MESSAGE_POWER_CYCLE,
         UnitItems::UserAdmin,
         request(MESSAGE_POWER_CYCLE, "S", "not the confirmation"),
         {}},
        {MESSAGE_RESTART_MODBUS_PROCESS, UnitItems::UserAdmin,
         request(MESSAGE_RESTART_MODBUS_PROCESS, "i", 0),
         request(MESSAGE_RESTART_MODBUS_PROCESS, "S", "bad shape")},
        {MESSAGE_CARD_WRITE_FLASH, UnitItems::UserAdmin,
         request(MESSAGE_CARD_WRITE_FLASH, "ciisB", 2, qint32(FlashWriteGuard), 0, 1, QByteArray("x")),
         request(MESSAGE_CARD_WRITE_FLASH, "S", "bad shape")},
        {MESSAGE_CARD_ERASE_FLASH_PAGE, UnitItems::UserAdmin,
         request(MESSAGE_CARD_ERASE_FLASH_PAGE, "cii", 2, qint32(FlashWriteGuard), 0),
         request(MESSAGE_CARD_ERASE_FLASH_PAGE, "S", "bad shape")},
        {MESSAGE_CELLMODEM_MODEM_ENABLE, UnitItems::Control, request(MESSAGE_CELLMODEM_MODEM_ENABLE, "c", 1),
         request(MESSAGE_CELLMODEM_MODEM_ENABLE, "S", "bad shape")},
        {MESSAGE_CELLMODEM_WIFI_ENABLE, UnitItems::Control,
         request(MESSAGE_CELLMODEM_WIFI_ENABLE, "cc", 1, 6),
         request(MESSAGE_CELLMODEM_WIFI_ENABLE, "S", "bad shape")},
        {MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, UnitItems::UserAdmin,
         request(MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, "cSB", 1, "type", QByteArray("x")),
         request(MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, "S", "bad shape")},
        {MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES,
         UnitItems::Control,
         request(MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES, ""),
         {}},
    };
    // These four take the same single text, so one request shape serves both the user who lacks
    // the item and the one who holds it.
    for (int command : {MESSAGE_WATCH_DEBUG_TEXT, MESSAGE_UNWATCH_DEBUG_TEXT, MESSAGE_WATCH_DEBUG_MESSAGES,
                        MESSAGE_UNWATCH_DEBUG_MESSAGES})
        d.append({command, UnitItems::DebugMessages, request(command, "S", "label"), {}});
    // Card, line, gauge and slave commands: a request for slot 3, which holds no card.
    for (int command : {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE,
                        MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT,
                        MESSAGE_CAPTURE_DEBUG_DATA,
                        MESSAGE_HXR_GAUGE_SEARCH,
                        MESSAGE_HXR_AUTO_VOLTAGE,
                        MESSAGE_HXR_CHANGE_ADDRESS,
                        MESSAGE_DELETE_GAUGE,
                        MESSAGE_SET_GAUGE_INFO,
                        MESSAGE_SET_GAUGE_COEFFICIENTS,
                        MESSAGE_SET_GAUGE_ENABLED,
                        MESSAGE_REORDER_GAUGE,
                        MESSAGE_SET_GAUGE_EXTENDED_INFO,
                        MESSAGE_DO_CUSTOM_COMMAND,
                        MESSAGE_CLEAR_GAUGE_ERROR_COUNTS,
                        MESSAGE_A420IN_SET_LINE_POWER,
                        MESSAGE_A420IN_SET_SAMPLE_RATE,
                        MESSAGE_A420IN_SET_CALIBRATION,
                        MESSAGE_A420IN_SET_SCALING,
                        MESSAGE_VKDIO_SET_INPUT_SETTINGS,
                        MESSAGE_VKDIO_SET_OUTPUT_SETTINGS,
                        MESSAGE_VKDIO_SET_OUTPUT_VALUE,
                        MESSAGE_VKD_RELAY_SET_SETTINGS,
                        MESSAGE_VKD_RELAY_SET_VALUE,
                        MESSAGE_TARVIX_SET_CONFIG,
                        MESSAGE_DGH_D5251_SET_SAMPLE_RATE,
                        MESSAGE_DGH_D5251_SET_SCALING,
                        MESSAGE_MODBUSMASTER_WRITE_CAL,
                        MESSAGE_MODBUSMASTER_SET_SLAVE_ADDRESS,
                        MESSAGE_MODBUSMASTER_ADD_SLAVE,
                        MESSAGE_MODBUSMASTER_REMOVE_SLAVE,
                        MESSAGE_MODBUSMASTER_SET_VOLTAGE,
                        MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS,
                        MESSAGE_MODBUSMASTER_READ_REGISTERS})
        d.append({command, UnitItems::Control, request(command, "cc", 3, 1), {}});
    return d;
}

// Commands that only read: a login alone.
const int ReadOnlyCommands[] = {
    MESSAGE_NOP,
    MESSAGE_READ_REGISTER,
    MESSAGE_VERSION,
    MESSAGE_SYSTEM_USER_INFO,
    MESSAGE_LOGIN_REQUEST,
    MESSAGE_LOGIN_RESPONSE,
    MESASGE_GET_AUTH,
    MESSAGE_CHECK_LOGIN_REQUIRED,
    MESASGE_AUTH_HANDSHAKE_COMPLETE,
    MESSAGE_GET_SYSTEM_INFO,
    MESSAGE_GET_SYSTEM_STATUS,
    MESSAGE_GET_SYSTEM_TIME,
    MESSAGE_GET_CARD_LIST,
    MESSAGE_GET_CARD_SERIAL_NUMBER,
    MESSAGE_GET_KERNEL_VERSION,
    MESSAGE_GET_TEMPERATURE_STD_MAX,
    MESSAGE_GET_SYSTEM_PROPERTY,
    MESSAGE_GET_MNEMONIC_LIST,
    MESSAGE_GET_MNEMONIC_VALUE,
    MESSAGE_GET_NETWORK_SETTINGS,
    MESSAGE_GET_STORAGE_LOCATION,
    MESSAGE_GET_JOB,
    MESSAGE_GET_JOB_LIST,
    MESSAGE_GENERATE_THUMBNAILS,
    MESSAGE_SERIAL_LOG_SUBSCRIBE,
    MESSAGE_GET_INSTALLED_PACKAGES,
    MESSAGE_SNMP_GET_STATUS,
    MESSAGE_CLOUD_SETTINGS,
    MESSAGE_SET_CLOUD_SETTINGS,
    MESSAGE_AUTH_SETTINGS,
    MESSAGE_AUTH_CERT_LIST,
    MESSAGE_AUTH_SYNC_WITH_CLOUD,
    MESSAGE_AUTH_INSTALL_CERT_UNIT,
    MESSAGE_AUTH_INSTALL_CERT_COMPANY,
    MESSAGE_AUTH_INSTALL_CERT_USER,
    MESSAGE_AUTH_SET_CERT_ENABLED,
    MESSAGE_AUTH_REMOVE_CERT_USER,
    MESSAGE_CAN_POWER_CYCLE,
    MESSAGE_GET_NOTIFICATIONS,
    MESSAGE_NOTIFICATION,
    MESSAGE_CARD_READ_FLASH,
    MESSAGE_CARD_BOOT_IMAGE,
    MESSAGE_CARD_GET_FPGA_VERSION,
    MESSAGE_CELLMODEM_MODEM_INFO,
    MESSAGE_CELLMODEM_MODEM_STATUS,
    MESSAGE_CELLMODEM_WIFI_INFO,
    MESSAGE_CELLMODEM_WIFI_STATUS,
    MESSAGE_GAUGEDRIVER_SAMPLE_RATE,
    MESSAGE_GET_GAUGEDRIVER_STATUS,
    MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE,
    MESSAGE_GET_GAUGEDRIVER_CALIBRATION,
    MESSAGE_HXR_READ_GAUGE_INFO,
    MESSAGE_GET_GAUGE_LIST_FOR_CARD,
    MESSAGE_GET_GAUGE_INFO,
    MESSAGE_GET_GAUGE_COEFFICIENTS,
    MESSAGE_GAUGE_UNUSED_2120,
    MESSAGE_GET_GAUGE_EXTENDED_INFO,
    MESSAGE_GET_GAUGE_EXTENDED_STATE,
    MESSAGE_GET_GAUGE_ERROR_COUNTS,
    MESSAGE_RESEND_GAUGE_FRAME,
    MESSAGE_GET_GAUGE_FILE_LENGTH,
    MESSAGE_GET_GAUGE_FILE_DATA,
    MESSAGE_GET_GAUGE_FILE_HASH,
    MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH,
    MESSAGE_GET_DIAGNOSTIC_FILE_DATA,
    MESSAGE_GET_DIAGNOSTIC_FILE_HASH,
    MESSAGE_VKDIO_INPUT_VALUES,
    MESSAGE_VKDIO_IO_VALIDITY,
    MESSAGE_VKDIO_GET_INPUT_SETTINGS,
    MESSAGE_VKDIO_GET_OUTPUT_SETTINGS,
    MESSAGE_VKDIO_OUTPUT_VALUES,
    MESSAGE_VKD_RELAY_GET_SETTINGS,
    MESSAGE_VKD_RELAY_GET_VALUE,
    MESSAGE_TARVIX_GET_CONFIG,
    MESSAGE_TARVIX_GET_SENSOR_INFO,
    MESSAGE_TARVIX_GET_SENSOR_DATA,
    MESSAGE_MODBUSMASTER_READ_CAL,
    MESSAGE_MODBUSMASTER_GET_SLAVE_LIST,
    MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS,
    MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES,
    MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG,
};

// The last line serves any item not named before it. An item added to the dispatcher's table needs
// a branch here, otherwise Sheller is sent as its holder and is refused.
const TestUser &holderOf(const char *item)
{
    // Wrapped in a QByteArray so that the comparisons look at the text and not at the addresses of
    // the literals.
    const QByteArray name(item);
    if (name == UnitItems::UserAdmin)
        return Chief;
    if (name == UnitItems::Control)
        return Operator;
    if (name == UnitItems::DebugMessages)
        return Watcher;
    return Sheller;
}

// A user who lacks the item: the operator for "UserAdmin" (Control is not enough), else the viewer.
const TestUser &lackerOf(const char *item)
{
    // Both operands are lasting objects, so the returned reference names one of them and not a
    // copy.
    return QByteArray(item) == UnitItems::UserAdmin ? Operator : Viewer;
}

// Judges an outcome by the kind of refusal the command's row declares, so the same reply can mean
// different things: a "c" with 0 is a refusal for a row with ZeroReply and an ordinary answer for
// one with EmptyReply.
bool isRefusal(const Outcome &outcome, const LinkAccess &access, int command)
{
    switch (access.refusal) {
    case LinkAccess::NoReply:
        return !outcome.answered;
    case LinkAccess::EmptyReply:
        // Needs both conditions, because the format is also empty when nothing came at all.
        return outcome.answered && outcome.format.isEmpty();
    case LinkAccess::ZeroReply:
        // The format is checked with the value, since 0 is also what remains when the reply held
        // some other type.
        return outcome.answered && outcome.format == "c" && outcome.firstValue == 0;
    case LinkAccess::HandlerReply:
        // The resize command sends nothing in either case, so silence is what a refusal looks
        // like. The other handlers of this kind answer with -1 as their first value.
        if (command == MESSAGE_INTERACTIVE_RESIZE)
            return !outcome.answered;
        return outcome.answered && outcome.firstValue == -1;
    }
    return false;
}

// Walks the dispatcher's table and sends a request as a user who must be refused, then one as a
// user who must be served, with a look at the unit's files around the refusal. Both directions are
// covered: a command without a decision here fails, and so does a decision whose command has left
// the table.
TEST_F(UnitAccess, EveryRowOfTheAccessTableRefusesWhoLacksItsItemAndServesWhoHoldsIt)
{
    startUnit();
    // A unit without users is open to anyone who reaches it.
    {
        RawLink anyone;
        Message reply;
        ASSERT_TRUE(anyone.connect(port) && anyone.identify());
        ASSERT_TRUE(anyone.request(&reply, 10000, MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "open unit"));
        EXPECT_EQ(reply.parameterAsInt8(0), 1);
    }
    makeUsers();
    EXPECT_TRUE(unitFile(QStringLiteral("/root/config/system.xml")).contains("Control"))
        << "an administrator holds Control";

    // The test fills a table of its own with the unit's registration code, so it follows the
    // dispatcher's rows without a second list of them.
    LinkHandlerTable table;
    registerAllHandlers(table);
    QMap<int, Decision> decisions;
    // An insert replaces an earlier entry of the same command. A command listed here and among the
    // read-only ones would end up without an item and fail the comparison below.
    for (const Decision &decision : itemDecisions())
        decisions.insert(decision.command, decision);
    // Read-only commands have no user to refuse; their one request sits in the refused place and
    // is sent without parameters.
    for (int command : ReadOnlyCommands)
        decisions.insert(command, Decision{command, nullptr, request(command, ""), {}});

    // One connection per user serves the whole walk and is opened at the first use. The map holds
    // plain pointers, while the vector beside it owns the links until the test ends.
    QMap<QByteArray, RawLink *> links;
    std::vector<std::unique_ptr<RawLink>> owned;
    auto linkOf = [&](const TestUser &user) {
        // The lookup creates a null entry for a new user, and the reference lets the assignment
        // below fill that same entry.
        RawLink *&link = links[QByteArray(user.name)];
        if (!link) {
            owned.emplace_back(new RawLink);
            link = owned.back().get();
            EXPECT_TRUE(logIn(*link, user)) << user.name;
        }
        return link;
    };

    for (int command : table.commands()) {
        SCOPED_TRACE(QStringLiteral("command 0x%1").arg(command, 0, 16).toStdString());
        // A command newly added to the dispatcher stops the test here until someone has decided
        // who may use it.
        ASSERT_TRUE(decisions.contains(command)) << "no decision in this test for a command of the table";
        const Decision &decision = decisions.value(command);
        const LinkAccess &access = table.find(command)->access;
        // Two null items compare equal, because a QByteArray made from a null pointer is empty.
        ASSERT_EQ(QByteArray(access.item), QByteArray(decision.item)) << "the table's item differs";
        if (!access.item) {
            // Read only: served to a user without items, and nothing of the unit changes.
            const auto before = unitFiles();
            // The reply is not judged here. What counts is that exchange returns after the closing
            // request was answered, so the command has been dealt with when the files are
            // compared.
            exchange(*linkOf(Viewer), command, decision.refused);
            EXPECT_EQ(unitFiles(), before) << "a read-only command changed the unit's files";
            continue;
        }
        // Taken anew for each command, because requests that were allowed earlier in the walk may
        // have changed files.
        const auto before = unitFiles();
        // The refused request comes first, while the effect of the allowed one is not there yet to
        // hide a change.
        const Outcome refused = exchange(*linkOf(lackerOf(access.item)), command, decision.refused);
        EXPECT_TRUE(isRefusal(refused, access, command))
            << "not refused: answered " << refused.answered << " \"" << refused.format.constData() << "\" "
            << refused.firstValue;
        EXPECT_EQ(unitFiles(), before) << "a refused command changed the unit's files";
        if (command == MESSAGE_INTERACTIVE_RESIZE)
            continue; // refused and served alike without a word
        const Outcome allowed = exchange(*linkOf(holderOf(access.item)), command,
                                         decision.allowed ? decision.allowed : decision.refused);
        // An answer that complains about a bad shape or a wrong confirmation passes, too: it shows
        // that the request got beyond the access check.
        EXPECT_FALSE(isRefusal(allowed, access, command))
            << "refused to a holder: answered " << allowed.answered << " \"" << allowed.format.constData()
            << "\"";
    }
    // The other direction: a command that was dropped from the dispatcher would otherwise leave a
    // decision here that nothing tests.
    for (const Decision &decision : decisions)
        EXPECT_TRUE(table.find(decision.command))
            << "0x" << std::hex << decision.command << " left the table";
    // Whatever the commands wrote in the configuration folder is named by the file table.
    expectARowForEveryConfigurationFile();
    // Two refused commands are also looked up in the log, as samples of the lines a refusal leaves
    // behind.
    EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to write card registers!"));
    EXPECT_TRUE(messagesLog().contains("Unauthorized attempt to change the system description!"));
}

// UserAdmin implies Control, and a plain user holds neither until granted.
TEST_F(UnitAccess, AnAdministratorHoldsControlAndAPlainUserNothingUntilGranted)
{
    startUnit();
    makeUsers();
    struct Case {
        const TestUser &user;
        const char *item;
        int level;
    } cases[] = {
        {Chief, UnitItems::Control, 1},    {Chief, UnitItems::UserAdmin, 1},
        {Viewer, UnitItems::Control, 0},   {Viewer, UnitItems::UserAdmin, 0},
        {Operator, UnitItems::Control, 1}, {Operator, UnitItems::UserAdmin, 0},
    };
    for (const Case &c : cases) {
        RawLink link;
        Message reply;
        ASSERT_TRUE(logIn(link, c.user));
        ASSERT_TRUE(link.request(&reply, 10000, MESASGE_GET_AUTH, "S", c.item));
        // The level is the second value of the reply. A fresh link for each row makes the answer
        // that of the user who has just logged in.
        EXPECT_EQ(reply.parameterAsInt32(1), c.level) << c.user.name << " " << c.item;
    }
}

// The last administrator keeps "UserAdmin"; a second one can give it up.
TEST_F(UnitAccess, TheLastAdministratorCannotLoseUserAdmin)
{
    startUnit();
    makeUsers();
    RawLink chief;
    Message reply;
    ASSERT_TRUE(logIn(chief, Chief));
    // The users' file is compared byte for byte after the refusal, so a change that is refused in
    // the reply but still saved would be noticed.
    const QByteArray before = unitFile(QStringLiteral("/root/config/system.xml"));
    ASSERT_TRUE(chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", "chief", "UserAdmin", 0));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_EQ(unitFile(QStringLiteral("/root/config/system.xml")), before);
    // With Operator as a second administrator the same request that failed above goes through,
    // which shows that the count of administrators decided and not the name "chief".
    ASSERT_TRUE(chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", "operator", "UserAdmin", 1));
    EXPECT_EQ(reply.parameterAsInt8(0), 1);
    ASSERT_TRUE(chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", "chief", "UserAdmin", 0));
    EXPECT_EQ(reply.parameterAsInt8(0), 1) << "another administrator remains";
    RawLink op;
    ASSERT_TRUE(logIn(op, Operator));
    // Now Operator is the one administrator left. A level of -5 instead of 0 must not get round
    // the rule, so it is refused as well.
    ASSERT_TRUE(op.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", "operator", "UserAdmin", -5));
    EXPECT_EQ(reply.parameterAsInt8(0), 0) << "the last administrator again";
}

// Names of the unit's own folders are never jobs: not set, not listed, not deleted.
TEST_F(UnitAccess, ReservedFolderNamesAreNeverJobs)
{
    startUnit();
    // The folders really exist, so a listing that simply named what is on disk would show them.
    // "wellA" is the counterpart that must be listed.
    for (const char *folder :
         {"/root/data/updates", "/mmc/updates", "/mmc/properties", "/mmc/templates", "/mmc/wellA"})
        QDir().mkpath(root() + QLatin1String(folder));
    putUnitFile(QStringLiteral("/root/data/updates/update.pkg"), "package");
    // Compared at the end to show that none of the refused names became the current job.
    const QByteArray job = unitFile(QStringLiteral("/root/config/job.xml"));
    RawLink link;
    Message reply;
    // No users were created, so the unit is open and the link needs no login. A refusal below
    // therefore comes from the name and not from a missing right.
    ASSERT_TRUE(link.connect(port) && link.identify());
    // Beside the folder names the list tries another letter case, a leading dot and a control
    // character.
    for (const char *name : {"updates", "Updates", "properties", "templates", "slavetypes", "configBackup",
                             "system", ".hidden", "tab\tname"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_SET_JOB, "S", name));
        EXPECT_EQ(QByteArray(reply.formatString()), QByteArray("c"));
        EXPECT_EQ(reply.parameterAsInt8(0), 0);
        // The deletion takes the name twice, the second as its confirmation, so it is a
        // well-formed request that fails on the name alone.
        ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_DELETE_JOB, "SS", name, name));
        EXPECT_EQ(reply.parameterAsInt8(0), 0);
    }
    EXPECT_EQ(unitFile(QStringLiteral("/root/config/job.xml")), job);
    // The package inside the folder shows that the refused deletion did not empty the folder
    // either.
    EXPECT_EQ(unitFile(QStringLiteral("/root/data/updates/update.pkg")), QByteArray("package"));
    EXPECT_TRUE(QDir(root() + QStringLiteral("/mmc/properties")).exists());
    ASSERT_TRUE(link.request(&reply, 10000, MESSAGE_GET_JOB_LIST, ""));
    // The reply is one text with commas between the names. Whole names are compared after the
    // split, so a job whose name merely contains "updates" would not disturb the check.
    const QList<QByteArray> jobs = QByteArray(reply.parameterAsString(0)).split(',');
    EXPECT_TRUE(jobs.contains("wellA")) << reply.parameterAsString(0);
    EXPECT_FALSE(jobs.contains("updates")) << reply.parameterAsString(0);
    EXPECT_FALSE(jobs.contains("properties")) << reply.parameterAsString(0);
    EXPECT_FALSE(jobs.contains("templates")) << reply.parameterAsString(0);
}

// ---- The file relay ------------------------------------------------------------------------

enum class Mode { Read, Write, Delete, MoveAway, List };
// The least a user must hold for the request to go through. Nobody stands for paths that are
// refused to administrators as well.
enum class Needs { Login, Control, UserAdmin, Nobody };

// The path is sent to the relay exactly as written here, while the test finds the file on disk
// under the tidied path.
struct RelayCase {
    const char *path;
    Mode mode;
    Needs needs;
};

// Several rows reach one file by different spellings. "/root/config/wellA/../system.xml" starts in
// a job's folder but tidies to "/root/config/system.xml", so it needs "UserAdmin" like the plain
// path. Staged, dated and partial copies of a guarded file are expected to need the same item as
// the file.
const RelayCase RelayCases[] = {
    {"/root/data/wellA/data.gdf", Mode::Read, Needs::Login},
    {"/root/data/wellA/data.gdf", Mode::Write, Needs::Control},
    {"/root/data/wellA/data.gdf", Mode::Delete, Needs::Control},
    {"/root/data/wellA/data.gdf", Mode::MoveAway, Needs::Control},
    {"/root/data/wellA", Mode::List, Needs::Login},
    {"/mmc/wellA/data.gdf", Mode::Read, Needs::Login},
    {"/mmc/wellA/data.gdf", Mode::Write, Needs::Control},
    {"/root/config/wellA/gauges/g.xml", Mode::Read, Needs::Login},
    {"/root/config/wellA/gauges/g.xml", Mode::Write, Needs::Control},
    {"/root/config/wellA/gauges/g.xml", Mode::Delete, Needs::Control},
    {"/root/config/modbus-map.xml", Mode::Write, Needs::UserAdmin},
    {"/root/config/job.xml", Mode::Write, Needs::UserAdmin},
    {"/root/config/snmp.txt", Mode::Write, Needs::UserAdmin},
    {"/root/config/slavetypes/t.xml", Mode::Write, Needs::UserAdmin},
    {"/root/config/properties/colour.prop", Mode::Write, Needs::Control},
    {"/root/config/system.xml", Mode::Read, Needs::UserAdmin},
    {"/root/config/system.xml", Mode::Write, Needs::UserAdmin},
    {"/root/config/wellA/../system.xml", Mode::Read, Needs::UserAdmin},
    {"/root/config//./system.xml", Mode::Delete, Needs::UserAdmin},
    {"/root/config/system.xml.20260101-000000", Mode::Read, Needs::UserAdmin},
    {"/root/config/.system.xml.staged-Ab12Cd", Mode::Read, Needs::UserAdmin},
    {"/root/config/options.txt", Mode::Read, Needs::UserAdmin},
    {"/root/config/.options.txt.staged-Ef34Gh", Mode::Read, Needs::UserAdmin},
    {"/root/config/saved.configBackup", Mode::Read, Needs::UserAdmin},
    {"/root/config/.saved.configBackup.part", Mode::Read, Needs::UserAdmin},
    {"/root/config/saved.CONFIGBACKUP", Mode::MoveAway, Needs::UserAdmin},
    {"/root/config/configBackup/a.xml", Mode::Read, Needs::UserAdmin},
    {"/root/data/updates/update.pkg", Mode::Read, Needs::UserAdmin},
    {"/root/data/updates/update.pkg", Mode::Write, Needs::UserAdmin},
    {"/root/data/updates", Mode::List, Needs::UserAdmin},
    // Through a link in the data area to the configuration folder: judged where it leads by
    // the relay, and refused to everyone where the storage process opens it.
    {"/root/data/linked/system.xml", Mode::Read, Needs::Nobody},
    {"/root/data/linked/system.xml", Mode::Write, Needs::Nobody},
    {"/root/data/linked/wellA/gauges/g.xml", Mode::Write, Needs::Nobody},
    {"/root/data/linked/wellA", Mode::List, Needs::Nobody},
};

// Works out the expected result from the test's own users and not from the unit, so a mistake in
// the unit cannot confirm itself.
bool holdsFor(Needs needs, const TestUser &user)
{
    if (needs == Needs::Nobody)
        return false;
    if (needs == Needs::Login)
        return true;
    if (needs == Needs::Control)
        return user.admin || (user.item && QByteArray(user.item) == UnitItems::Control);
    return user.admin;
}

TEST_F(UnitAccess, TheFileRelayChecksEachPathAndModeAgainstTheUser)
{
    startUnit();
    makeUsers();
    // The link is made after the start and on the host, so the unit had no part in it. Rows with
    // "linked" in their path go through it.
    ASSERT_TRUE(
        QFile::link(root() + QStringLiteral("/root/config"), root() + QStringLiteral("/root/data/linked")));
    const QByteArray original = "original bytes";
    for (const TestUser &user : {Viewer, Operator, Chief}) {
        RawLink link;
        ASSERT_TRUE(logIn(link, user));
        for (const RelayCase &c : RelayCases) {
            const QString path = QString::fromLatin1(c.path);
            const QString cleaned = QDir::cleanPath(path);
            SCOPED_TRACE(QStringLiteral("%1 %2 mode %3")
                             .arg(QLatin1String(user.name), path)
                             .arg(int(c.mode))
                             .toStdString());
            // Each case gets its file back with the same bytes, because an allowed write, deletion
            // or move of an earlier case or user has changed or removed it.
            if (c.mode != Mode::List)
                putUnitFile(cleaned, original);
            else
                QDir().mkpath(root() + cleaned);
            const bool allowed = holdsFor(c.needs, user);
            Message reply;
            switch (c.mode) {
            case Mode::Read:
            case Mode::Write: {
                // Mode 1 reads. Mode 11 opens for writing and cuts the file at once, which the
                // comparison below makes use of: the open alone is enough to see whether it was
                // let through.
                const int mode = c.mode == Mode::Read ? 1 : 11;
                ASSERT_TRUE(link.request(&reply, 10000, 0x1400, "Si", c.path, mode));
                // The reply has three values for a refusal, too. The second is the handle, and a
                // negative one means that the open was refused.
                ASSERT_EQ(QByteArray(reply.formatString()), QByteArray("Sii"));
                const int handle = reply.parameterAsInt32(1);
                EXPECT_EQ(handle >= 0, allowed);
                if (handle >= 0) {
                    // Closed at once, because a connection may hold a limited number of handles
                    // and the many cases of one user share a link.
                    ASSERT_TRUE(link.request(&reply, 10000, 0x1401, "i", handle));
                }
                if (c.mode == Mode::Write) {
                    // An allowed open has cut the file, so it no longer equals the original; after
                    // a refused one the bytes must still be there.
                    EXPECT_EQ(unitFile(cleaned) == original, !allowed) << "truncated or kept";
                }
                break;
            }
            case Mode::Delete:
                ASSERT_TRUE(link.request(&reply, 10000, 0x1410, "S", c.path));
                // Success echoes one value and a refusal none. The disk is checked beside it, so a
                // reply that disagrees with what happened fails.
                EXPECT_EQ(reply.parameterCount() == 1, allowed);
                EXPECT_EQ(QFile::exists(root() + cleaned), !allowed);
                break;
            case Mode::MoveAway:
                // The target lies in the data area, where Control is enough, so the right needed
                // in these rows comes from the source path.
                ASSERT_TRUE(link.request(&reply, 10000, 0x1411, "SS", c.path, "/root/data/moved.bin"));
                EXPECT_EQ(reply.parameterCount() == 2, allowed);
                EXPECT_EQ(QFile::exists(root() + cleaned), !allowed);
                // Clears the target, so that the next move does not meet the file of the last one.
                QFile::remove(root() + QStringLiteral("/root/data/moved.bin"));
                break;
            case Mode::List:
                ASSERT_TRUE(link.request(&reply, 10000, 0x1450, "SS", c.path, "*"));
                EXPECT_EQ(reply.parameterCount() == 3, allowed);
                // An allowed listing opens a handle of its own, which is given back here; a
                // refused one has no second value to read.
                if (reply.parameterCount() == 3) {
                    ASSERT_TRUE(link.request(&reply, 10000, 0x1451, "i", reply.parameterAsInt32(1)));
                }
                break;
            }
        }
    }
    EXPECT_TRUE(messagesLog().contains(
        "Unauthorized attempt to read \"/root/config/system.xml\" by user \"viewer\"!"))
        << messagesLog().right(2000).constData();
}

// Requests of the wrong shape, huge, empty or naming a guarded file in a roundabout way reach
// no guarded file: no handle, no change, no bytes of it.
TEST_F(UnitAccess, HostileFileRequestsReachNoGuardedFile)
{
    startUnit();
    makeUsers();
    const QByteArray keys = unitFile(QStringLiteral("/root/config/system.xml"));
    // Makes sure the file was really read. Without it the later comparisons could hold between two
    // empty arrays.
    ASSERT_TRUE(keys.contains("key=")) << keys.constData();
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "data");
    QByteArray manyEntries;
    // The entry has 23 bytes with its newline, so 2400 of them make 55,200 bytes of permitted
    // paths. The guarded one comes last, so a check that stops part of the way would miss it.
    for (int i = 0; i < 2400; ++i)
        manyEntries += "/root/data/wellA/a.gdf\n";
    // The slashes fold into one, so these 60,022 bytes still name "/root/config/system.xml".
    const QByteArray hugePath = QByteArray(60000, '/') + "root/config/system.xml";
    manyEntries += "/root/data/wellA/../../config/system.xml";
    struct Row {
        const char *name;
        const TestUser &user;
        Sender send;
        // The command of the reply, which can differ from that of the request: the listing asked
        // with 0x14A0 is answered as 0x14A1.
        int command;
    };
    // The Operator rows use a user with Control, who may change data files. Their refusals
    // therefore have to come from the guarded path and not from a lack of any right to write.
    const Row rows[] = {
        {"open with an extra parameter", Viewer, request(0x1400, "SiS", "/root/config/system.xml", 1, "x"),
         0x1400},
        {"open with a byte for the mode", Viewer, request(0x1400, "Sc", "/root/config/system.xml", 1),
         0x1400},
        {"open an empty path", Viewer, request(0x1400, "Si", "", 1), 0x1400},
        {"open a relative path", Viewer, request(0x1400, "Si", "root/config/system.xml", 1), 0x1400},
        {"open a huge path", Viewer, request(0x1400, "Si", hugePath.constData(), 1), 0x1400},
        {"open through dots", Viewer, request(0x1400, "Si", "/mmc/../root/config/./system.xml", 1), 0x1400},
        {"truncate through a doubled slash", Operator,
         request(0x1400, "Si", "//root//config//system.xml", 0x0A), 0x1400},
        {"move data over the keys", Operator,
         request(0x1411, "SS", "/root/data/wellA/a.gdf", "/root/config/system.xml"), 0x1411},
        {"delete with a trailing slash", Operator, request(0x1410, "S", "/root/config/system.xml/"), 0x1410},
        {"a listing of one parameter", Viewer, request(0x14A0, "S", "/root/config"), 0x14A1},
        {"a download ending in the keys", Viewer, request(0x14B0, "iS", 5, manyEntries.constData()), 0x14B0},
        {"a download of the wrong shape", Viewer, request(0x14B0, "Si", "/root/config/system.xml", 5),
         0x14B0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new login for each row keeps handles and half-read replies of one request away from
        // the next.
        RawLink link;
        ASSERT_TRUE(logIn(link, row.user));
        ASSERT_TRUE(row.send(link));
        Message answer;
        ASSERT_TRUE(link.receive(row.command, &answer, 15000)) << "no answer";
        // A request of the wrong shape may be answered in another format, which has no handle to
        // read, so the format is checked first.
        if (answer.command() == MESSAGE_FILE_OPEN && QByteArray(answer.formatString()) == "Sii") {
            EXPECT_LT(answer.parameterAsInt32(1), 0) << "a handle was given";
        }
        if (answer.command() == MESSAGE_LZF_DOWNLOAD) {
            EXPECT_EQ(answer.parameterCount(), 0) << "a download began";
        }
        // Checked after each row, so a change is reported with the name of the request that made
        // it.
        EXPECT_EQ(unitFile(QStringLiteral("/root/config/system.xml")), keys);
    }
    // None of the requests may have brought the program down, which the replies alone would not
    // show for the last row.
    EXPECT_TRUE(scada.running());
}

// Downloads, backups and handles: a download naming one guarded file is refused whole, the
// backup needs "UserAdmin", and a handle serves only the connection that opened it.
TEST_F(UnitAccess, DownloadsBackupsAndHandlesFollowTheSameRules)
{
    startUnit();
    makeUsers();
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "data");
    putUnitFile(QStringLiteral("/root/data/updates/update.pkg"), "package");
    RawLink viewer, op;
    ASSERT_TRUE(logIn(viewer, Viewer));
    ASSERT_TRUE(logIn(op, Operator));
    Message reply;

    // The entries are parted by newlines. The permitted file comes first, so a relay that checked
    // while sending would already have begun the download.
    ASSERT_TRUE(
        viewer.request(&reply, 10000, 0x14B0, "iS", 7, "/root/data/wellA/a.gdf\n/root/config/system.xml"));
    EXPECT_EQ(reply.parameterCount(), 0) << "refused whole with the empty reply";
    // An entry can carry two more fields after bars when a download is resumed. The path in front
    // of them is written with dots, so both the split and the tidying must come before the check.
    ASSERT_TRUE(viewer.request(&reply, 10000, 0x14B0, "iS", 9,
                               "/root/data/wellA/a.gdf\n/root/config/x/../system.xml|AAAA|4"));
    EXPECT_EQ(reply.parameterCount(), 0) << "a resumed entry is checked the same way";
    // The counterpart: the same data file alone is served, so the refusals above were due to the
    // second entry.
    ASSERT_TRUE(viewer.request(&reply, 10000, 0x14B0, "iS", 8, "/root/data/wellA/a.gdf"));
    EXPECT_GT(reply.parameterCount(), 0) << "the data downloads";

    // A listing of the updates folder: the listing's own failure reply.
    ASSERT_TRUE(viewer.send(0x14A0, "SS", "default", "/root/data/updates"));
    Message ready;
    // The answer arrives under another command, so it is awaited with receive. It repeats the
    // folder, and the empty second text marks the failure.
    ASSERT_TRUE(viewer.receive(0x14A1, &ready, 10000));
    EXPECT_EQ(QByteArray(ready.parameterAsString(0)), QByteArray("/root/data/updates"));
    EXPECT_EQ(QByteArray(ready.parameterAsString(1)), QByteArray());

    // Operator holds Control but not "UserAdmin", so this shows that Control does not reach as far
    // as the backup.
    ASSERT_TRUE(op.request(&reply, 10000, 0x14C0, "SS", "default", "mine.configBackup"));
    EXPECT_EQ(QByteArray(reply.formatString()), QByteArray("c"));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/root/config/mine.configBackup")));

    // The operator opens a data file for writing; the viewer cannot write or read through it.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 3));
    const int handle = reply.parameterAsInt32(1);
    ASSERT_GE(handle, 0);
    // The number is a valid handle, but of another connection. Viewer may read this file by its
    // path, so the refused read further down is due to the handle's owner and not to the file.
    ASSERT_TRUE(viewer.request(&reply, 10000, 0x1403, "iiB", handle, 0, QByteArray("XXXX")));
    EXPECT_EQ(reply.parameterCount(), 0);
    ASSERT_TRUE(viewer.request(&reply, 10000, 0x1402, "iii", handle, 0, 4));
    EXPECT_EQ(reply.parameterCount(), 0);
    EXPECT_EQ(unitFile(QStringLiteral("/root/data/wellA/a.gdf")), QByteArray("data"));
    // The same request from the owner works. It answers with two values where the refusal had
    // none.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1403, "iiB", handle, 0, QByteArray("DATA")));
    EXPECT_EQ(reply.parameterCount(), 2);
    ASSERT_TRUE(op.request(&reply, 10000, 0x1401, "i", handle));
    EXPECT_EQ(unitFile(QStringLiteral("/root/data/wellA/a.gdf")), QByteArray("DATA"));

    // A handle opened for reading does not write, even for its owner.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 1));
    const int readHandle = reply.parameterAsInt32(1);
    ASSERT_GE(readHandle, 0);
    // Cuts the file to length 0 if it is let through. Operator may change this file, so only the
    // mode of the handle stands against it.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1405, "ii", readHandle, 0));
    EXPECT_EQ(reply.parameterCount(), 0);
    EXPECT_EQ(unitFile(QStringLiteral("/root/data/wellA/a.gdf")), QByteArray("DATA"));
}

// A right taken away holds for a session that stays open: the operator whose "Control" is
// cleared, and an administrator whose "UserAdmin" is cleared, are refused their next change,
// also through the handles they opened before, and the unit's files stay as they were.
TEST_F(UnitAccess, ARightTakenAwayIsGoneFromAnOpenSessionAtOnce)
{
    startUnit();
    makeUsers();
    putUnitFile(QStringLiteral("/root/data/wellA/upload.gdf"), "upload");
    RawLink chief, op;
    Message reply;
    ASSERT_TRUE(logIn(chief, Chief));
    // Both sessions are logged in before any right changes, and op stays on this link, so the unit
    // cannot rely on what it found at the login.
    ASSERT_TRUE(logIn(op, Operator));
    ASSERT_TRUE(op.request(&reply, 10000, MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "while allowed"));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    ASSERT_TRUE(op.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/upload.gdf", 3));
    const int opHandle = reply.parameterAsInt32(1);
    ASSERT_GE(opHandle, 0);
    ASSERT_TRUE(op.request(&reply, 10000, 0x1403, "iiB", opHandle, 0, QByteArray("UP")));
    // Shows that the handle does write at first; without this the refusals below could have
    // another cause.
    ASSERT_EQ(reply.parameterCount(), 2) << "writes while it holds the item";

    ASSERT_TRUE(
        chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", Operator.name, UnitItems::Control, 0));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    // Taken after the grant was cleared, because clearing it may rewrite the users' file.
    auto before = unitFiles();
    ASSERT_TRUE(op.request(&reply, 10000, MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "after the change"));
    EXPECT_EQ(reply.parameterAsInt8(0), 0);
    // Mode 11 on a name that does not exist yet would create the file, which the comparison of the
    // whole file map would show.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/new.gdf", 11));
    EXPECT_LT(reply.parameterAsInt32(1), 0) << "the relay judges the same user";
    ASSERT_TRUE(op.request(&reply, 10000, 0x1403, "iiB", opHandle, 0, QByteArray("XXXXXXXX")));
    EXPECT_EQ(reply.parameterCount(), 0) << "wrote through the handle opened before";
    ASSERT_TRUE(op.request(&reply, 10000, 0x1405, "ii", opHandle, 0));
    EXPECT_EQ(reply.parameterCount(), 0) << "truncated through the handle opened before";
    EXPECT_EQ(unitFiles(), before);
    // The two bytes written while the right was held stand over the first two of "upload"; nothing
    // of the later write or cut is in the file.
    EXPECT_EQ(unitFile(QStringLiteral("/root/data/wellA/upload.gdf")), QByteArray("UPload"));
    // The handle itself is still good. Reading a data file takes no more than a login, so taking
    // Control away leaves this request alone.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1402, "iii", opHandle, 0, 6));
    EXPECT_EQ(reply.parameterCount(), 3) << "data it may read stays readable";
    // Closing changes nothing in the file, and were it refused, the handle would go on filling a
    // place of the connection.
    ASSERT_TRUE(op.request(&reply, 10000, 0x1401, "i", opHandle));
    EXPECT_EQ(reply.parameterCount(), 1) << "its handle still closes";

    // A second administrator in an open session loses "UserAdmin", with the jobs file open
    // for writing and the users' file open for reading.
    ASSERT_TRUE(
        chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", Viewer.name, UnitItems::UserAdmin, 1));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    RawLink deputy;
    // Logged in after the grant, so this session begins with the right and loses it while open.
    ASSERT_TRUE(logIn(deputy, Viewer));
    ASSERT_TRUE(deputy.request(&reply, 10000, 0x1400, "Si", "/root/config/job.xml", 3));
    const int jobHandle = reply.parameterAsInt32(1);
    ASSERT_GE(jobHandle, 0);
    ASSERT_TRUE(deputy.request(&reply, 10000, 0x1400, "Si", "/root/config/system.xml", 1));
    const int keysHandle = reply.parameterAsInt32(1);
    ASSERT_GE(keysHandle, 0);
    ASSERT_TRUE(
        chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", Viewer.name, UnitItems::UserAdmin, 0));
    ASSERT_EQ(reply.parameterAsInt8(0), 1);
    // Taken again, because Chief's two changes to Viewer's rights since the first one went into
    // the users' file and the old map no longer fits.
    before = unitFiles();
    ASSERT_TRUE(
        deputy.request(&reply, 10000, 0x1403, "iiB", jobHandle, 0, QByteArray("<job name=\"taken\"/>")));
    EXPECT_EQ(reply.parameterCount(), 0) << "wrote the jobs file through the handle opened before";
    ASSERT_TRUE(deputy.request(&reply, 10000, 0x1405, "ii", jobHandle, 0));
    EXPECT_EQ(reply.parameterCount(), 0) << "truncated the jobs file through the handle opened before";
    // Unlike the data file above, this one needs "UserAdmin" even for reading, so the open handle
    // must stop giving out its bytes.
    ASSERT_TRUE(deputy.request(&reply, 10000, 0x1402, "iii", keysHandle, 0, 8));
    EXPECT_EQ(reply.parameterCount(), 0) << "read the users' keys through the handle opened before";
    EXPECT_EQ(unitFiles(), before);
    // The same session now tries to get the right back, directly and through a new account, and
    // then a change that needs Control, which had come to it with "UserAdmin".
    ASSERT_TRUE(
        deputy.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", Viewer.name, UnitItems::UserAdmin, 1));
    EXPECT_EQ(reply.parameterAsInt8(0), 0) << "granted itself back";
    ASSERT_TRUE(deputy.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", "intruder", "pw", 1));
    EXPECT_EQ(reply.parameterAsInt8(0), 0) << "created an administrator";
    ASSERT_TRUE(deputy.request(&reply, 10000, MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "by a viewer"));
    EXPECT_EQ(reply.parameterAsInt8(0), 0) << "still holds Control";
    EXPECT_EQ(unitFiles(), before);
    EXPECT_FALSE(unitFile(QStringLiteral("/root/config/system.xml")).contains("intruder"));
}

// An administrator's batch download of a backup, which needs "UserAdmin" to read, is running
// when that right is taken away, also once the connection has asked and finished 64 more
// downloads since: the unit cuts it at once (one log line), the desktop gets the stream's own
// error record and end record, and no byte of the file after the change. Each connection may
// hold two handles or downloads here, so the cut download is seen to have left the storage
// process.
TEST_F(UnitAccess, ARightTakenAwayCancelsARunningDownloadOfWhatItGuarded)
{
    QDir().mkpath(root() + QStringLiteral("/root/config"));
    // Written before the start, because the options are in place when the unit comes up with them.
    // The small bound of two lets the test see whether a place has been given back.
    putUnitFile(QStringLiteral("/root/config/options.txt"), "linkHandlesPerConnection=2\n");
    startUnit();
    makeUsers();
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "data");
    // 48 MiB, large enough that the download is still running when the right is taken away; the
    // test checks that further down.
    QByteArray backup(48 * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same bytes in each run. The arithmetic on an unsigned 32-bit value
    // wraps by definition, and the top byte is used because the low bits of such a generator
    // repeat after short periods.
    quint32 seed = 12345;
    for (char &byte : backup) {
        seed = seed * 1103515245u + 12345u;
        byte = char(seed >> 24); // no run LZF could fold
    }
    putUnitFile(QStringLiteral("/root/config/kept.configBackup"), backup);
    RawLink chief;
    Message reply;
    ASSERT_TRUE(logIn(chief, Chief));
    // The rows differ in what the connection did between the start of the guarded download and the
    // change, so that later requests cannot push it out of the unit's sight.
    const struct {
        const char *name;
        int downloadsBetween; // asked and finished after the guarded one began
        int flood;            // asked at once after those, in one write
        bool sameID;          // a download asked under the running one's id first
    } rows[] = {{"at once", 0, 0, true},
                {"after 64 more downloads", 64, 0, false},
                {"after a flood of 1,000 asked at once", 0, 1000, false}};
    // Counts on across the rows, so no id is used for two files, and the log line searched for
    // below belongs to one row.
    int downloadID = 4;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Granted again in each row, because the row before ended by taking the right away.
        ASSERT_TRUE(
            chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", Viewer.name, UnitItems::UserAdmin, 1));
        RawLink deputy;
        // The login is written out here because logIn connects with the port alone, without the
        // second value.
        ASSERT_TRUE(deputy.connect(port, 4096));
        {
            Message challenge;
            ASSERT_TRUE(deputy.identify() && deputy.request(&challenge, 10000, MESSAGE_LOGIN_REQUEST, ""));
            ASSERT_TRUE(deputy.request(&reply, 10000, MESSAGE_LOGIN_RESPONSE, "SB", Viewer.name,
                                       loginDigest(Password, challenge.parameterAsByteArray(0))));
            ASSERT_EQ(reply.parameterAsInt8(0), 1);
        }
        const int guarded = downloadID++;
        // Blocks of several downloads can arrive mixed on one link; the id in front of each block
        // sorts them into their streams.
        std::map<int, DownloadStream> streams;
        // Reads the deputy's messages into the streams until the condition holds.
        const auto readUntil = [&](const std::function<bool(const Message &)> &done) {
            for (;;) {
                Message next;
                if (!deputy.receiveAny(&next, 20000))
                    return false;
                // A refusal of this command has no parameters and so no id. It is not filed, but
                // the condition still sees it.
                if (next.command() == 0x14B0 && next.parameterCount() == 2)
                    streams[next.parameterAsInt32(0)].take(next);
                if (done(next))
                    return true;
            }
        };
        ASSERT_TRUE(deputy.send(0x14B0, "iS", guarded, "/root/config/kept.configBackup"));
        // Waits for the first record, so that the change meets a download that is running and not
        // one still waiting to begin.
        ASSERT_TRUE(readUntil([&](const Message &) { return !streams[guarded].records.empty(); }))
            << "the download did not begin";
        if (row.sameID) {
            // Its stream could not be told from the running one's: refused, and nothing of it is sent.
            ASSERT_TRUE(deputy.send(0x14B0, "iS", guarded, "/root/data/wellA/a.gdf"));
            ASSERT_TRUE(readUntil([](const Message &next) {
                return next.command() == 0x14B0 && next.parameterCount() == 0;
            })) << "a second download under the same id was not refused";
        }
        // The guarded download holds one of the two places, so the small ones run one after the
        // other in the second. Each is awaited to its end before the next is asked.
        for (int i = 0; i < row.downloadsBetween; ++i) {
            const int tiny = downloadID++;
            ASSERT_TRUE(deputy.send(0x14B0, "iS", tiny, "/root/data/wellA/a.gdf"));
            ASSERT_TRUE(readUntil([&](const Message &) { return streams[tiny].ended; }))
                << "download " << tiny;
            ASSERT_EQ(streams[tiny].contents, QByteArray("data"));
        }
        if (row.flood > 0) {
            // Past the bound each is refused with the empty reply; none takes the guarded one's place.
            QByteArray frames;
            const int first = downloadID;
            for (int i = 0; i < row.flood; ++i) {
                Message ask;
                ASSERT_TRUE(ask.construct(0x14B0, "iS", downloadID++, "/root/data/wellA/a.gdf"));
                frames.append(ask.buffer(), ask.length());
            }
            ASSERT_TRUE(deputy.sendRaw(frames));
            int refused = 0;
            ASSERT_TRUE(readUntil([&](const Message &next) {
                refused += next.command() == 0x14B0 && next.parameterCount() == 0 ? 1 : 0;
                // A refusal carries no id, so refusals are counted as they come, while finished
                // downloads are counted from their streams. The wait is over when the two add up
                // to the 1000 that were asked.
                int ended = 0;
                for (int id = first; id < downloadID; ++id) {
                    const auto stream = streams.find(id);
                    ended += stream != streams.end() && stream->second.ended ? 1 : 0;
                }
                return refused + ended == row.flood;
            })) << "some of the flood had no answer";
            EXPECT_GT(refused, 0);
            // Downloads that were let in must have brought their whole file; being refused is
            // fine, being cut short is not.
            for (int id = first; id < downloadID; ++id) {
                const auto stream = streams.find(id);
                if (stream != streams.end()) {
                    EXPECT_EQ(stream->second.contents, QByteArray("data")) << "download " << id;
                }
            }
            EXPECT_GE(messagesLog().count("Download refused: connectionID "), 1);
        }
        // If the large file had already gone out completely, the rest of the row would prove
        // nothing.
        ASSERT_FALSE(streams[guarded].ended) << "the guarded download ended before its right went";

        ASSERT_TRUE(
            chief.request(&reply, 10000, MESASGE_SET_USER_AUTH, "SSi", Viewer.name, UnitItems::UserAdmin, 0));
        ASSERT_EQ(reply.parameterAsInt8(0), 1);
        ASSERT_TRUE(readUntil([&](const Message &) { return streams[guarded].ended; }))
            << "no end record came";
        const DownloadStream &stream = streams[guarded];
        // Its last records: the error of the entry in progress, then the end.
        ASSERT_GE(stream.records.size(), 3u);
        const LZFDownloadRecord &error = stream.records[stream.records.size() - 2];
        EXPECT_EQ(error.type, LZFDownload::TypeError) << "an error record without the first-record flag";
        EXPECT_EQ(error.payload, QByteArray(BatchDownloadText::RightWithdrawn));
        // What came of the file: what the storage process sent before the change, and the record
        // in progress closed with zero bytes (less than one block of them).
        qsizetype same = 0;
        // Counts how far the received bytes agree with the file. If 100,000 bytes went out and the
        // open record lacked 300, the count ends at about 100,000 and what follows must be zeros,
        // fewer than one block. A differing byte that is not zero fails the last check.
        while (same < stream.contents.size() && same < backup.size() && stream.contents[same] == backup[same])
            ++same;
        EXPECT_LT(stream.contents.size(), backup.size());
        EXPECT_LT(stream.contents.size() - same, LZFDownload::MaxBlockBytes);
        EXPECT_EQ(stream.contents.mid(same).count('\0'), stream.contents.size() - same)
            << "bytes of the file came after the change";
        // Relayed after the cut: nothing more of the download arrives, before its answer or after.
        ASSERT_TRUE(deputy.send(0x1400, "Si", "/root/data/wellA/a.gdf", 1));
        ASSERT_TRUE(readUntil([&](const Message &next) {
            EXPECT_FALSE(next.command() == 0x14B0 && next.parameterAsInt32(0) == guarded)
                << "a block after the end";
            if (next.command() == 0x1400)
                reply = next;
            return next.command() == 0x1400;
        }));
        EXPECT_GE(reply.parameterAsInt32(1), 0);
        // A second handle fits only once the download is gone; a third is beyond the bound.
        ASSERT_TRUE(deputy.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 1));
        EXPECT_GE(reply.parameterAsInt32(1), 0) << "the cut download still holds its place";
        ASSERT_TRUE(deputy.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 1));
        EXPECT_LT(reply.parameterAsInt32(1), 0) << "a third handle beyond the bound of two";
        // The id is part of the text, so lines from earlier rows are not counted. One line
        // exactly: the cut is reported once, not per block.
        EXPECT_EQ(
            messagesLog().count(QStringLiteral("Download %1 of user \"viewer\" cancelled: it may no longer "
                                               "read \"/root/config/kept.configBackup\"")
                                    .arg(guarded)
                                    .toLatin1()),
            1);
        // A last request as a marker: blocks sent before its reply would be read first and fail
        // the check.
        ASSERT_TRUE(deputy.send(MESSAGE_GET_SYSTEM_TIME, ""));
        ASSERT_TRUE(readUntil([&](const Message &next) {
            EXPECT_FALSE(next.command() == 0x14B0 && next.parameterAsInt32(0) == guarded)
                << "a block after the end";
            return next.command() == MESSAGE_GET_SYSTEM_TIME;
        }));
    }
}

// A viewer who floods opens while an administrator uploads: the viewer's opens beyond its
// bound are refused (one log line), and the upload goes on and lands byte for byte.
TEST_F(UnitAccess, AFloodOfOpensNeverTakesAnotherConnectionsHandles)
{
    startUnit();
    makeUsers();
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "data");
    RawLink chief, viewer;
    Message reply;
    ASSERT_TRUE(logIn(chief, Chief));
    ASSERT_TRUE(logIn(viewer, Viewer));
    // Mode 11 creates the file for the upload. The handle stays open through the whole flood.
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/upload.gdf", 11));
    const int upload = reply.parameterAsInt32(1);
    ASSERT_GE(upload, 0);

    QByteArray sent;
    const int floodOpens = 300;
    for (int block = 0; block < 30; ++block) {
        // Ten opens go out before each block, 300 over the 30 blocks. Their replies are left
        // unread until later, so the unit has to deal with them while it writes.
        for (int i = 0; i < floodOpens / 30; ++i)
            ASSERT_TRUE(viewer.send(0x1400, "Si", "/root/data/wellA/a.gdf", 1));
        // The letter changes with the block, A to Z and then A to D, and the offset is the number
        // of bytes sent so far. A block that was lost or landed in the wrong place would show in
        // the comparison of the 30,000 bytes.
        const QByteArray bytes(1000, char('A' + block % 26));
        ASSERT_TRUE(chief.request(&reply, 10000, 0x1403, "iiB", upload, qint32(sent.size()), bytes));
        ASSERT_EQ(reply.parameterCount(), 2) << "block " << block << " of the upload refused";
        sent += bytes;
    }
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1401, "i", upload));
    EXPECT_EQ(reply.parameterCount(), 1);
    EXPECT_EQ(unitFile(QStringLiteral("/root/data/wellA/upload.gdf")), sent);

    int given = 0, refused = 0;
    // Reads exactly as many replies as opens were sent, so an open that was dropped without an
    // answer fails here.
    for (int i = 0; i < floodOpens; ++i) {
        ASSERT_TRUE(viewer.receive(0x1400, &reply, 15000)) << "open " << i << " unanswered";
        (reply.parameterAsInt32(1) >= 0 ? given : refused) += 1;
    }
    // Viewer closes none of its handles, so the number given out equals the bound and the rest of
    // the 300 must have been refused.
    EXPECT_EQ(given, LinkConstants::HandlesPerConnectionDefault);
    EXPECT_EQ(refused, floodOpens - LinkConstants::HandlesPerConnectionDefault);
    EXPECT_EQ(messagesLog().count("Open refused: connectionID"), 1);
    // Had the flood taken over the upload's handle, Chief's next write would have come with a
    // number that was no longer its own.
    EXPECT_EQ(messagesLog().count("Unauthorized attempt to use file handle"), 0);

    // The administrator's next open is served; the viewer's are still refused.
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 1));
    // Chief's own place is free after the close, whereas Viewer still holds its full number, so
    // the same request ends differently on the two links.
    EXPECT_GE(reply.parameterAsInt32(1), 0);
    ASSERT_TRUE(viewer.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 1));
    EXPECT_LT(reply.parameterAsInt32(1), 0);
    EXPECT_TRUE(scada.running());
}

// The handle bound asked for (1,000) is more than ten connections can hold in a unit whose
// processes may open 264 descriptors: the unit gives each connection 20 handles, says so in
// one log line, and with all ten places holding their handles the storage process still
// serves an open, a read and a download.
TEST_F(UnitAccess, TheHandleBoundFitsTheDescriptorLimit)
{
    QDir().mkpath(root() + QStringLiteral("/root/config"));
    // Ten sessions per user are needed, because Viewer alone logs in nine times below. The place
    // kept for an administrator is turned off so that these logins can fill the rest.
    putUnitFile(QStringLiteral("/root/config/options.txt"),
                "linkHandlesPerConnection=1000\nlinkSessionsPerUser=10\nlinkAdministratorPlace=0\n");
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    ASSERT_FALSE(prlimit.isEmpty()) << "util-linux's prlimit is missing";
    constexpr int Limit = 264;
    // prlimit stands in front of the unit's program and sets the soft and the hard limit to the
    // same number, so the processes cannot raise it again.
    ASSERT_NO_FATAL_FAILURE(startUnit({prlimit, QStringLiteral("--nofile=%1:%1").arg(Limit)}));
    makeUsers();
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "data");
    // Computed with the shared function and then held against a plain 20, so the function is
    // checked as well as the unit, whose log line must name the same number.
    const int bound = LinkConstants::handlesPerConnectionWithin(Limit);
    ASSERT_EQ(bound, 20);
    EXPECT_EQ(messagesLog().count("linkHandlesPerConnection 1000 is more than 10 connections can hold within "
                                  "the limit of 264 open descriptors: 20 handles per connection"),
              1)
        << messagesLog().right(2000).constData();

    std::vector<std::unique_ptr<RawLink>> links;
    // The first place goes to Chief, whose handles are used again later; the others go to Viewer.
    for (int place = 0; place < LinkConstants::LinkConnectionPlaces; ++place) {
        links.push_back(std::make_unique<RawLink>());
        ASSERT_TRUE(logIn(*links.back(), place == 0 ? Chief : Viewer)) << "place " << place;
    }
    constexpr int Opens = 40;
    // Forty opens are twice the bound. They are sent on all links before a reply is read, so the
    // places compete for descriptors at the same time.
    for (auto &link : links)
        for (int i = 0; i < Opens; ++i)
            ASSERT_TRUE(link->send(0x1400, "Si", "/root/data/wellA/a.gdf", 1));
    std::vector<int> chiefHandles;
    for (size_t place = 0; place < links.size(); ++place) {
        int given = 0;
        Message reply;
        for (int i = 0; i < Opens; ++i) {
            ASSERT_TRUE(links[place]->receive(0x1400, &reply, 15000)) << "place " << place << " open " << i;
            if (reply.parameterAsInt32(1) >= 0) {
                ++given;
                // Chief's handles are kept, because one of them has to be closed later to make
                // room within its bound.
                if (place == 0)
                    chiefHandles.push_back(reply.parameterAsInt32(1));
            }
        }
        EXPECT_EQ(given, bound) << "place " << place;
    }
    // Every place holds its bound: the storage process still answers.
    RawLink &chief = *links.front();
    Message reply;
    // One handle is given back first. Chief stands at its bound of 20, so without this the next
    // open would be refused for that reason and say nothing about descriptors.
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1401, "i", chiefHandles.back()));
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/a.gdf", 1));
    const int handle = reply.parameterAsInt32(1);
    ASSERT_GE(handle, 0) << "no descriptor left for an open within the bound";
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1402, "iii", handle, 0, 4));
    ASSERT_EQ(reply.parameterCount(), 3);
    EXPECT_EQ(reply.parameterAsByteArray(2), QByteArray("data"));
    // Closed again before the download, which needs a place of the connection just as a handle
    // does.
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1401, "i", handle));
    ASSERT_TRUE(chief.send(0x14B0, "iS", 5, "/root/data/wellA/a.gdf"));
    DownloadStream stream;
    while (!stream.ended) {
        ASSERT_TRUE(chief.receive(0x14B0, &reply, 15000)) << "the download did not end";
        ASSERT_NO_FATAL_FAILURE(stream.take(reply));
    }
    EXPECT_EQ(stream.contents, QByteArray("data"));
    EXPECT_TRUE(scada.running());
}

// A second hard link to the users' file in the data folder: a viewer's open, download and
// batch entry through it are refused, no byte of the keys goes out, and an administrator's
// open for writing through it cuts nothing.
TEST_F(UnitAccess, AFileReachedThroughASecondHardLinkIsRefused)
{
    startUnit();
    makeUsers();
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "plain data");
    const QByteArray keys = unitFile(QStringLiteral("/root/config/system.xml"));
    // The name of a user serves as the mark of this file; the downloads below are searched for it.
    ASSERT_TRUE(keys.contains("chief"));
    // The new name is an equal name of the same file, not a pointer to it, so its path looks like
    // any data file of the job. The path alone cannot tell the relay what it would open.
    ASSERT_EQ(::link(QFile::encodeName(root() + QStringLiteral("/root/config/system.xml")).constData(),
                     QFile::encodeName(root() + QStringLiteral("/root/data/wellA/keys.gdf")).constData()),
              0);
    RawLink viewer, chief;
    Message reply;
    ASSERT_TRUE(logIn(viewer, Viewer));
    ASSERT_TRUE(logIn(chief, Chief));

    ASSERT_TRUE(viewer.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/keys.gdf", 1));
    EXPECT_LT(reply.parameterAsInt32(1), 0) << "opened through the hard link";
    // Chief may write both the data area and the users' file, so this refusal is due to the second
    // name itself. Mode 11 would have cut the file while opening it.
    ASSERT_TRUE(chief.request(&reply, 10000, 0x1400, "Si", "/root/data/wellA/keys.gdf", 11));
    EXPECT_LT(reply.parameterAsInt32(1), 0) << "opened for writing through the hard link";
    EXPECT_EQ(unitFile(QStringLiteral("/root/config/system.xml")), keys) << "cut through the hard link";

    // A batch of the link and a plain file, and a batch of the folder that holds the link.
    for (const char *list : {"/root/data/wellA/keys.gdf\n/root/data/wellA/a.gdf", "/root/data/wellA"}) {
        SCOPED_TRACE(list);
        ASSERT_TRUE(viewer.send(0x14B0, "iS", 3, list));
        DownloadStream stream;
        while (!stream.ended) {
            ASSERT_TRUE(viewer.receive(0x14B0, &reply, 15000)) << "the download did not end";
            ASSERT_NO_FATAL_FAILURE(stream.take(reply));
        }
        EXPECT_FALSE(stream.contents.contains("chief")) << "bytes of the keys went out";
        // Three records are expected for the list of two: the error for the link, the data of the
        // plain file, the end. The folder's records are not pinned down, only that no bytes of the
        // users' file are among them.
        if (QByteArray(list).contains('\n')) {
            ASSERT_EQ(stream.records.size(), 3u);
            EXPECT_EQ(stream.records[0].payload, QByteArray("Open error"));
            EXPECT_EQ(stream.contents, QByteArray("plain data"));
        }
    }
    EXPECT_EQ(unitFile(QStringLiteral("/root/config/system.xml")), keys);
}

// The right every command needs, as the desktop names it in a refusal, is the one the unit's
// dispatcher and file relay check: row by row, both ways.
// A hard link made to a protected file before the unit replaces or removes it: the unit's
// own writers (a user created rewrites "system.xml", a backup made again replaces the
// archive) empty the old file the link still reaches, with one log line, and the relay
// refuses to move over or delete a file that a link reaches. A viewer gets no byte of the
// old contents through the link, by download or by open.
TEST_F(UnitAccess, AProtectedFileReplacedLeavesNothingBehindALink)
{
    // Written before the start, so that the options file already has contents of its own for the
    // last row to look for.
    putUnitFile(QStringLiteral("/root/config/options.txt"), "Kept.option=the options' old words\n");
    startUnit();
    makeUsers();
    putUnitFile(QStringLiteral("/root/config/default/gauges/g.xml"), "<gauge/>");
    putUnitFile(QStringLiteral("/root/data/wellA/a.gdf"), "plain data");
    RawLink chief, viewer;
    Message reply;
    ASSERT_TRUE(logIn(chief, Chief));
    ASSERT_TRUE(logIn(viewer, Viewer));
    ASSERT_TRUE(chief.request(&reply, 10000, 0x14C0, "SS", "default", "site.configBackup"));
    ASSERT_EQ(reply.parameterAsInt8(0), 1) << "no backup to link to";
    putUnitFile(QStringLiteral("/root/data/updates/update.pkg"), "package secret");
    putUnitFile(QStringLiteral("/root/data/wellA/new.pkg"), "another package");
    // Sends both passwords masked with the same nonce, which goes along in the request. It runs
    // once before the rows, so that there is an old file to link to, and again as the step of a
    // row.
    const auto setSnmpPasswords = [&](const QByteArray &auth, const QByteArray &privacy) {
        const QByteArray nonce = "nonce-4711";
        ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_SNMP_SET_PASSWORD, "BBB", nonce,
                                  maskedSnmpPassword(auth, nonce), maskedSnmpPassword(privacy, nonce)));
        ASSERT_EQ(reply.parameterAsInt8(0), 1);
    };
    ASSERT_NO_FATAL_FAILURE(setSnmpPasswords("oldauth123", "oldpriv456"));

    struct Row {
        const char *name;
        const char *file; // the protected file
        const char *link; // the hard link made to it, in the data area
        // What makes the unit replace or remove the file. It runs after the link was made, so the
        // old contents have two names at that moment.
        std::function<void()> step;
        const char *logged; // the log line's words; null: the step is refused
    };
    const Row rows[] = {
        {"a user created", "/root/config/system.xml", "/root/data/wellA/keys.gdf",
         [&] {
             ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_CREATE_USER, "SSc", "newcomer", "pw", 0));
             ASSERT_EQ(reply.parameterAsInt8(0), 1);
         },
         "Configuration saved: the replaced "},
        {"a backup made again", "/root/config/site.configBackup", "/root/data/wellA/backup.gdf",
         [&] {
             ASSERT_TRUE(chief.request(&reply, 10000, 0x14C0, "SS", "default", "site.configBackup"));
             ASSERT_EQ(reply.parameterAsInt8(0), 1);
         },
         "site.configBackup kept another name (a hard link)"},
        {"a move over it", "/root/data/updates/update.pkg", "/root/data/wellA/pkg.gdf",
         [&] {
             // The source is a plain data file and Chief may write to the updates folder, so the
             // refusal comes from the second name of the target.
             ASSERT_TRUE(chief.request(&reply, 10000, 0x1411, "SS", "/root/data/wellA/new.pkg",
                                       "/root/data/updates/update.pkg"));
             EXPECT_EQ(reply.parameterCount(), 0) << "moved over a file a link reaches";
         },
         nullptr},
        {"its deletion", "/root/data/updates/update.pkg", "/root/data/wellA/pkg2.gdf",
         [&] {
             // The file still has the link of the row before as well, since that row's move was
             // refused and left everything in place.
             ASSERT_TRUE(chief.request(&reply, 10000, 0x1410, "S", "/root/data/updates/update.pkg"));
             EXPECT_EQ(reply.parameterCount(), 0) << "deleted a file a link reaches";
         },
         nullptr},
        {"the SNMP passwords set again", "/var/net-snmp/snmpd.conf", "/root/data/wellA/snmp.gdf",
         [&] { setSnmpPasswords("newauth123", "newpriv456"); }, "SNMP passwords saved: the replaced "},
        // The options hold the SNMP passwords' mask; scada saves them as it stops.
        {"the options saved as the unit stops", "/root/config/options.txt", "/root/data/wellA/options.gdf",
         [&] {
             // The links are closed before the program stops and opened again after the restart,
             // because the checks after the step need both sessions.
             chief.close();
             viewer.close();
             scada.signal(SIGTERM);
             // Waits for the end, so that the options have been saved and the next start does not
             // meet a program that is still running.
             ASSERT_EQ(scada.wait(30000), 0) << "scada did not stop";
             ASSERT_NO_FATAL_FAILURE(startUnit());
             ASSERT_TRUE(logIn(chief, Chief));
             ASSERT_TRUE(logIn(viewer, Viewer));
         },
         "Options saved: the replaced "},
    };
    int downloadID = 20;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = QString::fromLatin1(row.file);
        const QString link = QString::fromLatin1(row.link);
        // Read before the step, since afterwards the file holds the new contents or is gone.
        const QByteArray old = unitFile(file);
        // Half of the old contents is the text searched for later. With 9 bytes or more that is at
        // least 4, while a search for an empty text would match anything.
        ASSERT_GT(old.size(), 8);
        ASSERT_EQ(::link(QFile::encodeName(root() + file).constData(),
                         QFile::encodeName(root() + link).constData()),
                  0);
        // Earlier steps may have left the same words in the log, so the row looks for one line
        // more and not for one line.
        const int linesBefore = row.logged ? int(messagesLog().count(row.logged)) : 0;
        row.step();
        if (row.logged) {
            // Renaming a new file over the old one removes a single name, and the contents would
            // live on under the link. Therefore the old file itself has to be emptied, which the
            // link then shows.
            EXPECT_EQ(unitFile(link), QByteArray()) << "the old contents stay behind the link";
            EXPECT_EQ(messagesLog().count(row.logged), linesBefore + 1)
                << messagesLog().right(1500).constData();
        } else {
            // Where the step is refused the old contents stay, also under the link. The checks
            // below then rest on the relay refusing to open it.
            EXPECT_EQ(unitFile(file), old) << "the protected file changed";
        }
        // What the viewer gets through the link: the batch download and an open's read.
        ASSERT_TRUE(viewer.send(0x14B0, "iS", downloadID++, row.link));
        DownloadStream stream;
        while (!stream.ended) {
            ASSERT_TRUE(viewer.receive(0x14B0, &reply, 15000)) << "the download did not end";
            ASSERT_NO_FATAL_FAILURE(stream.take(reply));
        }
        // The first half is searched for, so a download that was cut off partway through the file
        // would still be noticed.
        EXPECT_FALSE(stream.contents.contains(old.left(old.size() / 2))) << "bytes of the old file went out";
        ASSERT_TRUE(viewer.request(&reply, 10000, 0x1400, "Si", row.link, 1));
        const int handle = reply.parameterAsInt32(1);
        // Both outcomes are in order: a refused open, or a handle on a file that is now empty. The
        // third value of the reply is the size, which must be 0.
        if (handle >= 0) {
            EXPECT_EQ(reply.parameterAsInt32(2), 0) << "the link still holds bytes";
            ASSERT_TRUE(viewer.request(&reply, 10000, 0x1402, "iii", handle, 0, 60000));
            // A reply without three values is a refused read, which gives out nothing either.
            if (reply.parameterCount() == 3) {
                EXPECT_EQ(reply.parameterAsByteArray(2), QByteArray()) << "bytes of the old file read";
            }
            ASSERT_TRUE(viewer.request(&reply, 10000, 0x1401, "i", handle));
        }
    }
    // The unit goes on with the new file: the newcomer logs in.
    EXPECT_TRUE(unitFile(QStringLiteral("/root/config/system.xml")).contains("newcomer"));
    RawLink newcomer;
    ASSERT_TRUE(newcomer.connect(port) && newcomer.identify());
    EXPECT_EQ(loginOn(newcomer, "newcomer", "pw"), 1);
}

// Needs no running unit: the dispatcher's table is filled in this process and compared with the
// list the desktop uses to name a right.
TEST(LinkRightsTable, TheDesktopsNamedRightIsTheOneTheUnitChecks)
{
    LinkHandlerTable table;
    registerAllHandlers(table);
    int checked = 0;
    for (int command : table.commands()) {
        const char *item = table.find(command)->access.item;
        // A command that a login alone may send has no right to name, so it is not compared.
        if (!item)
            continue;
        SCOPED_TRACE(QStringLiteral("0x%1").arg(command, 4, 16).toStdString());
        EXPECT_EQ(QByteArray(LinkRights::itemFor(command)), QByteArray(item));
        ++checked;
    }
    // Guards against an empty or half-filled table, with which the loop would pass without
    // comparing much.
    EXPECT_GT(checked, 40);
    // The way back: each right the desktop names must be one the unit checks. Commands the
    // dispatcher does not know are looked up in the file relay's own list.
    for (const LinkRights::Need &need : LinkRights::Needs) {
        SCOPED_TRACE(QStringLiteral("0x%1").arg(need.command, 4, 16).toStdString());
        const LinkHandlerRow *row = table.find(need.command);
        const char *item = row ? row->access.item : FileItems::itemForCommand(need.command);
        EXPECT_EQ(QByteArray(item), QByteArray(need.item)) << "a right the unit does not check";
    }
}

// The file table: every configuration file a started unit and its commands wrote has a row
// of its own, every command the table names needs the row's item in the dispatcher, and a
// user who lacks a row's item can neither write, create, rename nor delete its file through
// the relay.
TEST_F(UnitAccess, EveryConfigurationFileNeedsTheItemOfTheCommandThatChangesIt)
{
    startUnit();
    makeUsers();
    RawLink chief;
    Message reply;
    ASSERT_TRUE(logIn(chief, Chief));
    // Commands that write configuration files, as a holder sends them.
    ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_SET_SYSTEM_DESCRIPTION, "S", "described"));
    ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_SET_SYSTEM_PROPERTY, "SB", "colour", QByteArray("red")));
    ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_SET_TEMPERATURE_STD_MAX, "cf", 1, 2.5f));
    ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_SAVE_CONFIGURATION, "c", 1));
    ASSERT_TRUE(chief.request(&reply, 10000, MESSAGE_SNMP_SET_STATUS, "cc", 0, 0));

    // More than one file must have been seen, otherwise the walk would have proved nothing.
    EXPECT_GT(expectARowForEveryConfigurationFile(), 1);

    LinkHandlerTable table;
    registerAllHandlers(table);
    for (const FileItems::Row &row : FileItems::rows()) {
        for (int command : row.commands) {
            // A row may name commands that are not in the dispatcher's table; they are passed over
            // here.
            if (const LinkHandlerRow *handler = table.find(command)) {
                EXPECT_EQ(QByteArray(handler->access.item), QByteArray(row.write))
                    << "0x" << std::hex << command << " and " << row.path << " disagree";
            }
        }
    }

    // One path of each row of the configuration folder, tried by a user who lacks its item.
    RawLink viewer, op;
    ASSERT_TRUE(logIn(viewer, Viewer));
    ASSERT_TRUE(logIn(op, Operator));
    // A file in the data area to rename from. Operator may move it, so where a row needs
    // "UserAdmin" the refusal comes from the target.
    putUnitFile(QStringLiteral("/root/data/source.bin"), "replacement");
    const QByteArray original = "original bytes";
    for (const FileItems::Row &row : FileItems::rows()) {
        // Turns a row into one path that it covers: a folder gets a file inside it, a suffix gets
        // "probe" in front, a prefix gets "probe.xml" behind it, and the row for any folder gets a
        // job's gauge file.
        QString path = QLatin1String(row.path);
        switch (row.shape) {
        case FileItems::Shape::File:
            break;
        case FileItems::Shape::Folder:
            path += QStringLiteral("/probe.xml");
            break;
        case FileItems::Shape::Suffix:
            path = QStringLiteral("/root/config/probe") + path;
            break;
        case FileItems::Shape::Prefix:
            path = QStringLiteral("/root/config/") + path + QStringLiteral("probe.xml");
            break;
        case FileItems::Shape::AnyFolder:
            path = QStringLiteral("/root/config/wellA/gauges/probe.xml");
            break;
        }
        // For rows of the two data areas other than the updates folders the probe is moved into
        // the folder of a job.
        if (path.startsWith(QLatin1String("/root/data/")) &&
            !path.startsWith(QLatin1String("/root/data/updates")))
            path = QStringLiteral("/root/data/wellA/probe.gdf");
        if (path.startsWith(QLatin1String("/mmc/")) && !path.startsWith(QLatin1String("/mmc/updates")))
            path = QStringLiteral("/mmc/wellA/probe.gdf");
        SCOPED_TRACE(path.toStdString());
        // Compares addresses, so it must be this very row that answers for the path and not
        // another one that covers it as well.
        ASSERT_EQ(FileItems::rowFor(path), &row);
        // Operator is sent where "UserAdmin" is needed, so that holding Control is shown not to be
        // enough; otherwise Viewer, who holds nothing.
        RawLink &lacker = QByteArray(row.write) == UnitItems::UserAdmin ? op : viewer;
        // Kept in a variable of its own, because the requests take a pointer into it and a
        // temporary would be gone too soon.
        const QByteArray unitPath = path.toLatin1();
        // A file the running unit already has keeps its own contents, so the test does not leave
        // it with an unusable configuration. A missing one gets the fixed bytes.
        const QByteArray kept = QFileInfo::exists(root() + path) ? unitFile(path) : original;
        putUnitFile(path, kept);

        // Two modes are tried, 11, which cuts the file or creates it, and 3, which leaves the
        // contents until something is written.
        ASSERT_TRUE(lacker.request(&reply, 10000, 0x1400, "Si", unitPath.constData(), 11));
        EXPECT_LT(reply.parameterAsInt32(1), 0) << "written";
        ASSERT_TRUE(lacker.request(&reply, 10000, 0x1400, "Si", unitPath.constData(), 3));
        EXPECT_LT(reply.parameterAsInt32(1), 0) << "opened for writing";
        ASSERT_TRUE(lacker.request(&reply, 10000, 0x1410, "S", unitPath.constData()));
        EXPECT_EQ(reply.parameterCount(), 0) << "deleted";
        // The rename is tried both ways, with the guarded path as the source and then as the
        // target, because each end needs a check of its own.
        ASSERT_TRUE(
            lacker.request(&reply, 10000, 0x1411, "SS", unitPath.constData(), "/root/data/moved.bin"));
        EXPECT_EQ(reply.parameterCount(), 0) << "renamed away";
        ASSERT_TRUE(
            lacker.request(&reply, 10000, 0x1411, "SS", "/root/data/source.bin", unitPath.constData()));
        EXPECT_EQ(reply.parameterCount(), 0) << "replaced by a rename";
        EXPECT_EQ(unitFile(path), kept);

        // The file is taken away so that the open would have to create it. A relay that checked
        // only existing files would let this through.
        QFile::remove(root() + path);
        ASSERT_TRUE(lacker.request(&reply, 10000, 0x1400, "Si", unitPath.constData(), 11));
        EXPECT_LT(reply.parameterAsInt32(1), 0) << "created";
        EXPECT_FALSE(QFileInfo::exists(root() + path)) << "created";
        // Put back, because the unit is still running and later rows may need the file.
        putUnitFile(path, kept);
    }
    // No rename away has succeeded, or the target they share would exist.
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/root/data/moved.bin")));
    EXPECT_TRUE(scada.running());
}

} // namespace
