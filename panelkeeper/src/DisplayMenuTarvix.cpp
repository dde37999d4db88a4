// The sensor-hub status menu.
#include "DisplayMenuTarvix.h"

#include <QtEndian>

namespace
{

// Lists the sensors found in a hub register map and shows three of them per page. The constructor
// subscribes to the map and asks scada for it; handleToken stores each map of the right size and
// counts the occupied slots. List entries are numbered over the occupied slots alone, and
// channelOfEntry turns such a number back into a slot for entryText. Keys change just the
// selection and the view flag, which the next updateDisplay draws.
const QString mapToken = QStringLiteral("System.tarvix.map");

} // namespace

// The map starts as MapSize zero bytes, so reads at fixed offsets stay in range before a map has
// arrived, and no slot counts as occupied.
DisplayMenuTarvix::DisplayMenuTarvix(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface), m_hubMap(MapSize, '\0')
{
    // Subscribes before asking, so that the answer finds this menu registered.
    displayInterface->requestToken(this, mapToken);
    displayInterface->sendToken(QStringLiteral("System.tarvix.request"), QByteArray());
}

DisplayMenuTarvix::~DisplayMenuTarvix()
{
    interface()->releaseToken(this, mapToken);
}

bool DisplayMenuTarvix::handleToken(const QString &token, PubSubMessage *record)
{
    if (token != mapToken)
        return false;
    const QByteArray payload = recordPayload(record);
    // The fixed offsets used below depend on this exact size: the last reading is at 320 + 4 * 15
    // and ends at byte 384. A map of another size is dropped but still reported as handled.
    if (payload.size() != MapSize) {
        interface()->logDropped(token, "dropped a hub map of %d bytes", int(payload.size()));
        return true;
    }
    m_hubMap = payload;
    m_sensorCount = 0;
    for (int i = 0; i < SensorSlots; ++i)
        if (qFromLittleEndian<quint16>(m_hubMap.constData() + 120 + 2 * i) != 0)
            ++m_sensorCount;
    // A hidden menu just keeps the new map. For the visible one updateDisplay may still draw
    // nothing if it has already drawn in the current tick window.
    if (interface()->isCurrentMenu(this)) {
        updateDisplay();
        interface()->sendScreenBuffer();
    }
    return true;
}

// Counts occupied slots until it reaches the entry: with slots 0, 3 and 7 in use, entry 1 is slot
// 3 and entry 3 gives -1.
int DisplayMenuTarvix::channelOfEntry(int entry) const
{
    int seen = 0;
    for (int i = 0; i < SensorSlots; ++i) {
        if (qFromLittleEndian<quint16>(m_hubMap.constData() + 120 + 2 * i) == 0)
            continue;
        if (seen == entry)
            return i;
        ++seen;
    }
    return -1;
}

QString DisplayMenuTarvix::entryText(int entry) const
{
    const int i = channelOfEntry(entry);
    if (i < 0)
        return QString();
    const char *map = m_hubMap.constData();
    const bool kpa = qFromLittleEndian<quint16>(map + 14) == 0;
    const bool fahrenheit = qFromLittleEndian<quint16>(map + 20) != 0;
    DisplayInterface *d = interface();
    if (m_statusView) {
        const int signal = qFromLittleEndian<quint16>(map + 224 + 6 * i);
        const int battery = qFromLittleEndian<quint16>(map + 226 + 6 * i);
        const int temperature = qFromLittleEndian<qint16>(map + 228 + 6 * i);
        // Keeps each field at least three characters wide, so columns line up and old digits are
        // overwritten. Signal 80, battery 101 and temperature -5 give ": S80  B---% T-5 c".
        auto field = [](bool valid, int value) {
            return (valid ? QString::number(value) : QStringLiteral("---"))
                .leftJustified(3, QLatin1Char(' '));
        };
        return QStringLiteral(": S%1 B%2% T%3c")
            .arg(field(signal <= 255, signal), field(battery <= 100, battery),
                 field(temperature >= -99 && temperature <= 999, temperature));
    }
    QByteArray rawName(map + 38 + 4 * i, 4);
    // A name that fills all four bytes has no NUL, so the text is taken by length and cut at a NUL
    // if there is one.
    const int nul = int(rawName.indexOf('\0'));
    if (nul >= 0)
        rawName.truncate(nul);
    const QString name = QString::fromLatin1(rawName).rightJustified(4, QLatin1Char(' '));
    const float reading = qFromLittleEndian<float>(map + 320 + 4 * i);
    const float second = qFromLittleEndian<float>(map + 152 + 4 * i);
    // formatPressureValue expects psi, so a kPa reading is converted first: 100 kPa becomes 14.5
    // psi. The formatter then applies the display unit.
    auto pressure = [&](float value, int width) {
        return d->formatPressureValue(kpa ? double(value) * 0.145038 : double(value), width);
    };
    // formatTemperatureValue expects Celsius, so 212 from a hub set to Fahrenheit is passed on as
    // 100.
    auto temperature = [&](float value, int width) {
        return d->formatTemperatureValue(fahrenheit ? (double(value) - 32) * 5 / 9 : double(value), width);
    };
    QString code, value;
    switch (qFromLittleEndian<quint16>(map + 120 + 2 * i)) {
    case 1:
        code = QStringLiteral("PR");
        value = pressure(reading, 9);
        break;
    case 2:
        code = QStringLiteral("TM");
        value = temperature(reading, 9);
        break;
    case 3: {
        code = QStringLiteral("FL");
        // The character code is stored as a float, so 65.0 shows "A". The range test comes first
        // because converting a negative, too large or NaN float to an integer is undefined; those
        // give 0.
        const quint32 character = second >= 0 && second < 4294967296.0f ? quint32(second) & 0xFF : 0;
        value = pressure(reading, 4) +
                QStringLiteral("/%1").arg(
                    QString(QChar(char16_t(character))).rightJustified(4, QLatin1Char(' ')));
        break;
    }
    case 4:
        code = QStringLiteral("PT");
        // Two values of 4 with a slash between them take the same 9 characters as a single value.
        value = pressure(reading, 4) + QStringLiteral("/") + temperature(second, 4);
        break;
    default:
        code = QStringLiteral("??");
        break;
    }
    return QStringLiteral(":%1 %2 %3").arg(name, code, value);
}

