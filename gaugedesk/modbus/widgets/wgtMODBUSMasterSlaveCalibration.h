// The calibration of one gauge on a MODBUS slave: a pressure and a temperature coefficient
// text, read from the slave or from two files, saved as files and written to the slave.
#pragma once

#include <QtWidgets/QWidget>

class MODBUSMasterCardController;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class wgtMODBUSMasterSlaveCalibration : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSMasterSlaveCalibration(QWidget *parent = nullptr);

    void setController(MODBUSMasterCardController *controller);
    // Opens the gauge and asks the slave for its calibration.
    void setGaugeAddress(int gaugeAddress);
    int gaugeAddress() const { return m_gaugeAddress; }
    QString calibrationText1() const { return m_text1; }
    QString calibrationText2() const { return m_text2; }

    static constexpr const char *LoadingText = "<loading>";

public slots:
    void on_btnBrowseCal1_clicked();
    void on_btnBrowseCal2_clicked();
    void on_btnLoadCalibration_clicked();
    void on_btnSaveToDisk_clicked();
    void on_btnWriteCalibration_clicked();
    void MODBUSMasterCalibration(int address, const QString &text1, const QString &text2);
    void MODBUSMasterCalibrationUpdate(int address, const QString &result);
    void on_btnBack_clicked();

private:
    void browse(QString &text, QLineEdit *field, QPlainTextEdit *box, const QString &failure);
    // Saving and writing wait for the texts while the boxes read "<loading>".
    void updateButtons();
    bool complete();
    bool saveOne(const QString &caption, const QString &text);

    MODBUSMasterCardController *m_controller = nullptr;
    int m_gaugeAddress = -1;
    // A calibration write was sent and its result is awaited.
    bool m_writePending = false;
    QString m_text1;
    QString m_text2;
    QLabel *m_address;
    QLineEdit *m_file1;
    QLineEdit *m_file2;
    QPlainTextEdit *m_pressure;
    QPlainTextEdit *m_temperature;
    QPushButton *m_save;
    QPushButton *m_write;
};
