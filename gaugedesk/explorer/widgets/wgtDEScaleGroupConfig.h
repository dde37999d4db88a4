// The form that configures one scale group of a display set: auto or fixed range, colour,
// and where its band is drawn. Values are stored in the base unit and shown in the current
// display unit of the group's units class; every accepted edit is sent at once.
#pragma once

#include "DEPlotSettings.h"

#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class wgtColorChooser;

class wgtDEScaleGroupConfig : public QWidget
{
    Q_OBJECT
public:
    explicit wgtDEScaleGroupConfig(const DEScaleGroup &group, QWidget *parent = nullptr);

    const DEScaleGroup &current() const { return m_current; }

    // The form has no list buttons: these do nothing (plain members, so that connecting by
    // name finds no widget missing).
    void on_btnItemAdd_clicked() {}
    void on_btnItemRemove_clicked() {}
    void on_btnItemAddAll_clicked() {}
    void on_btnItemRemoveAll_clicked() {}

signals:
    void closed();
    void scaleGroupChanged(DEScaleGroup sg);

public slots:
    void unitsConversionChanged(QString conversionName);
    void handleColorChanged(QColor color);
    void on_chkAutoscale_clicked();
    void on_txtMin_returnPressed();
    void on_txtMin_editingFinished();
    void on_txtMax_returnPressed();
    void on_txtMax_editingFinished();
    void on_txtMinDelta_returnPressed();
    void on_txtMinDelta_editingFinished();
    void on_chkAutoColor_clicked();
    void on_btnSave_clicked();
    void on_btnReset_clicked();
    void on_txtPlotTop_returnPressed();
    void on_txtPlotTop_editingFinished();
    void on_txtPlotBottom_returnPressed();
    void on_txtPlotBottom_editingFinished();
    void on_txtColumn_returnPressed();
    void on_txtColumn_editingFinished();

private:
    unitsConversion conversion() const;
    QString deltaText(const unitsConversion &c) const;
    void showUnits(const unitsConversion &c);
    void send();

    DEScaleGroup m_current;
    DEScaleGroup m_initial;
    int m_updating = 0;
    QLineEdit *m_txtName = nullptr;
    QCheckBox *m_chkAutoscale = nullptr;
    QLineEdit *m_txtMin = nullptr;
    QLineEdit *m_txtMax = nullptr;
    QLineEdit *m_txtMinDelta = nullptr;
    QLabel *m_unitLabels[3] = {};
    QCheckBox *m_chkAutoColor = nullptr;
    wgtColorChooser *m_chooser = nullptr;
    QLineEdit *m_txtColumn = nullptr;
    QLineEdit *m_txtPlotTop = nullptr;
    QLineEdit *m_txtPlotBottom = nullptr;
};
