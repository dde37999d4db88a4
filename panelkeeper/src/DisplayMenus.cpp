// The display's menu side: the key pipeline, the slice, menu switching, value and token
// routing, the display properties and the shared formatters.
#include "DisplayInterface.h"

#include "Clock.h"
#include "DisplayMenu.h"
#include "DisplayMenuDataSampler.h"
#include "DisplayMenuDisplaySettings.h"
#include "DisplayMenuGauges.h"
#include "DisplayMenuGroups.h"
#include "DisplayMenuLineStatus.h"
#include "DisplayMenuMain.h"
#include "DisplayMenuShutdown.h"
#include "DisplayMenuStartup.h"
#include "DisplayMenuStaticMessage.h"
#include "DisplayMenuSystemStatus.h"
#include "DisplayMenuTarvix.h"
#include "Message.h"
#include "PanelBus.h"
#include "PubSubMessage.h"
#include "StreamMnemonicRecord.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs the menus: it builds them, feeds them keys and values, and decides when they draw. runSlice
// is the periodic step: it reads the keys, checks the display timeout and then lets the current
// menu repaint or update. Key samples pass through preprocessKeys and checkKeyTicks, which waits
// for a steady state, before handleKeys gives them to the current menu. Messages enter by
// handleToken, which sets properties, delivers mnemonics to the menus that requested them, or
// offers the record to the menus that requested its token. The formatters and address lookups at
// the end serve the menus.
bool DisplayInterface::initialize()
{
    // The list must be filled before switchToMenu, which searches it by name. The menu
    // constructors already call back into this object to request their mnemonics and tokens.
    m_menus << new DisplayMenuStartup(this) << new DisplayMenuMain(this) << new DisplayMenuGauges(this)
            << new DisplayMenuTarvix(this) << new DisplayMenuGroups(this)
            << new DisplayMenuDisplaySettings(this) << new DisplayMenuSystemStatus(this)
            << new DisplayMenuShutdown(this) << new DisplayMenuLineStatus(this)
            << new DisplayMenuDataSampler(this) << new DisplayMenuStaticMessage(this);
    switchToMenu(QStringLiteral("STARTUP"));
    for (const char *name : {"Display.brightness", "Display.timeout", "Display.startupMenu",
                             "Display.pressureUnits", "Display.temperatureUnits"}) {
        // Asks for the stored settings, with the name sent including its NUL. applyProperty
        // handles the same five names, so a new setting has to be added in both places.
        QByteArray payload(name);
        payload.append('\0');
        sendToken(QStringLiteral("System.property.get"), payload);
    }
    return true;
}

// ---- keys and the slice -------------------------------------------------------------------

void DisplayInterface::readKeyStream()
{
    // Runs before the read because the code below returns early when no samples are waiting, and
    // that quiet time is just when a key state becomes steady.
    checkKeyTicks();
    if (m_ioDescriptor < 0)
        return;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_ioDescriptor, &readable);
    // Waits at most 5 ms, so idle keys do not hold up the slice.
    timeval wait = {0, 5000};
    const int ready = select(m_ioDescriptor + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
        m_debug.send("readKeyStream : select error %d!", errno);
        return;
    }
    if (ready == 0)
        return;
    static quint8 buffer[256];
    const ssize_t got = read(m_ioDescriptor, buffer, sizeof buffer);
    if (got <= 0)
        return;
    m_debug.send("read %d bytes (%d samples) on slot %d", int(got), int(got / 4), 5);
    quint32 samples[64];
    // Only whole 4-byte samples count: 10 bytes give 2 samples and the other 2 bytes are dropped.
    // A full buffer of 256 bytes gives 64, the size of the array.
    const int count = int(got / 4);
    for (int i = 0; i < count; ++i)
        std::memcpy(&samples[i], buffer + 4 * i, 4);
    preprocessKeys(samples, count);
}

void DisplayInterface::preprocessKeys(const quint32 *samples, int count)
{
    if (count <= 0)
        return;
    // Each batch restarts the settling time, even when it repeats the same state.
    m_lastKeySampleTime = getSystemTicks();
    // The newest sample replaces the older ones; changes within one batch are not seen.
    m_pendingKeyState = samples[count - 1];
}

