// The form that sets how one mnemonic of a display set is drawn: its colour and line
// thickness. Every change is sent at once as a full copy of the settings.
#pragma once

#include "DEPlotSettings.h"

#include <QtWidgets/QWidget>

class QLineEdit;
class QSlider;
class wgtColorChooser;

class wgtDEMnemonicConfig : public QWidget
{
    Q_OBJECT
public:
    wgtDEMnemonicConfig(const DEMnemonicPlotSettings &settings, const QString &displayMnemonic,
                        QWidget *parent = nullptr);

    const DEMnemonicPlotSettings &current() const { return m_current; }

signals:
    void closed();
    void mnemonicPlotSettingsChanged(DEMnemonicPlotSettings mps);

public slots:
    void handleColorChanged(QColor color);
    void on_hslLineThickness_valueChanged(int value);
    void on_txtLineThickness_returnPressed();
    void on_txtLineThickness_editingFinished();
    void on_btnSave_clicked();
    void on_btnReset_clicked();

private:
    void showWidth(double width);

    DEMnemonicPlotSettings m_current;
    DEMnemonicPlotSettings m_initial;
    int m_updating = 0;
    // The user changed the thickness text since the form last wrote it.
    bool m_thicknessEdited = false;
    QLineEdit *m_txtDisplayMnemonic = nullptr;
    QLineEdit *m_txtSystemMnemonic = nullptr;
    wgtColorChooser *m_chooser = nullptr;
    QSlider *m_slider = nullptr;
    QLineEdit *m_txtThickness = nullptr;
};
