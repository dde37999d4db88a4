// One 4-20 mA output of a VKD I/O card: what drives it (a manual current, or a gauge's pressure
// or temperature mapped from a minimum and maximum) and its live values.
#pragma once

#include <QtWidgets/QWidget>

// Declares the editor for a single 4-20 mA output. The handle slots receive a card slot and an
// output index along with settings or live values, while edits of the minimum, maximum and manual
// fields funnel through confirmRange and confirmManual, the former being handed the member to
// fill. Slots spelled on_object_signal follow the pattern Qt's connectSlotsByName looks for, so an
// object name and its slot have to be renamed together.
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class VKDIOCardController;

class wgtVKDIOOutputSettings : public QWidget
{
    Q_OBJECT
public:
    wgtVKDIOOutputSettings(VKDIOCardController *controller, int outputIndex, QWidget *parent);

public slots:
    void handleOutputSettings(int slot, int outputIndex, int sourceType, int gaugeIndex, float minValue,
                              float maxValue, float manualValue);
    void handleOutputValues(int slot, int outputIndex, float currentSourceValue, float currentValue);
    void updateOutputSettings(int sourceType, int gaugeIndex, float minValue, float maxValue,
                              float manualValue);
    void on_cmbSensor_currentIndexChanged(int index);
    void on_cmbGaugeNumber_currentIndexChanged(int index);
    void on_btnMinValue_clicked() { quickManual(QStringLiteral("4.000")); }
    void on_btnMaxValue_clicked() { quickManual(QStringLiteral("20.000")); }
    void on_btnSaveSettings_clicked();
    // Return in a QLineEdit emits returnPressed and then editingFinished, so confirmRange can run
    // twice for one edit and has to give the same result both times.
    void on_txtMinValue_returnPressed() { confirmRange(m_minField, &m_minValue); }
    void on_txtMinValue_editingFinished() { confirmRange(m_minField, &m_minValue); }
    void on_txtMaxValue_returnPressed() { confirmRange(m_maxField, &m_maxValue); }
    void on_txtMaxValue_editingFinished() { confirmRange(m_maxField, &m_maxValue); }
    void on_txtManualValue_returnPressed() { confirmManual(); }
    void on_txtManualValue_editingFinished() { confirmManual(); }

private:
    void confirmRange(QLineEdit *field, float *value);
    void confirmManual();
    void quickManual(const QString &milliamps);

    VKDIOCardController *m_controller;
    int m_outputIndex;
    int m_sourceType = 0;
    int m_gaugeIndex = 0;
    float m_minValue = 0.0f;
    float m_maxValue = 10000.0f;
    // Matches the lower end of the 4-20 mA span, the same current the minimum button enters.
    float m_manualValue = 4.0f;
    int m_updateCounter = 0;
    bool m_control;
    QPushButton *m_save;
    QComboBox *m_sensor;
    QComboBox *m_gauge;
    QLineEdit *m_minField;
    QLineEdit *m_maxField;
    QLineEdit *m_manualField;
    QList<QWidget *> m_sourceOnly;
    QList<QWidget *> m_manualOnly;
};