void DisplayInterface::checkKeyTicks()
{
    if (m_pendingKeyState == m_currentKeyState)
        return;
    // The state must rest for 50 ticks. The unsigned difference stays right when the tick counter
    // wraps: from 0xFFFFFFF0 to 0x10 it is 32.
    if (quint32(getSystemTicks() - m_lastKeySampleTime) < 50) {
        m_debug.send("Wait %02X -> %02X", m_currentKeyState, m_pendingKeyState);
        return;
    }
    // Stored before the call, so one change is handled once, however long the key is held.
    m_currentKeyState = m_pendingKeyState;
    handleKeys(&m_currentKeyState, 1);
}

bool DisplayInterface::handleKeys(const quint32 *states, int count)
{
    for (int i = 0; i < count; ++i) {
        const quint32 state = states[i];
        m_debug.send("Handle key change %02X", state);
        // 0 means that all keys are released. It needs no action, but having passed checkKeyTicks
        // it lets the next press of the same key count as a change.
        if (state == 0 || !m_currentMenu)
            continue;
        // Only the six key bits are keys; a word with other bits set is no key state.
        if (state > 0x3F)
            continue;
        // Noted before the display is woken, because runSlice checks the timeout right after the
        // keys and could switch the display off again.
        m_lastActivity = monotonicSeconds();
        // The key that wakes the display does nothing else, so nobody triggers a menu action
        // blindly.
        if (m_displayOff) {
            turnOnDisplay();
            continue;
        }
        // A menu's handleKey may call switchToMenu, which takes m_menuLock again on the same
        // thread, so the mutex has to be a recursive one.
        QMutexLocker lock(&m_menuLock);
        m_currentMenu->handleKey(static_cast<Keys>(state));
    }
    return true;
}

// Gives a letter for a state equal to one key's value. Other states come out as a decimal number
// between question marks, so 64 gives "?64?".
QString DisplayInterface::decodeKey(quint32 state)
{
    switch (state) {
    case 0:
        return QStringLiteral("-");
    case KeyDown:
        return QStringLiteral("D");
    case KeyUp:
        return QStringLiteral("U");
    case KeySelect:
        return QStringLiteral("S");
    case KeyBack:
        return QStringLiteral("B");
    case KeyRight:
        return QStringLiteral("R");
    case KeyLeft:
        return QStringLiteral("L");
    default:
        return QStringLiteral("?%1?").arg(state);
    }
}

void DisplayInterface::runSlice()
{
    readKeyStream();
    // Read after the keys, so that a press in this slice counts against the timeout below.
    const qint64 now = monotonicSeconds();
    // A timeout of 0 or less keeps the display on for good.
    if (!m_displayOff && m_displayTimeout > 0 && now - m_lastActivity > m_displayTimeout) {
        turnOffDisplay();
        return;
    }
    if (!m_currentMenu || m_displayOff)
        return;
    QMutexLocker lock(&m_menuLock);
    // The times are whole seconds, so a full repaint comes once the difference reaches 6; slices
    // in between make the cheaper update.
    if (now - m_lastRepaint > 5) {
        m_lastRepaint = now;
        m_currentMenu->repaintDisplay();
    } else {
        m_currentMenu->updateDisplay();
    }
    if (m_oled)
        sendScreenBuffer();
}

// ---- menus ----------------------------------------------------------------------------------

bool DisplayInterface::switchToMenu(const QString &name)
{
    m_debug.send("switchToMenu \"%s\"", name.toLatin1().constData());
    DisplayMenu *menu = findMenu(name);
    // An unknown name and the current menu both return false and leave the screen as it is;
    // callers cannot tell the two apart.
    if (!menu || menu == m_currentMenu)
        return false;
    {
        // The lock spans the whole change, so handleKeys and runSlice cannot work on a
        // half-switched menu. The old menu leaves before the pointer moves, and the new one enters
        // before it draws, since its drawing may depend on what enter sets.
        QMutexLocker lock(&m_menuLock);
        if (m_currentMenu)
            m_currentMenu->leave();
        m_currentMenu = menu;
        menu->enter();
        menu->repaintDisplay();
        // Restarts the repaint interval, so the new menu is not fully drawn again right away.
        m_lastRepaint = monotonicSeconds();
    }
    if (m_oled)
        sendScreenBuffer();
    return true;
}

DisplayMenu *DisplayInterface::findMenu(const QString &name)
{
    QMutexLocker lock(&m_menuLock);
    for (DisplayMenu *menu : m_menus)
        if (menu->menuName() == name)
            return menu;
    return nullptr;
}

