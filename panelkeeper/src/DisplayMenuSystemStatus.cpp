// The system status menu.
#include "DisplayMenuSystemStatus.h"

#include <QDateTime>

namespace
{

// Collects system values as ready-made texts and shows them as a list that pages by itself. The
// constructor subscribes to the mnemonics and the destructor releases the same names. Each
// incoming value is formatted by one of the two handleMnemonic overloads into a fixed slot of
// m_values, and the slot number is also the index of its label here, so the two must be changed
// together. Since updateDisplay is empty, a new value appears with the next repaintDisplay, which
// also moves the page on.
const char *const labels[DisplayMenuSystemStatus::ItemCount] = {
    "System power", "Ambient temp", "Core temp",     "Aux temp",      "Card size", "Card free",
    "Disk free",    "Memory free",  "Input voltage", "Input current", "Uptime",    "System load",
    "Connections",  "Gauge count",  "Input count",   "Time",          "mdmRSSI",   "mdmStatus",
    "mdmTXcnt",     "mdmRXcnt",     "mdmTAC",        "mdmCID"};

// Both name lists are requested in the same way. The type of the arriving record picks the
// handleMnemonic overload, so a name must be handled in the overload of the type scada sends.
const char *const floatMnemonics[] = {"Sambient", "Sdie", "Stemp", "Sload", "Svoltage", "Scurrent"};
const char *const intMnemonics[] = {"Scardsize",    "Smemfreecard", "Sdiskfree",   "Smemfree", "Suptime",
                                    "Sconnections", "Sgaugecount",  "Sinputcount", "Stime",    "SmdmRSSI",
                                    "SmdmStatus",   "SmdmTXcount",  "SmdmRXcount", "SmdmTAC",  "SmdmCID"};

// KiB as MB: divided by 1024 in single precision, plus 0.5, truncated.
QString megabytes(int kib)
{
    // Rounds to the nearest MB: 1536 KiB gives 1.5 + 0.5 = 2, while 1535 KiB gives just under 2
    // and is cut to 1.
    return QStringLiteral("%1 MB").arg(int(float(kib) / 1024.0f + 0.5f));
}

// The caller has already formatted the text, so for -1 the formatted number is simply discarded.
QString orUnknown(int value, const QString &text)
{
    return value == -1 ? QStringLiteral("Unknown") : text;
}

} // namespace

DisplayMenuSystemStatus::DisplayMenuSystemStatus(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface)
{
    // Stays in a slot until the first value for it arrives.
    for (QString &value : m_values)
        value = QStringLiteral("WAIT");
    for (const char *name : floatMnemonics)
        displayInterface->requestMnemonic(this, QString::fromLatin1(name));
    for (const char *name : intMnemonics)
        displayInterface->requestMnemonic(this, QString::fromLatin1(name));
}

DisplayMenuSystemStatus::~DisplayMenuSystemStatus()
{
    for (const char *name : floatMnemonics)
        interface()->releaseMnemonic(this, QString::fromLatin1(name));
    for (const char *name : intMnemonics)
        interface()->releaseMnemonic(this, QString::fromLatin1(name));
}

void DisplayMenuSystemStatus::handleMnemonic(const QString &name, float value)
{
    if (name == QLatin1String("Sambient"))
        m_values[1] = QStringLiteral("%1 C").arg(double(value), 0, 'f', 1);
    else if (name == QLatin1String("Sdie"))
        m_values[2] = QStringLiteral("%1 C").arg(double(value), 0, 'f', 1);
    else if (name == QLatin1String("Stemp"))
        m_values[3] = QStringLiteral("%1 C").arg(double(value), 0, 'f', 1);
    else if (name == QLatin1String("Sload"))
        m_values[11] = QStringLiteral("%1").arg(double(value), 0, 'f', 2);
    else if (name == QLatin1String("Svoltage")) {
        // Kept as a number because the power is worked out from it when a current arrives.
        m_inputVoltage = value;
        m_values[8] = QStringLiteral("%1 V").arg(double(value), 0, 'f', 1);
    } else if (name == QLatin1String("Scurrent")) {
        m_values[9] = QStringLiteral("%1 A").arg(double(value), 0, 'f', 2);
        // Power follows the current: with 12 V stored, a current of 0.5 A gives "6.0 W". Until a
        // voltage has come the stored value is 0 and the power reads "0.0 W".
        const float power = m_inputVoltage * value;
        m_values[0] = QStringLiteral("%1 W").arg(double(power), 0, 'f', 1);
    }
}

