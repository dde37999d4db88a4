// The gauge status menu.
#include "DisplayMenuGauges.h"

#include "Message.h"

#include <QStringList>

namespace
{

// Asks for the gauge list by token, keeps the parsed reply in m_gauges and draws it as a list or
// as one gauge's detail. updateDisplay both draws and sends the next request, while handleToken
// only stores the reply, so a screen shows the gauges of an earlier request. Both drawings share
// m_selectedIndex and the two maps of last shown counts, which decide what appears inverted.
const QString gaugeListRequest = QStringLiteral("System.gaugeList.request");
const QString gaugeListResponse = QStringLiteral("System.gaugeList.response");
const QString propertyValue = QStringLiteral("System.property.value");

double valueField(const QString &field)
{
    if (field == QLatin1String("NULL"))
        return DisplayInterface::NoValue;
    return field.toDouble();
}

} // namespace

QList<DisplayGauge> parseGaugeList(const QByteArray &payload)
{
    QList<DisplayGauge> gauges;
    const QString text = QString::fromLatin1(textUpToNul(payload));
    if (text.isEmpty())
        return gauges;
    // Entries are parted by '|' and their fields by '/'. In 2/5/ABC/7.5/NULL/1.2/0/40/100/3 the
    // first six fields give slot 2, address 5, name ABC, pressure 7.5, no temperature and current
    // 1.2; the pairs after them set goodPackets to 40 and timeouts to 3.
    for (const QString &entry : text.split(QLatin1Char('|'))) {
        const QStringList fields = entry.split(QLatin1Char('/'));
        if (fields.size() < 6)
            continue;
        DisplayGauge gauge;
        gauge.slot = fields[0].toUInt();
        gauge.address = fields[1].toUInt();
        gauge.name = fields[2];
        gauge.pressure = valueField(fields[3]);
        gauge.temperature = valueField(fields[4]);
        gauge.current = valueField(fields[5]);
        if (gauge.name.startsWith(QLatin1String("ZirUDU ")))
            gauge.name.remove(0, 7);
        // Padding keeps the later left(15) and left(16) cuts at full width, so a short name
        // overwrites what a longer one left on the row.
        while (gauge.name.size() < 20)
            gauge.name.append(QLatin1Char(' '));
        // The bound i + 1 skips a last code that has no count after it. A repeated code overwrites
        // the earlier count.
        for (int i = 6; i + 1 < fields.size(); i += 2) {
            const int count = fields[i + 1].toInt();
            switch (fields[i].toInt()) {
            case 0:
                gauge.goodPackets = count;
                break;
            case 100:
                gauge.timeouts = count;
                break;
            case 300:
                gauge.frameErrors = count;
                break;
            case 400:
                gauge.badCrcs = count;
                break;
            case 500:
                gauge.qualityErrors = count;
                break;
            case 600:
                gauge.correctedTemps = count;
                break;
            default:
                break;
            }
        }
        gauges.append(gauge);
    }
    return gauges;
}

void DisplayMenuGauges::enter()
{
    // The reply token is requested before the request goes out, so that this menu is already
    // listening when the answer comes.
    interface()->requestToken(this, gaugeListResponse);
    interface()->requestToken(this, propertyValue);
    interface()->sendToken(gaugeListRequest, QByteArray());
    m_listStyle = 0;
    m_detailView = false;
    // With the maps empty, value(index, 0) yields 0, so a nonzero count is inverted the first time
    // it is shown after entering.
    m_lastGoodCounts.clear();
    m_lastBadCounts.clear();
}

void DisplayMenuGauges::leave()
{
    interface()->releaseToken(this, gaugeListResponse);
    interface()->releaseToken(this, propertyValue);
}

bool DisplayMenuGauges::handleToken(const QString &token, PubSubMessage *record)
{
    if (token == gaugeListResponse) {
        m_gauges = parseGaugeList(recordPayload(record));
        return true;
    }
    if (token == propertyValue) {
        const QByteArray payload = recordPayload(record);
        Message message;
        if (message.construct(payload.constData(), int(payload.size())) &&
            qstrcmp(message.formatString(), "SB") == 0) {
            const QString name = QString::fromLatin1(message.parameterAsString(0));
            if ((name == QLatin1String("Display.pressureUnits") ||
                 name == QLatin1String("Display.temperatureUnits")) &&
                interface()->isCurrentMenu(this))
                repaintDisplay();
        }
        return true;
    }
    return false;
}