bool DisplayInterface::hasTarvixSensor()
{
    // qobject_cast passes a null pointer through, so a menu that is not found simply counts as no
    // sensor.
    auto *hub = qobject_cast<DisplayMenuTarvix *>(findMenu(QStringLiteral("TARVIX")));
    return hub && hub->channelCount() > 0;
}

// ---- values and tokens ----------------------------------------------------------------------

void DisplayInterface::requestMnemonic(DisplayMenu *menu, const QString &name)
{
    // Requests are not checked for duplicates: a menu that asks twice for a name gets each value
    // twice and must release it twice.
    m_mnemonicRequests.append({menu, name});
}

void DisplayInterface::releaseMnemonic(DisplayMenu *menu, const QString &name)
{
    for (int i = 0; i < m_mnemonicRequests.size(); ++i) {
        // Removes one matching request and stops, which pairs one release with one request.
        if (m_mnemonicRequests[i].menu == menu && m_mnemonicRequests[i].name == name) {
            m_mnemonicRequests.removeAt(i);
            return;
        }
    }
}

void DisplayInterface::requestToken(DisplayMenu *menu, const QString &token)
{
    if (!m_bus)
        return;
    m_bus->addWantedToken(token);
    // The id is looked up once, here, and stored; handleToken compares incoming ids with it.
    m_tokenRequests.append({menu, token, m_bus->findToken(token)});
}

void DisplayInterface::releaseToken(DisplayMenu *menu, const QString &token)
{
    if (!m_bus)
        return;
    // The request list is matched by id, so the id is fetched before the bus is told that the
    // token is no longer wanted.
    const int id = m_bus->findToken(token);
    m_bus->removeWantedToken(token);
    for (int i = 0; i < m_tokenRequests.size(); ++i) {
        if (m_tokenRequests[i].menu == menu && m_tokenRequests[i].tokenId == id) {
            m_tokenRequests.removeAt(i);
            return;
        }
    }
}

int DisplayInterface::sendToken(const QString &token, const QByteArray &payload)
{
    // -1 stands for having no bus; otherwise the result is the bus's own.
    return m_bus ? m_bus->sendToken(token, payload) : -1;
}

int DisplayInterface::sendTokenMessage(const QString &token, const Message &message)
{
    return m_bus ? m_bus->sendTokenMessage(token, message) : -1;
}

// Writes at most one line per key in 1000 ticks. The time is stored only when a line is written,
// so with drops at ticks 0, 400 and 1100 the first and third are logged.
void DisplayInterface::logDropped(const QString &key, const char *format, ...)
{
    const qint64 now = m_clock.ticks();
    auto it = m_dropLogTimes.find(key);
    if (it != m_dropLogTimes.end() && now - it.value() < 1000)
        return;
    m_dropLogTimes.insert(key, now);
    va_list values;
    va_start(values, format);
    m_debug.sendv(format, values);
    va_end(values);
}

void DisplayInterface::applyProperty(const QByteArray &payload)
{
    Message message;
    // The order matters: the format is looked at only after the payload has been parsed, and the
    // two parameters are read only once the format is known to be "SB".
    if (!message.construct(payload.constData(), int(payload.size())) ||
        qstrcmp(message.formatString(), "SB") != 0) {
        logDropped(QStringLiteral("System.property.value"),
                   "dropped a property value that is not an \"SB\" message");
        return;
    }
    const QString name = QString::fromLatin1(message.parameterAsString(0));
    const QByteArray value = textUpToNul(message.parameterAsByteArray(1));
    const QString text = QString::fromLatin1(value).trimmed();
    // An empty value means that nothing is stored, and each property then gets its default. Text
    // that is not a number gives 0 from toInt.
    if (name == QLatin1String("Display.brightness"))
        setBrightness(value.isEmpty() ? 5 : text.toInt());
    else if (name == QLatin1String("Display.timeout"))
        setDisplayTimeout(value.isEmpty() ? 180 : text.toInt());
    else if (name == QLatin1String("Display.startupMenu"))
        m_startupMenuName = value.isEmpty() ? QStringLiteral("MAIN") : text;
    else if (name == QLatin1String("Display.pressureUnits"))
        m_pressureUnits = value.isEmpty() ? QStringLiteral("PSI") : text;
    else if (name == QLatin1String("Display.temperatureUnits"))
        m_temperatureUnits = value.isEmpty() ? QStringLiteral("DEG F") : text;
}

