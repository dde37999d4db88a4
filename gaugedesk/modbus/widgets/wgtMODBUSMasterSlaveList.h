// The slaves of one MODBUS master card with their gauge counts and live line values; adds,
// removes and opens slaves.
#pragma once

#include <QtWidgets/QWidget>

struct MODBUSMasterSlaveInfo;
class MODBUSMasterCardController;
class QPushButton;
class QTableWidget;
class QTimer;
class QVBoxLayout;

class wgtMODBUSMasterSlaveList : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSMasterSlaveList(QWidget *parent = nullptr);

    void setController(MODBUSMasterCardController *controller);
    // Active: also offers configure, add and remove.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // Milliseconds without a line report after which a row shows no line values.
    static constexpr int StaleMs = 15000;
    static constexpr int RefreshMs = 5000;

public slots:
    void handleLineData(int slot, int address, float lineVoltage, float lineCurrent);
    void slaveList(const QString &list);
    void onTimer();
    void on_btnConfigure_clicked();
    void on_btnAddSlave_clicked();
    void on_btnRemoveSlave_clicked();
    void on_tableWidget_itemSelectionChanged();
    void on_btnPollRegisters_clicked();

private:
    int updateRow(const MODBUSMasterSlaveInfo &info);
    void paintLineCells(int row, const MODBUSMasterSlaveInfo &info);
    void refresh();
    void addOrRemove(bool add);
    // The row of the selected slave, -1 when none is selected.
    int selectedRow() const;
    // "Configure slave" and "Poll registers" act on the selected slave: usable only with one.
    void updateSlaveButtons();

    MODBUSMasterCardController *m_controller = nullptr;
    bool m_active = false;
    QTableWidget *m_table;
    QVBoxLayout *m_buttonColumn;
    QPushButton *m_configure;
    QPushButton *m_poll;
    QPushButton *m_add;
    QPushButton *m_remove;
    QTimer *m_timer;
};
