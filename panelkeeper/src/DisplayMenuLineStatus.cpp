// The line status menu.
#include "DisplayMenuLineStatus.h"

#include "CardTypeTable.h"
#include "MenuControl.h"
#include "Polynomial.h"

#include <QtEndian>

#include <cstring>

namespace
{

// Finds the line cards among the slots, numbers them as lines and shows the selected line's
// voltage and current. The card type reply builds the maps between slots and lines and subscribes
// to the samples of each line card. handleLineData reduces the samples to raw values per slot and
// graph points per line, and valueText turns the raw values into volts and milliamperes through
// the calibration polynomials. The selection is a line, whereas tokens, raw values and calibration
// go by slot, so m_slotOfLine has to translate between them.
const QString cardTypesRequest = QStringLiteral("System.cardTypes.request");
const QString cardTypesResponse = QStringLiteral("System.cardTypes.response");
const QString calibrationRequest = QStringLiteral("System.lineCalibration.request");
const QString calibrationResponse = QStringLiteral("System.lineCalibration.response");
const QString lineDataPrefix = QStringLiteral("LineData.slot");

QString lineDataToken(int slot)
{
    // Slot 7 gives LineData.slot7; handleToken reads the number back from behind the same prefix.
    return lineDataPrefix + QString::number(slot);
}

void readPolynomial(const quint8 *block, int offset, float coefficients[5])
{
    for (int i = 0; i < 5; ++i)
        coefficients[i] = qFromLittleEndian<float>(block + offset + 4 * i);
}

} // namespace

bool DisplayMenuLineStatus::isLineCard(quint32 cardType)
{
    return CardType::carriesLineData(cardType);
}

void DisplayMenuLineStatus::clearCalibration(quint8 *block)
{
    std::memset(block, 0, CalibrationSize);
    const double one = 1.0;
    qToLittleEndian<double>(one, block + 56);
    qToLittleEndian<double>(one, block + 72);
    // Offset 4 is the second coefficient, so the polynomial becomes 0, 1, 0, 0, 0 and returns its
    // input unchanged. valueText reads nothing of the block but the two polynomials.
    qToLittleEndian<float>(1.0f, block + VoltagePolynomialOffset + 4);
    qToLittleEndian<float>(1.0f, block + CurrentPolynomialOffset + 4);
}

DisplayMenuLineStatus::DisplayMenuLineStatus(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface)
{
    const bool oled = displayInterface->isOLED();
    for (int line = 0; line < 4; ++line) {
        m_voltageGraphs[line] = new MenuControlGraph(this);
        m_currentGraphs[line] = new MenuControlGraph(this);
        m_voltageGraphs[line]->setPosition(14, 2);
        // On the OLED each graph is three rows high, so voltage covers rows 2 to 4 and current
        // starts at row 5; otherwise each has a single row. Starting at 14 leaves room for the V
        // and C labels.
        m_currentGraphs[line]->setPosition(14, oled ? 5 : 3);
        for (MenuControlGraph *graph : {m_voltageGraphs[line], m_currentGraphs[line]})
            graph->setSize(oled ? 114 : 138, oled ? 3 : 1);
        m_voltageGraphs[line]->setMinDelta(137);
        m_currentGraphs[line]->setMinDelta(26);
    }
    for (int slot = 0; slot < SlotCount; ++slot) {
        m_lineOfSlot[slot] = -1;
        // Indexed by line but sized by slot, because each slot could hold a line card. In both
        // maps -1 means no partner.
        m_slotOfLine[slot] = -1;
        m_cardTypes[slot] = 0;
        m_lastCurrentRaw[slot] = 0;
        m_averageVoltageRaw[slot] = DisplayInterface::NoValue;
        m_peakCurrentRaw[slot] = DisplayInterface::NoValue;
    }
    clearCalibration(m_identity);
    clearCalibration(m_calibration);
}