void DisplayMenuTarvix::updateDisplay()
{
    // Clearing the low nine bits gives the start of a 512-tick window; the rows are drawn at most
    // once per window.
    const quint32 window = interface()->getSystemTicks() & ~quint32(0x1FF);
    if (window == m_lastUpdateWindow)
        return;
    m_lastUpdateWindow = window;
    DisplayInterface *d = interface();
    // A new map may hold fewer sensors than the selection expects. Zero is handled apart because
    // qBound needs an upper limit that is not below the lower one.
    m_selectedIndex = m_sensorCount == 0 ? 0 : qBound(0, m_selectedIndex, m_sensorCount - 1);
    if (m_sensorCount == 0) {
        d->setPosition(0, 0);
        return;
    }
    const int page = m_selectedIndex / 3;
    int lastRow = 0;
    for (int k = 0; k < m_sensorCount; ++k) {
        if (k / 3 != page)
            continue;
        // Entry 4 is on page 1 (4 / 3), in row 4 % 3 + 1 = 2, and is labelled "05".
        const int row = k % 3 + 1;
        lastRow = row;
        d->setDisplayWidth(1);
        d->setPosition(0, row);
        d->setInvertMode(k == m_selectedIndex);
        d->sendText(QStringLiteral("%1").arg(k + 1, 2, 10, QLatin1Char('0')));
        d->setInvertMode(false);
        d->sendText(entryText(k));
    }
    // Blanks the rows that a fuller page may have left behind.
    for (int row = lastRow + 1; row <= 3; ++row)
        textAt(0, row, QString(20, QLatin1Char(' ')), 1);
    d->setPosition(0, 0);
}

void DisplayMenuTarvix::repaintDisplay()
{
    interface()->clearScreen();
    // Rounds up, so 7 sensors make 3 pages; an empty list still counts as one page.
    const int pages = qMax(1, m_sensorCount / 3 + (m_sensorCount % 3 ? 1 : 0));
    drawTitle(0, QStringLiteral("DOD status"), m_selectedIndex / 3 + 1, pages);
    // Forgets the last window; otherwise updateDisplay could return early and leave the cleared
    // rows blank until the next window.
    m_lastUpdateWindow = 0;
    updateDisplay();
}

bool DisplayMenuTarvix::handleKey(DisplayInterface::Keys key)
{
    switch (key) {
    case DisplayInterface::KeyBack:
        interface()->switchToMenu(QStringLiteral("MENU"));
        break;
    case DisplayInterface::KeyUp:
        m_selectedIndex = qMax(0, m_selectedIndex - 1);
        break;
    case DisplayInterface::KeyDown:
        // Without sensors the inner qMin gives -1, which the outer qMax brings back to 0.
        m_selectedIndex = qMax(0, qMin(m_sensorCount - 1, m_selectedIndex + 1));
        break;
    case DisplayInterface::KeyLeft:
    case DisplayInterface::KeyRight:
        m_statusView = !m_statusView;
        break;
    default:
        break;
    }
    return false;
}