void DisplayMenuSystemStatus::handleMnemonic(const QString &name, int value)
{
    if (name == QLatin1String("Scardsize")) {
        // scada gives the card size in MiB already.
        m_values[4] = value == -1 ? QStringLiteral("NO CARD") : QStringLiteral("%1 MB").arg(value);
    } else if (name == QLatin1String("Smemfreecard")) {
        // The -1 must be caught before the conversion, since megabytes(-1) would round to "0 MB"
        // and look like a full card.
        m_values[5] = value == -1 ? QStringLiteral("NO CARD") : megabytes(value);
    } else if (name == QLatin1String("Sdiskfree")) {
        m_values[6] = megabytes(value);
    } else if (name == QLatin1String("Smemfree")) {
        m_values[7] = megabytes(value);
    } else if (name == QLatin1String("Suptime")) {
        // At most 14 characters; parts that do not fit are left out.
        m_values[10] = DisplayInterface::secondsToDHMSText(value, 14);
    } else if (name == QLatin1String("Sconnections")) {
        m_values[12] = QString::number(value);
    } else if (name == QLatin1String("Sgaugecount")) {
        m_values[13] = QString::number(value);
    } else if (name == QLatin1String("Sinputcount")) {
        m_values[14] = QString::number(value);
    } else if (name == QLatin1String("Stime")) {
        // Seconds above 2147483647 arrive as a negative int; the cast to quint32 makes them
        // positive again. The text is in local time.
        m_values[15] =
            QDateTime::fromSecsSinceEpoch(quint32(value)).toString(QStringLiteral("MM/dd/yy hh:mm:ss"));
    } else if (name == QLatin1String("SmdmRSSI")) {
        m_values[16] = value == -1 ? QStringLiteral("POWERED OFF") : QStringLiteral("%1 dbm").arg(value);
    } else if (name == QLatin1String("SmdmStatus")) {
        // The -1 test sees the whole value, the text just its low byte: 5 gives "0x05" and 255
        // gives "0xff", not "Unknown".
        m_values[17] =
            orUnknown(value, QStringLiteral("0x%1").arg(quint32(value) & 0xFF, 2, 16, QLatin1Char('0')));
    } else if (name == QLatin1String("SmdmTXcount")) {
        m_values[18] = orUnknown(value, QString::number(value));
    } else if (name == QLatin1String("SmdmRXcount")) {
        m_values[19] = orUnknown(value, QString::number(value));
    } else if (name == QLatin1String("SmdmTAC")) {
        m_values[20] = orUnknown(value, QString::number(value));
    } else if (name == QLatin1String("SmdmCID")) {
        m_values[21] = orUnknown(value, QString::number(value));
    }
}

void DisplayMenuSystemStatus::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    int firstRow = 0;
    const int lastRow = d->rowCount() - 1;
    if (d->isOLED()) {
        drawTitle(0, QStringLiteral("Sys Status"), m_topIndex / 7 + 1, 3);
        // On an OLED the title takes row 0, so the list starts one row lower; other displays give
        // that row to the list.
        firstRow = 1;
    }
    for (int item = 0; item < ItemCount; ++item)
        drawMenuText(0, item, firstRow, lastRow, m_topIndex, QString::fromLatin1(labels[item]),
                     m_values[item], InvertNone);
    m_lastItemIndex = ItemCount - 1;
    // A page chosen by key is drawn without moving on, so the next full repaint shows it once
    // more. In the other case the index advances after drawing, ready for the next repaint.
    if (m_holdPage) {
        m_holdPage = false;
    } else {
        m_topIndex += 4;
        // The index runs 0, 4, 8 up to 20; the next step gives 24, which is past item 21, and
        // starts again at 0.
        if (m_topIndex > m_lastItemIndex)
            m_topIndex = 0;
    }
}

bool DisplayMenuSystemStatus::handleKey(DisplayInterface::Keys key)
{
    switch (key) {
    case DisplayInterface::KeyBack:
        interface()->switchToMenu(QStringLiteral("MENU"));
        break;
    case DisplayInterface::KeyDown:
    case DisplayInterface::KeySelect:
    case DisplayInterface::KeyRight:
        m_topIndex += 4;
        if (m_topIndex > m_lastItemIndex)
            m_topIndex = 0;
        // Must be set before the repaint, which would otherwise advance the index that was just
        // chosen.
        m_holdPage = true;
        repaintDisplay();
        break;
    case DisplayInterface::KeyUp:
    case DisplayInterface::KeyLeft:
        // Going back stops at the first item, while going forward wraps round.
        m_topIndex = qMax(0, m_topIndex - 4);
        m_holdPage = true;
        repaintDisplay();
        break;
    default:
        break;
    }
    return false;
}