void DisplayMenuLineStatus::enter()
{
    m_cardTypesReceived = false;
    for (int slot = 0; slot < SlotCount; ++slot) {
        m_cardTypes[slot] = 0;
        m_lastCurrentRaw[slot] = 0;
        m_averageVoltageRaw[slot] = DisplayInterface::NoValue;
        m_peakCurrentRaw[slot] = DisplayInterface::NoValue;
        m_lineOfSlot[slot] = -1;
        m_slotOfLine[slot] = -1;
    }
    clearCalibration(m_calibration);
    // Makes calibrationInUse fall back to the identity block until a new reply arrives.
    m_calibrationSlot = -1;
    interface()->requestToken(this, cardTypesResponse);
    interface()->requestToken(this, calibrationResponse);
    interface()->sendToken(cardTypesRequest, QByteArray());
}

void DisplayMenuLineStatus::leave()
{
    // Releases just what is still held: a valid card type reply has already given up its own token
    // and requested one per line card, while without such a reply only the card type token is
    // outstanding.
    if (m_cardTypesReceived) {
        for (int slot = 0; slot < SlotCount; ++slot)
            if (isLineCard(quint32(m_cardTypes[slot])))
                interface()->releaseToken(this, lineDataToken(slot));
    } else {
        interface()->releaseToken(this, cardTypesResponse);
    }
    interface()->releaseToken(this, calibrationResponse);
}

void DisplayMenuLineStatus::requestCalibration()
{
    if (m_selectedIndex < 0 || m_selectedIndex >= SlotCount || m_slotOfLine[m_selectedIndex] < 0)
        return;
    // The request carries the slot, not the line, as a single byte; slots up to 19 fit.
    interface()->sendToken(calibrationRequest, QByteArray(1, char(m_slotOfLine[m_selectedIndex])));
}

const quint8 *DisplayMenuLineStatus::calibrationInUse() const
{
    const int slot = m_selectedIndex >= 0 && m_selectedIndex < SlotCount ? m_slotOfLine[m_selectedIndex] : -1;
    // After a move from the line in slot 3 to the one in slot 5, m_calibrationSlot is still 3, so
    // the identity applies until slot 5's block comes. The test slot >= 0 keeps a missing line
    // from matching the -1 of a cleared block.
    return slot >= 0 && slot == m_calibrationSlot ? m_calibration : m_identity;
}

bool DisplayMenuLineStatus::handleToken(const QString &token, PubSubMessage *record)
{
    const QByteArray payload = recordPayload(record);
    if (token == cardTypesResponse) {
        // One 32-bit type per slot, so exactly 80 bytes. A reply of another size leaves the token
        // requested and the maps as they were.
        if (payload.size() != 4 * SlotCount) {
            interface()->logDropped(token, "dropped card types of %d bytes", int(payload.size()));
            return false;
        }
        m_selectedIndex = 0;
        m_lineCount = 0;
        for (int slot = 0; slot < SlotCount; ++slot) {
            m_lineOfSlot[slot] = -1;
            m_slotOfLine[slot] = -1;
            m_cardTypes[slot] = qFromLittleEndian<qint32>(payload.constData() + 4 * slot);
        }
        m_cardTypesReceived = true;
        // Lines are numbered in slot order without gaps. With line cards in slots 2 and 5,
        // m_lineOfSlot[2] is 0 and m_lineOfSlot[5] is 1, while m_slotOfLine starts with 2, 5.
        for (int slot = 0; slot < SlotCount; ++slot) {
            if (!isLineCard(quint32(m_cardTypes[slot])))
                continue;
            interface()->requestToken(this, lineDataToken(slot));
            m_lineOfSlot[slot] = m_lineCount;
            m_slotOfLine[m_lineCount] = slot;
            ++m_lineCount;
        }
        requestCalibration();
        interface()->releaseToken(this, cardTypesResponse);
        return true;
    }
    if (token == calibrationResponse) {
        if (payload.size() != 1 + CalibrationSize) {
            interface()->logDropped(token, "dropped a calibration of %d bytes", int(payload.size()));
            return false;
        }
        const int slot = qBound(0, int(quint8(payload[0])), SlotCount - 1);
        // A reply that arrives after the selection has moved on is for another slot and is not
        // stored.
        if (m_selectedIndex >= 0 && m_selectedIndex < SlotCount && slot == m_slotOfLine[m_selectedIndex]) {
            std::memcpy(m_calibration, payload.constData() + 1, CalibrationSize);
            m_calibrationSlot = slot;
        }
        if (interface()->isCurrentMenu(this))
            updateDisplay();
        return true;
    }
    if (token.startsWith(lineDataPrefix)) {
        const int slot = qBound(0, token.mid(lineDataPrefix.size()).toInt(), SlotCount - 1);
        // The first word goes to handleLineData apart from the samples, so 44 bytes hold 10
        // samples. Bytes that do not fill a word are ignored.
        const int count = int(payload.size()) / 4 - 1;
        if (count <= 0) {
            interface()->logDropped(token, "dropped line data of %d bytes", int(payload.size()));
            return true;
        }
        QList<quint32> samples(count);
        for (int i = 0; i < count; ++i)
            samples[i] = qFromLittleEndian<quint32>(payload.constData() + 4 + 4 * i);
        handleLineData(slot, qFromLittleEndian<quint32>(payload.constData()), samples.constData(), count);
        return true;
    }
    return false;
}

