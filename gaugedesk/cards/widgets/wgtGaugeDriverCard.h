// The page of one gauge-driver card: its gauges, the AVA log, the 4-20 mA inputs, the live
// line waveform and the line power controls. Everything it asks of the unit goes through the
// card's controller; the controller writes the unit's answers into it.
#pragma once

#include "DeskHooks.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <ctime>

// Declares a page where two kinds of input meet on the same widgets. Values from the unit arrive
// through the GaugeDriverPanel overrides, while slots named on_... take the user's clicks, dial
// turns, choices and tab changes. The line voltage and current limit are held as doubles beside
// dials that work in scaled integers, so moving a value between the two takes a conversion. Line
// samples travel separately, through the newData signal.
class wgtGaugeList;
class GaugeDriverCardController;
class QComboBox;
class QDial;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class wgtAVControl;
class wgtConfigureGauges;
class wgtDiagnosticAnalysis;
class widgetGraph;

// QWidget has to stay first in the base list, because moc expects the QObject-derived base there;
// GaugeDriverPanel is a plain interface added after it.
class wgtGaugeDriverCard : public QWidget, public GaugeDriverPanel
{
    Q_OBJECT
public:
    wgtGaugeDriverCard(GaugeDriverCardController *controller, bool hideInputs, QWidget *parent);
    ~wgtGaugeDriverCard() override;

    // GaugeDriverPanel: what the controller writes.
    void addReceivedSamples(int count) override;
    void beginRemoteUpdate() override;
    void endRemoteUpdate() override;
    // A QDial holds only integers, so the voltage comes scaled: 48.0 V is passed as 480. The
    // current limit below uses thousandths, so 0.5 is passed as 500.
    void setVoltageDial(int tenthsOfVolt) override;
    void setCurrentLimitDial(int thousandths) override;
    void setGraphCalibration(float voltageOffset, float voltageFactor, float currentOffset,
                             float currentFactor) override;
    void setGraphFlashData(const QByteArray &block) override;
    void setInputRow(int row, const QString &power, const QString &current, const QString &scaled) override;

