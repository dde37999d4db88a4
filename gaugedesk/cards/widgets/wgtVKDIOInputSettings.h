// One 4-20 mA input of a VKD I/O card: its live current and scaled value, and the scaled values
// at 4 mA and 20 mA to edit and save.
#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class VKDIOCardController;

class wgtVKDIOInputSettings : public QWidget
{
    Q_OBJECT
public:
    wgtVKDIOInputSettings(VKDIOCardController *controller, int inputIndex, QWidget *parent);

public slots:
    void handleInputSettings(int slot, int inputIndex, float scaled4mA, float scaled20mA);
    void handleInputValues(int slot, float current1, float current2, float current3, float scaled1,
                           float scaled2, float scaled3);
    void updateInputSettings(float scaled4mA, float scaled20mA);
    void on_btnSaveSettings_clicked();
    void on_txtScaled4mA_returnPressed() { confirm(m_field4mA, &m_scaled4mA); }
    void on_txtScaled4mA_editingFinished() { confirm(m_field4mA, &m_scaled4mA); }
    void on_txtScaled20mA_returnPressed() { confirm(m_field20mA, &m_scaled20mA); }
    void on_txtScaled20mA_editingFinished() { confirm(m_field20mA, &m_scaled20mA); }

private:
    void confirm(QLineEdit *field, float *value);

    VKDIOCardController *m_controller;
    int m_inputIndex;
    float m_scaled4mA = 0.0f;
    float m_scaled20mA = 10000.0f;
    bool m_control;
    QPushButton *m_save;
    QLineEdit *m_field4mA;
    QLineEdit *m_field20mA;
    QLabel *m_current;
    QLabel *m_scaled;
};