void DisplayMenuLineStatus::handleLineData(int slot, quint32, const quint32 *samples, int count)
{
    if (count <= 0 || slot < 0 || slot >= SlotCount)
        return;
    quint32 voltageLow = 0xFFFF, voltageHigh = 0, currentLow = 0xFFFF, currentHigh = 0;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const quint32 sample = samples[i];
        // Current is in the upper half and voltage in the lower: 0x01F40800 is current 500 and
        // voltage 2048. An upper half of 0xFFFF repeats the slot's last current, so 0xFFFF0800
        // after it counts as 500 again.
        const quint16 current = sample >= 0xFFFF0000u ? m_lastCurrentRaw[slot] : quint16(sample >> 16);
        m_lastCurrentRaw[slot] = current;
        const quint32 voltage = sample & 0xFFFF;
        sum += voltage;
        voltageLow = qMin(voltageLow, voltage);
        voltageHigh = qMax(voltageHigh, voltage);
        currentLow = qMin(currentLow, quint32(current));
        currentHigh = qMax(currentHigh, quint32(current));
    }
    m_averageVoltageRaw[slot] = float(sum) / float(count);
    m_peakCurrentRaw[slot] = float(currentHigh);
    const int line = m_lineOfSlot[slot];
    // Only the first four lines have graphs; the average and peak above are kept for further lines
    // too.
    if (line >= 0 && line < 4) {
        m_voltageGraphs[line]->addPoint(int(voltageLow), int(voltageHigh));
        m_currentGraphs[line]->addPoint(int(currentLow), int(currentHigh));
    }
}

QString DisplayMenuLineStatus::valueText() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= SlotCount || m_slotOfLine[m_selectedIndex] < 0)
        return QString();
    const int slot = m_slotOfLine[m_selectedIndex];
    const quint8 *block = calibrationInUse();
    QString text;
    if (m_averageVoltageRaw[slot] != DisplayInterface::NoValue) {
        float coefficients[5];
        readPolynomial(block, VoltagePolynomialOffset, coefficients);
        // With the identity polynomial, a raw average of 2048 becomes 3.52 after the first factors
        // and about 60.4 V after the last.
        const float x = float(double(m_averageVoltageRaw[slot]) * 2 * 3.52 / 4095 * 17.15508885298869);
        const float volts = Polynomial::doPoly(x, coefficients, 5);
        text = QStringLiteral("%1 V").arg(double(volts), 5, 'f', 1);
    }
    if (m_peakCurrentRaw[slot] != DisplayInterface::NoValue) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        float coefficients[5];
        readPolynomial(block, CurrentPolynomialOffset, coefficients);
        // A raw peak of 500 gives about 0.172, shown as 172 mA.
        const float x = qMax(0.0f, float(double(m_peakCurrentRaw[slot]) * 2 * 3.52 / 4095 / 50 * 10));
        const float amperes = Polynomial::doPoly(x, coefficients, 5);
        text += QStringLiteral("%1 mA").arg(double(amperes) * 1000, 4, 'f', 0);
    }
    // The fixed width lets a shorter text wipe a longer one. With neither value known the result
    // is 18 blanks, but without a line it is empty.
    return text.rightJustified(18, QLatin1Char(' '));
}