QString DisplayMenuGauges::indexText(int index) const
{
    return QStringLiteral("G%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

void DisplayMenuGauges::updateDisplay()
{
    // Clearing the low nine bits rounds the ticks down to a multiple of 512: 1000 gives 512 and
    // 1024 gives 1024. Further calls inside the same window neither draw nor request.
    const quint32 window = interface()->getSystemTicks() & ~quint32(0x1FF);
    if (window == m_lastUpdateWindow)
        return;
    m_lastUpdateWindow = window;
    interface()->sendToken(gaugeListRequest, QByteArray());
    // The list may have shrunk since the last draw, and drawDetail indexes m_gauges without a
    // check of its own. The empty list needs its own branch because the upper bound would be -1.
    m_selectedIndex = m_gauges.isEmpty() ? 0 : qBound(0, m_selectedIndex, int(m_gauges.size()) - 1);
    if (!m_gauges.isEmpty()) {
        if (m_detailView)
            drawDetail();
        else
            drawList();
    }
    interface()->setPosition(0, 0);
}

void DisplayMenuGauges::drawDetail()
{
    DisplayInterface *d = interface();
    const DisplayGauge &gauge = m_gauges[m_selectedIndex];
    d->setInvertMode(false);
    textAt(0, 1, indexText(m_selectedIndex) + QString(17, QLatin1Char(' ')), 1);
    textAt(28, 1, gauge.name.left(16), 2);
    if (gauge.current != DisplayInterface::NoValue) {
        const QString current = QStringLiteral(" %1 mA").arg(gauge.current, 0, 'f', 2);
        // Right-aligned to column 140 at 7 columns per character: " 1.25 mA" has 8 characters and
        // starts at 84.
        textAt(140 - 7 * int(current.size()), 1, current, 1);
    }
    textAt(0, 2,
           QStringLiteral("P") + d->formatPressureValue(gauge.pressure, 8) + QStringLiteral("     T") +
               d->formatTemperatureValue(gauge.temperature, 5),
           1);
    const int good = gauge.goodSum();
    const int bad = gauge.badSum();
    d->setDisplayWidth(1);
    d->setPosition(0, 3);
    d->sendText(QStringLiteral("Good "));
    const bool goodChanged = good != m_lastGoodCounts.value(m_selectedIndex, 0);
    d->setInvertMode(goodChanged);
    d->sendText(QString::number(good % 100000).leftJustified(5, QLatin1Char(' ')));
    d->setInvertMode(false);
    d->sendText(QStringLiteral(" Bad "));
    const bool badChanged = bad != m_lastBadCounts.value(m_selectedIndex, 0);
    d->setInvertMode(badChanged);
    d->sendText(QString::number(bad % 1000000).leftJustified(5, QLatin1Char(' ')));
    d->setInvertMode(false);
    m_lastGoodCounts.insert(m_selectedIndex, good);
    m_lastBadCounts.insert(m_selectedIndex, bad);
}

void DisplayMenuGauges::drawList()
{
    DisplayInterface *d = interface();
    // Three gauges fit under the title: index 4 is on page 1 with indexes 3 and 5, and is drawn on
    // row 2.
    const int page = m_selectedIndex / 3;
    int lastRow = 0;
    for (int i = 0; i < m_gauges.size(); ++i) {
        if (i / 3 != page)
            continue;
        const DisplayGauge &gauge = m_gauges[i];
        const int row = i % 3 + 1;
        lastRow = row;
        d->setDisplayWidth(1);
        d->setPosition(0, row);
        d->setInvertMode(i == m_selectedIndex);
        d->sendText(indexText(i));
        d->setInvertMode(false);
        if (m_listStyle == 0) {
            d->sendText(QStringLiteral(" P") + d->formatPressureValue(gauge.pressure, 8) +
                        QStringLiteral(" T") + d->formatTemperatureValue(gauge.temperature, 5));
            // The values style leaves the count maps alone, so a change that happens meanwhile
            // still shows inverted once the counters are drawn.
            continue;
        }
        d->setDisplayWidth(2);
        d->sendText(QStringLiteral(" %1").arg(gauge.name.left(15)));
        const int good = gauge.goodSum();
        const int bad = gauge.badSum();
        d->setDisplayWidth(1);
        // From column 77 the nine characters of " g234b005" fill the row up to 140. Each sum is
        // cut to its last three digits, so 1234 shows as 234.
        d->setPosition(77, row);
        d->sendText(QStringLiteral(" g"));
        d->setInvertMode(good != m_lastGoodCounts.value(i, 0));
        d->sendText(QStringLiteral("%1").arg(good % 1000, 3, 10, QLatin1Char('0')));
        d->setInvertMode(false);
        d->sendText(QStringLiteral("b"));
        d->setInvertMode(bad != m_lastBadCounts.value(i, 0));
        d->sendText(QStringLiteral("%1").arg(bad % 1000, 3, 10, QLatin1Char('0')));
        d->setInvertMode(false);
        m_lastGoodCounts.insert(i, good);
        m_lastBadCounts.insert(i, bad);
    }
    // Wipes what a fuller page left behind: with 7 gauges the third page uses row 1 only, and rows
    // 2 and 3 are blanked.
    for (int row = lastRow + 1; row <= 3; ++row)
        textAt(0, row, QString(20, QLatin1Char(' ')), 1);
}

void DisplayMenuGauges::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    const int count = int(m_gauges.size());
    if (m_detailView)
        drawTitle(0, QStringLiteral("Gauge status"), m_selectedIndex + 1, count);
    else
        drawTitle(0, QStringLiteral("Gauge status"), m_selectedIndex / 3 + 1, qMax(0, (count - 1) / 3) + 1);
    // Without this reset, a repaint within the current window would leave the cleared screen with
    // only its title.
    m_lastUpdateWindow = 0;
    updateDisplay();
}

bool DisplayMenuGauges::handleKey(DisplayInterface::Keys key)
{
    switch (key) {
    case DisplayInterface::KeyBack:
        if (m_detailView) {
            m_detailView = false;
            repaintDisplay();
        } else {
            interface()->switchToMenu(QStringLiteral("MENU"));
        }
        break;
    case DisplayInterface::KeySelect:
        m_detailView = !m_detailView;
        repaintDisplay();
        break;
    case DisplayInterface::KeyUp:
        m_selectedIndex = qMax(0, m_selectedIndex - 1);
        break;
    case DisplayInterface::KeyDown:
        // With no gauges this gives -1, which the next line brings back to 0.
        m_selectedIndex = qMin(int(m_gauges.size()) - 1, m_selectedIndex + 1);
        m_selectedIndex = qMax(0, m_selectedIndex);
        break;
    case DisplayInterface::KeyLeft:
    case DisplayInterface::KeyRight:
        if (m_detailView)
            m_detailView = false;
        else
            m_listStyle = 1 - m_listStyle;
        repaintDisplay();
        break;
    default:
        break;
    }
    return false;
}
