// The display settings menu.
#include "DisplayMenuDisplaySettings.h"

#include "MenuControl.h"
#include "Message.h"

namespace
{
// Lets the operator edit five display properties and keeps the screen in step with the values
// scada publishes. A key goes to the focused control; its valueChanged signal runs a slot that
// stores the value and sends it as a property. Values arriving on the property token travel the
// other way, into the member and then the control. The members hold the last value sent or
// received, which is how the slots recognize a real change. Painting is split: repaintDisplay
// draws title and labels, updateDisplay the controls.
const QString propertyValue = QStringLiteral("System.property.value");
}

DisplayMenuDisplaySettings::DisplayMenuDisplaySettings(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface), m_brightness(displayInterface->brightness()),
      m_timeout(displayInterface->displayTimeout()), m_startMenuName(displayInterface->startupMenuName())
{
    m_brightnessControl = new MenuControlNumber(this, true, m_brightness, 1, 8);
    m_brightnessControl->setSize(1, 1);
    m_timeoutControl = new MenuControlNumber(this, true, m_timeout, 0, 3600);
    m_timeoutControl->setSize(4, 1);
    m_startMenuControl = new MenuControlTextSelect(this, true,
                                                   {QStringLiteral("MAIN"), QStringLiteral("GAUGE_STAT"),
                                                    QStringLiteral("LINE_STAT"), QStringLiteral("SYS_STAT")},
                                                   m_startMenuName);
    m_startMenuControl->setSize(10, 1);
    m_pressureControl = new MenuControlTextSelect(
        this, true, {QStringLiteral("PSI"), QStringLiteral("KPA"), QStringLiteral("BAR")}, QString());
    m_pressureControl->setSize(3, 1);
    m_temperatureControl =
        new MenuControlTextSelect(this, true, {QStringLiteral("DEG C"), QStringLiteral("DEG F")}, QString());
    m_temperatureControl->setSize(5, 1);
    // This order is the focus order and the row order. repaintDisplay's labels and the split after
    // index 2 on the text display depend on it, so change them together.
    m_controls[0] = m_brightnessControl;
    m_controls[1] = m_timeoutControl;
    m_controls[2] = m_startMenuControl;
    m_controls[3] = m_pressureControl;
    m_controls[4] = m_temperatureControl;
    // Connected after the controls have their starting values, so setting them up cannot write
    // properties.
    connect(m_brightnessControl, &MenuControlNumber::valueChanged, this,
            &DisplayMenuDisplaySettings::handleBrightnessChange);
    connect(m_timeoutControl, &MenuControlNumber::valueChanged, this,
            &DisplayMenuDisplaySettings::handleTimeoutChange);
    // An edit of the start menu is written like the others, never silently lost.
    connect(m_startMenuControl, &MenuControlTextSelect::valueChanged, this,
            &DisplayMenuDisplaySettings::handleStartupMenuNameChange);
    connect(m_pressureControl, &MenuControlTextSelect::valueChanged, this,
            &DisplayMenuDisplaySettings::handlePressureUnitsChange);
    connect(m_temperatureControl, &MenuControlTextSelect::valueChanged, this,
            &DisplayMenuDisplaySettings::handleTemperatureUnitsChange);
    // Requested last, since handleToken uses the controls. The request lasts for the menu's
    // lifetime rather than from enter to leave, so values are taken in while another menu is
    // shown.
    displayInterface->requestToken(this, propertyValue);
}

DisplayMenuDisplaySettings::~DisplayMenuDisplaySettings()
{
    // Needs a DisplayInterface that is still whole. QObject deletes remaining children only after
    // the derived parent's members are gone, so the menu must be deleted before that point.
    interface()->releaseToken(this, propertyValue);
}

void DisplayMenuDisplaySettings::writeProperty(const char *name, const QString &value)
{
    QByteArray bytes = value.toLatin1();
    // The NUL becomes part of the payload: "5" is sent as two bytes. handleToken reads values up
    // to the first NUL.
    bytes.append('\0');
    Message message;
    if (message.construct(0, "SB", name, bytes))
        interface()->sendTokenMessage(QStringLiteral("System.property.set"), message);
}

void DisplayMenuDisplaySettings::handleBrightnessChange()
{
    // A signal without a new value sends nothing. This also stops a value just received in
    // handleToken from being written back; the other slots follow the same rule.
    if (m_brightnessControl->value() == m_brightness)
        return;
    m_brightness = m_brightnessControl->value();
    writeProperty("Display.brightness", QString::number(m_brightness));
}

void DisplayMenuDisplaySettings::handleTimeoutChange()
{
    if (m_timeoutControl->value() == m_timeout)
        return;
    m_timeout = m_timeoutControl->value();
    writeProperty("Display.timeout", QString::number(m_timeout));
}

void DisplayMenuDisplaySettings::handleStartupMenuNameChange()
{
    if (m_startMenuControl->value() == m_startMenuName)
        return;
    m_startMenuName = m_startMenuControl->value();
    writeProperty("Display.startupMenu", m_startMenuName);
}

void DisplayMenuDisplaySettings::handlePressureUnitsChange()
{
    if (m_pressureControl->value() == m_pressureUnits)
        return;
    m_pressureUnits = m_pressureControl->value();
    writeProperty("Display.pressureUnits", m_pressureUnits);
}

void DisplayMenuDisplaySettings::handleTemperatureUnitsChange()
{
    if (m_temperatureControl->value() == m_temperatureUnits)
        return;
    m_temperatureUnits = m_temperatureControl->value();
    writeProperty("Display.temperatureUnits", m_temperatureUnits);
}

