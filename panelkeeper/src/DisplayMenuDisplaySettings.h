// "DISP_SETUP": brightness, time-out, start menu and units, edited at the panel and
// written to scada as properties.
#pragma once

#include "DisplayMenu.h"

// Ties five edit controls to five stored property values. The public slots compare a control with
// its stored value and send a property only when they differ; handleToken updates both from
// received properties. One focus index selects the control that gets the keys and, on the text
// display, the page shown.
class MenuControl;
class MenuControlNumber;
class MenuControlTextSelect;

class DisplayMenuDisplaySettings : public DisplayMenu
{
    Q_OBJECT

public:
    explicit DisplayMenuDisplaySettings(DisplayInterface *displayInterface);
    ~DisplayMenuDisplaySettings() override;
    QString menuName() const override { return QStringLiteral("DISP_SETUP"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    bool handleToken(const QString &token, PubSubMessage *record) override;

    int focusIndex() const { return m_focusIndex; }
    // The index must be 0 to 4; it is not checked.
    MenuControl *control(int index) const { return m_controls[index]; }

public slots:
    void handleBrightnessChange();
    void handleTimeoutChange();
    void handleStartupMenuNameChange();
    void handlePressureUnitsChange();
    void handleTemperatureUnitsChange();

private:
    void writeProperty(const char *name, const QString &value);

    // Kept within 0 to 4, as it indexes m_controls directly.
    int m_focusIndex = 0;
    qint64 m_lastUpdateSecond = 0;
    bool m_forceUpdate = true;
    int m_brightness;
    int m_timeout;
    QString m_startMenuName;
    // Empty until a property arrives or the operator picks a unit.
    QString m_pressureUnits;
    QString m_temperatureUnits;
    MenuControlNumber *m_brightnessControl;
    MenuControlNumber *m_timeoutControl;
    MenuControlTextSelect *m_startMenuControl;
    MenuControlTextSelect *m_pressureControl;
    MenuControlTextSelect *m_temperatureControl;
    // The same five objects as the typed pointers above, in focus order.
    MenuControl *m_controls[5];
};
