// One relay of the VKD relay card, shown on the I/O card's page: what switches it (by hand, or
// a gauge value against on and off thresholds) and its live state, asked once a second.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

// Declares the editor for one relay, whose paired on and off slots are thin wrappers around
// applyType, confirm and manual. Each wrapper passes either a flag or the field and member to work
// on, so both thresholds follow one path. Members mirror the widgets, and a one-second timer asks
// for the live state.
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class VKDRelayCardController;

class wgtVKDIORelaySettings : public QWidget
{
    Q_OBJECT
public:
    wgtVKDIORelaySettings(VKDRelayCardController *controller, int relayIndex, QWidget *parent);

public slots:
    void handleRelaySettings(int slot, int relayIndex, int sourceType, int gaugeIndex, int thresholdOnType,
                             float thresholdOnValue, int thresholdOffType, float thresholdOffValue,
                             int manualValue);
    void handleCurrentValues(int slot, int relayIndex, int currentSourceValue, int currentValue);
    void updateRelaySettings(int sourceType, int gaugeIndex, int thresholdOnType, float thresholdOnValue,
                             int thresholdOffType, float thresholdOffValue, bool manualValue);
    void onTimer();
    void on_btnSaveSettingsRelay_clicked();
    void on_cmbSensorRelay_currentIndexChanged(int index);
    void on_cmbGaugeNumberRelay_currentIndexChanged(int index);
    void on_cmbThresholdOnType_currentIndexChanged(int index) { applyType(index, true); }
    void on_cmbThresholdOffType_currentIndexChanged(int index) { applyType(index, false); }
    void on_btnRelayOn_clicked() { manual(true); }
    void on_btnRelayOff_clicked() { manual(false); }
    // Pressing Return fires this slot and the editingFinished one, so confirm may run twice on the
    // same text.
    void on_txtThresholdOn_returnPressed() { confirm(m_onField, &m_onValue); }
    void on_txtThresholdOn_editingFinished() { confirm(m_onField, &m_onValue); }
    void on_txtThresholdOff_returnPressed() { confirm(m_offField, &m_offValue); }
    void on_txtThresholdOff_editingFinished() { confirm(m_offField, &m_offValue); }

private:
    void applyType(int index, bool on);
    void confirm(QLineEdit *field, float *value);
    void manual(bool on);
    void showState(bool on);

    // A QPointer, so that the timer and the handlers can tell when the controller has been
    // destroyed.
    QPointer<VKDRelayCardController> m_controller;
    // Zero-based; the caption adds 1.
    int m_relayIndex;
    // 0 is manual control, 1 pressure, 2 temperature, as in the source box.
    int m_sourceType = 0;
    int m_gaugeIndex = 0;
    int m_onType = 0;
    // Thresholds are raw values, independent of the unit displayed.
    float m_onValue = 2000.0f;
    int m_offType = 0;
    float m_offValue = 1000.0f;
    bool m_manualValue = false;
    // Above zero while code changes the widgets; each increment needs its decrement.
    int m_updateCounter = 0;
    // Read once at construction; saving also asks for the permission again.
    bool m_control;
    QTimer m_timer;
    QPushButton *m_save;
    QComboBox *m_sensor, *m_gauge, *m_onTypeBox, *m_offTypeBox, *m_manualBox;
    QLineEdit *m_onField, *m_offField;
    QLabel *m_onCaption, *m_onUnits, *m_offCaption, *m_offUnits, *m_sourceCaption, *m_sourceValue, *m_state;
    // Rows shown for a gauge source, and below them those for manual control. The widgets belong
    // to the form, not to the lists.
    QList<QWidget *> m_sourceOnly;
    QList<QWidget *> m_manualOnly;
};