    wgtDiagnosticAnalysis *diagnosticAnalysis() const { return m_diagnostic; }
    widgetGraph *graph() const { return m_graph; }
    double lineVoltage() const { return m_lineVoltage; }
    double currentLimit() const { return m_currentLimit; }
    int receivedSampleCount() const { return m_sampleCount; }

signals:
    // Carries a bare pointer and a count. A queued connection would copy the pointer and not the
    // samples, so the buffer must stay valid until the last receiver has run.
    void newData(int samplesPerBucket, int slot, int *samples, int sampleCount);
    void gaugeDataPoint(QString name, time_t timestamp, float pressure, float temperature);

public slots:
    // Identifies the gauge by its address and takes a 32-bit time, whereas gaugeDataPoint speaks
    // of a name and a time_t.
    void handleGaugeData(int address, quint32 timestamp, float pressure, float temperature);
    void inactivated();
    void activated();
    void avMessage(int slot, int address, QString message);
    void handleAVPromptToRecord(int address, bool showPrompt);
    void onTimer();
    // QDial emits valueChanged for values set from code as well as for the user's turns, so a
    // value the controller puts on a dial can come back through this slot and the next one.
    void on_dialSetCurrentLimit_valueChanged(int value);
    void on_dialSetVoltage_valueChanged(int value);
    // The on_<object name>_<signal> pattern is what QMetaObject::connectSlotsByName matches at run
    // time. Renaming a slot or its widget breaks the match without a compile error.
    void on_cbxZoom_currentIndexChanged(int index);
    void on_cbxView_currentIndexChanged(int index);
    void on_btnCurrent_8_clicked();
    void on_btnCurrent_7_clicked();
    void on_btnCurrent_6_clicked();
    void on_btnCurrent_5_clicked();
    void on_btnCurrent_4_clicked();
    void on_btnCurrent_3_clicked();
    void on_btnCurrent_2_clicked();
    void on_btnCurrent_1_3_clicked();
    void on_btnCurrent_1_clicked();
    void on_btnCurrent_0_clicked();
    void on_btnVoltageDown_clicked();
    void on_btnVoltageUp_clicked();
    void on_btnSetVoltage0_clicked();
    void on_btnSetVoltage30_clicked();
    void on_btnSetVoltage60_clicked();
    void on_btnSetVoltage45_clicked();
    void on_btnSetVoltage48_clicked();
    void on_btnSetVoltage40_clicked();
    void on_btnSetVoltage25_clicked();
    void on_btnConfigureGauges_clicked();
    void on_btnSaveSettings_clicked();
    void on_tabs_currentChanged(int index);
    void on_btnStart_clicked();
    void timeout();
    void on_btnInputScaling_clicked();
    void on_btnInputPower_clicked();
    void on_btnInputSave_clicked();
    void on_btnInputSampleRate_clicked();
    void on_btnCaptureDebug_clicked();
    void on_btnDiagnosticAnalysis_clicked();
    void on_btnTestDecoder_clicked();
    void on_btnClearErrorCounts_clicked();
    void on_btnAVTest_clicked();
    void on_btnPause_clicked(bool checked);
    void on_cbxSpeed_currentTextChanged(const QString &text);
    void on_btnSendCoefficients_clicked();
    void on_btnSetVoltage15_clicked();
    void on_btnSetVoltage20_clicked();
    void on_btnSetVoltage24_clicked();
    // The unit turned down a change; shown when it is a register write of this panel's.
    void registerWriteRefused(const QString &text);

private:
    void buildForm();
    QWidget *buildGaugesPage();
    QWidget *buildAvPage();
    QWidget *buildInputsPage();
    QWidget *buildCommsPage();
    QWidget *buildSettingsPage();
    void applyPermissions();
    // Takes volts, not the dial's tenths.
    void setVoltage(double volts);
    void setCurrentLimit(double amperes);
    void updateWaveform(QWidget *currentPage);

    // The only pointer here without a default value, so the constructor has to set it.
    GaugeDriverCardController *m_controller;
    double m_lineVoltage = 0.0;
    double m_currentLimit = 0.0;
    QTimer m_rateTimer;
    // Invalid until start() is called; elapsed() means nothing before that.
    QElapsedTimer m_rateClock;
    qint32 m_sampleCount = 0;
    bool m_avTabRemoved = false;
    wgtDiagnosticAnalysis *m_diagnostic = nullptr;
    // Starts at 1, so a test for zero fails until something has counted it down.
    qint32 m_updateCounter = 1;
    bool m_viewData = false;
    QString m_registerWriteAction; // the last action that wrote registers, until a refusal is shown

    QTabWidget *m_tabs = nullptr;
    // Keeping page pointers lets a page be recognised by identity; tab indexes shift when an
    // earlier tab is removed.
    QWidget *m_gaugesPage = nullptr;
    QWidget *m_avPage = nullptr;
    QWidget *m_inputsPage = nullptr;
    QWidget *m_commsPage = nullptr;
    QWidget *m_settingsPage = nullptr;
    wgtGaugeList *m_gaugeList = nullptr;
    wgtConfigureGauges *m_configureGauges = nullptr;
    QPushButton *m_configureButton = nullptr;
    QTextEdit *m_avLog = nullptr;
    QTableWidget *m_inputs = nullptr;
    QPushButton *m_start = nullptr;
    QComboBox *m_zoom = nullptr;
    QComboBox *m_view = nullptr;
    QComboBox *m_speed = nullptr;
    widgetGraph *m_graph = nullptr;
    QDial *m_voltageDial = nullptr;
    QDial *m_currentDial = nullptr;
    QLineEdit *m_voltageText = nullptr;
    QLineEdit *m_currentText = nullptr;
};