// Decodes the record and calls the handler that fits its type in each menu that requested the
// name. It returns true even for a dropped or unrequested record, so the record goes no further.
bool DisplayInterface::deliverMnemonic(int tokenId, const QByteArray &payload)
{
    QString tokenName;
    if (tokenId == m_tokenFloat)
        tokenName = QStringLiteral("MnemonicChanged.float");
    else if (tokenId == m_tokenInt)
        tokenName = QStringLiteral("MnemonicChanged.int");
    else
        tokenName = QStringLiteral("MnemonicChanged.Text");
    StreamMnemonicRecord value;
    bool fits = decodeMnemonicRecord(tokenName, payload, &value);
    // A text must end with its NUL.
    if (fits && tokenId == m_tokenText) {
        const int nameEnd = int(payload.indexOf('\0'));
        // The text starts after the name, its NUL and four more bytes: with a two-letter name the
        // NUL is at 2 and the search begins at 7. A zero among those four bytes must not pass for
        // the end of the text.
        fits = payload.indexOf('\0', nameEnd + 1 + 4) >= 0;
    }
    if (!fits) {
        logDropped(tokenName, "dropped a %s record of %d bytes that does not fit",
                   tokenName.toLatin1().constData(), int(payload.size()));
        return true;
    }
    // Loops over a copy, because a handler may request or release a mnemonic and so change the
    // member list.
    const QList<MnemonicRequest> requests = m_mnemonicRequests;
    for (const MnemonicRequest &request : requests) {
        if (request.name != value.name)
            continue;
        // The record's type picks the overload, not the name, so a menu must implement the
        // overload for the type it is sent.
        if (value.type == StreamMnemonicRecord::Float)
            request.menu->handleMnemonic(value.name, value.floatValue);
        else if (value.type == StreamMnemonicRecord::Int)
            request.menu->handleMnemonic(value.name, int(value.intValue));
        else
            request.menu->handleMnemonic(value.name, value.textValue);
    }
    return true;
}

bool DisplayInterface::handleToken(int tokenId, PubSubMessage *record)
{
    if (!record)
        return false;
    const QByteArray payload = recordPayload(record);
    // The test for tokenId >= 0 keeps an unknown, negative id from matching a stored id that is
    // negative too. A property value still goes on to the menus below, unlike a mnemonic, which
    // ends at the next step.
    if (tokenId == m_tokenPropertyValue && tokenId >= 0)
        applyProperty(payload);
    if (tokenId >= 0 && (tokenId == m_tokenFloat || tokenId == m_tokenInt || tokenId == m_tokenText))
        return deliverMnemonic(tokenId, payload);
    bool consumed = false;
    // A copy again, since a menu may change the requests from its handler. All matching menus get
    // the record, even after one has consumed it.
    const QList<TokenRequest> requests = m_tokenRequests;
    for (const TokenRequest &request : requests) {
        if (request.tokenId != tokenId)
            continue;
        if (request.menu->handleToken(request.token, record))
            consumed = true;
    }
    // A property value is never a command for the process (its command 0 would read as a
    // keepalive there).
    return consumed || (tokenId >= 0 && tokenId == m_tokenPropertyValue);
}

// ---- shared services ------------------------------------------------------------------------

