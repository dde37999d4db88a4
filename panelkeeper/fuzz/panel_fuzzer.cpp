// libFuzzer target: arbitrary records on every token the display and its menus take,
// with menu switches, keys and time between them, on both display kinds.
#include "Clock.h"
#include "DebugText.h"
#include "DisplayInterface.h"
#include "DisplayMenu.h"
#include "Message.h"
#include "PanelBus.h"
#include "PubSubMessage.h"
#include "UnitPaths.h"
#include "carddev.h"

#include <QHash>

#include <cstdint>
#include <cstring>
#include <vector>

// The card: writes are taken, a read answers the card type chosen by the input.
static quint32 s_cardType = DisplayInterface::CardTypeText;

// Reporting the full length matters: readRegister gives up on its request when the write comes
// back short.
extern "C" ssize_t carddev_write(int, const void *, size_t length)
{
    return ssize_t(length);
}

// The answer is the same word whatever register was asked for. One word is what the
// DisplayInterface constructor reads, so it learns the card type on its first attempt.
extern "C" ssize_t carddev_read(int, void *buffer, size_t length)
{
    if (length < 4)
        return 0;
    std::memcpy(buffer, &s_cardType, 4);
    return 4;
}

// No bus and no unit root here: debug lines go nowhere, unit files do not exist.
DebugTextTarget::DebugTextTarget(const QString &label) : m_label(label), m_localEcho(false) {}
void DebugTextTarget::send(const char *, ...) {}
void DebugTextTarget::sendv(const char *, va_list) {}
void DebugTextTarget::sendText(const QByteArray &) {}
QString UnitPaths::machinePath(const QString &unitPath)
{
    return QStringLiteral("/nonexistent-fuzz-root") + unitPath;
}

namespace
{

// A bus held in memory that accepts everything. Names get ids on first mention and keep them, so
// the harness and the display agree on the id of a token whichever asks first.
class FuzzBus : public PanelBus
{
public:
    bool addWantedToken(const QString &token) override
    {
        findToken(token);
        return true;
    }
    // The id is kept after removal, so a menu that comes and goes sees the same number again.
    bool removeWantedToken(const QString &) override { return true; }
    int findToken(const QString &token) override
    {
        // The new id is the size before insertion plus one: the first name gets 1, the second 2,
        // and 0 is never handed out.
        auto it = m_ids.find(token);
        if (it == m_ids.end())
            it = m_ids.insert(token, int(m_ids.size()) + 1);
        return it.value();
    }
    // The hash is searched by value, and an id that was never given out yields a null string.
    QString tokenName(int tokenId) override { return m_ids.key(tokenId); }
    int sendToken(const QString &, const QByteArray &payload) override { return int(payload.size()); }
    int sendTokenMessage(const QString &, const Message &message) override { return message.length(); }

private:
    QHash<QString, int> m_ids;
};

// Entries are picked by position, so reordering or inserting one changes what saved inputs do. The
// picker is action / 4, at most 63, so entries past the 64th could not be reached.
const char *const tokens[] = {
    "MnemonicChanged.float",
    "MnemonicChanged.int",
    "MnemonicChanged.Text",
    "System.property.value",
    "System.gaugeList.response",
    "System.cardTypes.response",
    "System.lineCalibration.response",
    "LineData.slot2",
    "LineData.slot5",
    "LineData.slot99",
    "System.tarvix.map",
    "System.dataSampler.response",
};
const char *const menus[] = {"STARTUP",  "MAIN",       "MENU",     "GAUGE_STAT",   "LINE_STAT",     "TARVIX",
                             "SYS_STAT", "DISP_SETUP", "SHUTDOWN", "DATA_SAMPLER", "STATIC_MESSAGE"};
constexpr int tokenCount = sizeof tokens / sizeof tokens[0];
constexpr int menuCount = sizeof menus / sizeof menus[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // This must be set before the display is built, because its constructor reads the card type.
    s_cardType = (data[0] & 1) ? DisplayInterface::CardTypeOLED : DisplayInterface::CardTypeText;
    ManualClock clock;
    FuzzBus bus;
    // The control descriptor has to be non-negative or register access returns at once. The empty
    // delay function makes the power-up waits cost no time. Clock and bus are declared first so
    // that they outlive the display.
    DisplayInterface display(-1, 1000, &bus, clock, [](int) {});
    display.setQuitHandler([] {});
    display.initialize();
    size_t at = 1;
    // Steps: [action][arguments...]; a record is [action][length high][length low][payload].
    while (at < size) {
        // The low two bits choose the kind of step and the upper six its argument. For example 13
        // gives 13 % 4 = 1, a menu switch, and 13 / 4 = 3, "GAUGE_STAT".
        const uint8_t action = data[at++];
        switch (action % 4) {
        case 0: { // a record
            if (at + 2 > size)
                return 0;
            // The length is big-endian and cut to the bytes left. The check above guarantees that
            // the subtraction cannot wrap.
            const size_t length = std::min<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
            at += 2;
            // The vector starts zeroed, so header bytes not written below are zero.
            std::vector<char> record(PubSubMessage::headerSize + length);
            const qint32 total = qint32(record.size());
            const qint32 id = bus.findToken(QString::fromLatin1(tokens[(action / 4) % tokenCount]));
            // The total covers header and payload and always matches the buffer, so the arbitrary
            // part is the payload, not the framing.
            std::memcpy(record.data(), &total, 4);
            std::memcpy(record.data() + 4, &id, 4);
            std::memcpy(record.data() + PubSubMessage::headerSize, data + at, length);
            at += length;
            display.handleToken(id, reinterpret_cast<PubSubMessage *>(record.data()));
            break;
        }
        case 1: // a menu
            display.switchToMenu(QString::fromLatin1(menus[(action / 4) % menuCount]));
            break;
        case 2: { // a key
            // One bit out of bits 0 to 6 is set, so a step presses a single key.
            const quint32 key = 1u << ((action / 4) % 7);
            display.handleKeys(&key, 1);
            break;
        }
        default: // time passes and the display runs
            // One step advances by 0 to 63 * 97 = 6111, so longer waits take several steps in a
            // row.
            clock.advance(qint64(action / 4) * 97);
            display.runSlice();
            break;
        }
    }
    return 0;
}