bool DisplayMenuDisplaySettings::handleToken(const QString &token, PubSubMessage *record)
{
    if (token != propertyValue)
        return false;
    const QByteArray payload = recordPayload(record);
    Message message;
    // The format is checked before the parameters are read, because they are taken as a string and
    // a byte array.
    if (!message.construct(payload.constData(), int(payload.size())) ||
        qstrcmp(message.formatString(), "SB") != 0)
        return false;
    const QString name = QString::fromLatin1(message.parameterAsString(0));
    const QByteArray bytes = textUpToNul(message.parameterAsByteArray(1));
    // A value starting with NUL counts as empty too, and selects the defaults below, the same ones
    // DisplayInterface starts with.
    const bool empty = bytes.isEmpty();
    const QString text = QString::fromLatin1(bytes).trimmed();
    if (name == QLatin1String("Display.brightness")) {
        // The member is set before the control, so a valueChanged raised by setValue is compared
        // with the new value, not the old one. Text that is not a number becomes 0.
        m_brightness = empty ? 5 : text.toInt();
        m_brightnessControl->setValue(m_brightness);
    } else if (name == QLatin1String("Display.timeout")) {
        m_timeout = empty ? 180 : text.toInt();
        m_timeoutControl->setValue(m_timeout);
    } else if (name == QLatin1String("Display.startupMenu")) {
        m_startMenuName = empty ? QStringLiteral("MAIN") : text;
        m_startMenuControl->setValue(m_startMenuName);
    } else if (name == QLatin1String("Display.pressureUnits")) {
        m_pressureUnits = empty ? QStringLiteral("PSI") : text;
        m_pressureControl->setValue(m_pressureUnits);
    } else if (name == QLatin1String("Display.temperatureUnits")) {
        m_temperatureUnits = empty ? QStringLiteral("DEG F") : text;
        m_temperatureControl->setValue(m_temperatureUnits);
    }
    // The display is shared, so a menu that is not current only stores the value.
    if (interface()->isCurrentMenu(this))
        repaintDisplay();
    return true;
}

void DisplayMenuDisplaySettings::updateDisplay()
{
    const qint64 second = interface()->monotonicSeconds();
    // The controls are redrawn at most once per monotonic second unless a key or repaint forces
    // it.
    if (!m_forceUpdate && second == m_lastUpdateSecond)
        return;
    m_forceUpdate = false;
    m_lastUpdateSecond = second;
    DisplayInterface *d = interface();
    d->setDisplayWidth(1);
    auto place = [&](int index, int row, int x) {
        MenuControl *control = m_controls[index];
        control->setPosition(x, row);
        control->setFocus(index == m_focusIndex);
        control->draw();
    };
    if (d->isOLED()) {
        // Right-aligned at 6 dots a character, with the start menu one character further left:
        // width 10 gives 134 - 60 = 74, while width 4 in another row gives 140 - 24 = 116.
        for (int i = 0; i < 5; ++i)
            place(i, i + 1, (i == 2 ? 134 : 140) - 6 * m_controls[i]->width());
    } else if (m_focusIndex <= 2) {
        for (int i = 0; i < 3; ++i)
            place(i, i + 1, 140 - 7 * m_controls[i]->width());
    } else {
        // Four text rows hold the title and three controls, so indexes 3 and 4 form a second page
        // on rows 1 and 2. Row 3 has no control there and is blanked.
        for (int i = 3; i < 5; ++i)
            place(i, i - 2, 140 - 7 * m_controls[i]->width());
        textAt(0, 3, QString(20, QLatin1Char(' ')), 1);
    }
    d->setPosition(0, 0);
}

void DisplayMenuDisplaySettings::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    if (d->isOLED()) {
        drawTitle(0, QStringLiteral("Disp Settings"), 1, 1);
        const char *labels[5] = {"Brightness", "Timeout", "Start menu", "Pressure units", "Temp units"};
        for (int i = 0; i < 5; ++i)
            textAt(0, i + 1, QString::fromLatin1(labels[i]), 2);
    } else {
        // Focus 0 to 2 gives page 1, focus 3 and 4 page 2.
        drawTitle(0, QStringLiteral("Disp Settings"), m_focusIndex / 3 + 1, 2);
        if (m_focusIndex <= 2) {
            textAt(0, 1, QStringLiteral("Brightness"), 2);
            textAt(0, 2, QStringLiteral("Timeout"), 2);
            textAt(0, 3, QStringLiteral("Startup menu"), 2);
        } else {
            textAt(0, 1, QStringLiteral("Pressure units"), 2);
            textAt(0, 2, QStringLiteral("Temp units"), 2);
        }
    }
    // The screen was just cleared; without this, a repaint within the same second would leave the
    // controls missing.
    m_forceUpdate = true;
    updateDisplay();
}

bool DisplayMenuDisplaySettings::handleKey(DisplayInterface::Keys key)
{
    // Set before the control sees the key, so an edit it consumes shows at the next updateDisplay
    // instead of waiting for the next second.
    m_forceUpdate = true;
    if (m_controls[m_focusIndex]->handleKey(key))
        return true;
    switch (key) {
    case DisplayInterface::KeyBack:
        interface()->switchToMenu(QStringLiteral("MENU"));
        break;
    case DisplayInterface::KeyUp:
        // Focus stops at both ends instead of wrapping. A full repaint is needed because moving
        // between 2 and 3 changes the page on the text display.
        m_focusIndex = qMax(0, m_focusIndex - 1);
        repaintDisplay();
        break;
    case DisplayInterface::KeyDown:
        m_focusIndex = qMin(4, m_focusIndex + 1);
        repaintDisplay();
        break;
    default:
        break;
    }
    return false;
}
