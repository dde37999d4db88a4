// The global settings form: display units per units class and the user's digital identity.
// The start screen hosts it in a modal dialog; choices take effect at once and nothing is
// saved when it closes.
#pragma once

#include <QtWidgets/QWidget>

class QPushButton;
class QTabWidget;
class wgtSelectUnits;
class wgtTLSelectIdentity;

class wgtMainSettings : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMainSettings(QWidget *parent = nullptr);

    QTabWidget *tabWidget() const { return m_tabs; }
    wgtSelectUnits *unitsSelection() const { return m_units; }

signals:
    void closed();

private slots:
    void on_btnCloseSettings_clicked();

private:
    QTabWidget *m_tabs;
    wgtSelectUnits *m_units;
    wgtTLSelectIdentity *m_identity = nullptr;
    QPushButton *m_close;
};