void DisplayMenuLineStatus::updateDisplay()
{
    const quint32 window = interface()->getSystemTicks() & ~quint32(0x7F);
    if (window == m_lastUpdateWindow)
        return;
    m_lastUpdateWindow = window;
    DisplayInterface *d = interface();
    // Leaves the message that repaintDisplay drew for this case on the screen.
    if (m_lineCount == 0) {
        d->setPosition(0, 0);
        return;
    }
    textAt(0, 1, QStringLiteral("L%1").arg(m_selectedIndex + 1), 2);
    const QString text = valueText();
    d->setDisplayWidth(1);
    // Right-aligned by character width: 18 characters start at 128 - 108 = 20 on the OLED and at
    // 140 - 126 = 14 otherwise.
    d->setPosition(d->isOLED() ? 128 - 6 * int(text.size()) : 140 - 7 * int(text.size()), 1);
    d->sendText(text);
    if (d->isOLED()) {
        textAt(0, 3, QStringLiteral("V"), 1);
        textAt(0, 6, QStringLiteral("C"), 1);
    } else {
        textAt(0, 2, QStringLiteral("V"), 1);
        textAt(0, 3, QStringLiteral("C"), 1);
    }
    if (m_selectedIndex >= 0 && m_selectedIndex < 4) {
        m_voltageGraphs[m_selectedIndex]->draw();
        m_currentGraphs[m_selectedIndex]->draw();
    }
    d->setPosition(0, 0);
}

void DisplayMenuLineStatus::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    if (m_lineCount > 0) {
        for (int line = 0; line < 4; ++line) {
            // The screen has just been cleared, so each graph is told to update, including those
            // not selected now.
            m_voltageGraphs[line]->forceUpdate();
            m_currentGraphs[line]->forceUpdate();
        }
        drawTitle(0, QStringLiteral("Line status"), m_selectedIndex + 1, m_lineCount);
        // Lets updateDisplay pass its window check and draw at once.
        m_lastUpdateWindow = 0;
        updateDisplay();
        return;
    }
    drawTitle(0, QStringLiteral("Line status"), 1, 1);
    textAt(0, 2, QStringLiteral("   NO LINE CARDS"), 1);
    d->setPosition(0, 0);
}

bool DisplayMenuLineStatus::handleKey(DisplayInterface::Keys key)
{
    const int before = m_selectedIndex;
    switch (key) {
    case DisplayInterface::KeyBack:
        interface()->switchToMenu(QStringLiteral("MENU"));
        return false;
    case DisplayInterface::KeyUp:
    case DisplayInterface::KeyLeft:
        // With 3 lines the index stays within 0 to 2. With none, the inner qMin gives -1 and the
        // outer qMax makes it 0.
        m_selectedIndex = qMax(0, qMin(m_lineCount - 1, m_selectedIndex - 1));
        break;
    case DisplayInterface::KeyDown:
    case DisplayInterface::KeyRight:
        m_selectedIndex = qMax(0, qMin(m_lineCount - 1, m_selectedIndex + 1));
        break;
    default:
        return false;
    }
    // Each line shows its own card's calibration.
    if (m_selectedIndex != before)
        requestCalibration();
    return false;
}