namespace
{

// Fits text to a fixed width by cutting, not rounding. A point left at the end is removed before
// padding: "123.45" at width 4 becomes "123." and then "123 ". A width of 0 or less returns the
// text unchanged.
QString cutAndPad(QString text, int width)
{
    if (width <= 0)
        return text;
    if (text.size() > width) {
        text.truncate(width);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    while (text.size() < width)
        text.append(QLatin1Char(' '));
    return text;
}

} // namespace

QString DisplayInterface::formatPressureValue(double psi, int width) const
{
    // An exact comparison, so callers must pass NoValue itself and not a converted copy of it.
    if (psi == NoValue)
        return QStringLiteral("NULL");
    // The input is psi, which stays the result for unit names other than KPA and BAR. 100 psi
    // gives "689.48" in KPA and "6.89" in BAR before it is cut to the width.
    double value = psi;
    if (m_pressureUnits == QLatin1String("KPA"))
        value = psi / 0.145037738;
    else if (m_pressureUnits == QLatin1String("BAR"))
        value = psi / 14.5037738;
    return cutAndPad(QString::number(value, 'f', 2), width);
}

QString DisplayInterface::formatTemperatureValue(double celsius, int width) const
{
    if (celsius == NoValue) {
        QString text = QStringLiteral("NULL");
        while (text.size() < width)
            text.append(QLatin1Char(' '));
        return text;
    }
    double value = celsius;
    // The input is Celsius, so 25 gives "77.0" here; other unit names show the Celsius value.
    if (m_temperatureUnits == QLatin1String("DEG F"))
        value = celsius * 9 / 5 + 32;
    return cutAndPad(QString::number(value, 'f', 1), width);
}

// Takes off days, hours and minutes in turn and leaves the seconds: 90061 gives "1d1h1m1s". Parts
// that come out as zero are omitted, so 0 seconds gives an empty text.
QString DisplayInterface::secondsToDHMSText(int seconds, int maxLength)
{
    QString text;
    if (seconds > 86400) {
        text = QStringLiteral("%1d").arg(seconds / 86400);
        seconds %= 86400;
    }
    const struct {
        int divisor;
        const char *unit;
    } parts[] = {{3600, "h"}, {60, "m"}};
    for (const auto &part : parts) {
        if (seconds > part.divisor) {
            const QString piece = QString::number(seconds / part.divisor) + QLatin1String(part.unit);
            // A part that would exceed maxLength is left out, but its time is still taken off
            // below, so a shorter later part can follow. The days are not checked against the
            // limit.
            if (text.size() + piece.size() <= maxLength)
                text += piece;
            seconds %= part.divisor;
        }
    }
    if (seconds > 0) {
        const QString piece = QStringLiteral("%1s").arg(seconds);
        if (text.size() + piece.size() <= maxLength)
            text += piece;
    }
    return text;
}

QString DisplayInterface::getIPAddress() const
{
    // The socket is just a handle for the interface ioctls; nothing is sent through it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("NO ETHERNET");
    ifreq request;
    std::memset(&request, 0, sizeof request);
    // One byte less than the field, so that the zeroed structure keeps a NUL after the name.
    const QByteArray name = m_networkInterface.toLatin1().left(IFNAMSIZ - 1);
    std::memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    QString result;
    if (ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
        // The tests go from the interface to its link to its address, so the text names the first
        // thing that is lacking. Flags and address share a union in ifreq, so the flags must be
        // tested before the address is fetched over them.
        result = QStringLiteral("NO ETHERNET");
    } else if (!(request.ifr_flags & IFF_RUNNING)) {
        result = QStringLiteral("NO CABLE");
    } else if (ioctl(fd, SIOCGIFADDR, &request) < 0) {
        result = QStringLiteral("NO IP");
    } else {
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(&request.ifr_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            result = QString::fromLatin1(text);
    }
    close(fd);
    return result;
}

QString DisplayInterface::getAltIPAddress() const
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString();
    ifreq request;
    std::memset(&request, 0, sizeof request);
    // The second address belongs to the alias ":0" of the interface, so "eth0" is looked up as
    // "eth0:0". A long name is cut to the field size with the suffix included.
    const QByteArray name = (m_networkInterface + QStringLiteral(":0")).toLatin1().left(IFNAMSIZ - 1);
    std::memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    QString result;
    // Having no alias is a normal case, so a failure leaves the text empty instead of giving a
    // notice.
    if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(&request.ifr_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            result = QString::fromLatin1(text);
    }
    close(fd);
    return result;
}

// Draws directly over the current menu without switching, so that menu's next full repaint may
// replace the message.
void DisplayInterface::showMessage(const QString &line1, const QString &line2)
{
    if (m_displayOff)
        turnOnDisplay();
    clearScreen();
    setPosition(16, 0);
    setDisplayWidth(2);
    setFontSize(2, 2);
    sendText(QStringLiteral("Strovik Lite"));
    setFontSize(1, 1);
    setDisplayWidth(1);
    // Centres the line on a width of 140 at 7 per character: 19 characters take 133 and start at
    // 3. Beyond 20 characters the position becomes negative, so keep both lines within that
    // length.
    setPosition((140 - 7 * int(line1.size())) / 2, 2);
    sendText(line1);
    setPosition((140 - 7 * int(line2.size())) / 2, 3);
    sendText(line2);
    setPosition(0, 0);
}
