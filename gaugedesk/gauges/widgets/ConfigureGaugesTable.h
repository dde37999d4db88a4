// What the gauge configuration tables of real and simulated gauges share: copies of the card
// controller's gauge records shown one per row, the 500 ms changed-row check, saving changed
// rows, Up and Down, Enable all and Disable all, and the copy, reset and delete entries of the
// context menu. A deleted gauge leaves the table when the unit confirms the deletion.
#pragma once

#include "GaugeControllers.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

class ConfigureGaugesTable : public QWidget
{
    Q_OBJECT
public:
    struct ButtonSpec {
        const char *name;
        QString caption;
    };
    // The table's own buttons: the first row's before "Load set", "Save set" and "Save settings",
    // the second row's after "Enable all", "Disable all", "Up" and "Down".
    struct FormSpec {
        QList<ButtonSpec> firstRowStart;
        QList<ButtonSpec> secondRowEnd;
        QStringList headers;
        QString help;
    };

    ~ConfigureGaugesTable() override;

    // Replaces the copies with copies of these records.
    void setGauges(const QList<GaugeController *> &gauges);
    const QList<GaugeController *> &copies() const { return m_copies; }
    GenericGaugeCardController *cardController() const { return m_controller; }
    QTableWidget *table() const { return m_table; }
    // The context menu for a pointer position over the table, unshown; none without an item there.
    QMenu *buildContextMenu(const QPoint &pos);
    // Whether a row's cells differ from its copy.
    virtual bool rowDiffers(int row, const GaugeController *copy) const = 0;

public slots:
    void newGaugeList(GenericGaugeCardController *controller);
    void gaugeChanged(GenericGaugeCardController *controller, int address);
    // The unit deleted the gauge at this address.
    void gaugeRemoved(int address);
    void on_btnSaveSettings_clicked();
    void on_btnEnableAll_clicked();
    void on_btnDisableAll_clicked();
    void on_btnUp_clicked();
    void on_btnDown_clicked();
    void on_tableWidget_cellChanged(int row, int column);
    void on_tableWidget_customContextMenuRequested(const QPoint &pos);
    void onTimeout();
    void copyGaugeSettings();
    void defaultGauge();
    void deleteGauge();

protected:
    ConfigureGaugesTable(const FormSpec &form, QWidget *parent);

    // Row contents from a copy; the cell edits into the copy; copy and reset of the settings.
    virtual void fillRowItems(int row, const GaugeController *gauge) = 0;
    virtual void saveRowIntoCopy(int row, GaugeController *copy) = 0;
    virtual void copyRowSettings(int from, int to) = 0;
    virtual void resetRowSettings(int row) = 0;
    // Signals of the card controller that refresh a row, connected by setGauges.
    using RefreshSignal = void (GenericGaugeCardController::*)(GenericGaugeCardController *, int);
    virtual QList<RefreshSignal> refreshSignals() const = 0;
    // Entries after the delete entry for one selected row.
    virtual void addSingleGaugeEntries(QMenu *, int) {}
    // Whether a column holds a Yes/No check box.
    virtual bool isCheckColumn(int column) const { return column == 0; }

    void fillRow(int row, const GaugeController *gauge);
    void refillTable();
    QList<int> selectedRows() const;
    bool sendsToUnit() const;
    // False, after saying so, when the unit link is closed.
    bool checkConnected();
    QTableWidgetItem *checkItem(bool checked, bool editable) const;
    QTableWidgetItem *textItem(const QString &text, bool editable = true) const;
    bool isChecked(int row, int column) const;
    QString cellText(int row, int column) const;
    QPushButton *button(const char *name) const;

    QTableWidget *m_table = nullptr;
    QLabel *m_help = nullptr;
    QPointer<GenericGaugeCardController> m_controller;
    QList<GaugeController *> m_copies;
    QTimer *m_checkTimer = nullptr;
    int m_fillDepth = 0;

private:
    void setAllEnabled(bool enabled);
    QList<int> selectedCopyRows() const;
    // Asks about the rows: %1 of title and text is the plural ending, %2 the rows in the title
    // and their gauges' names in the text. True on Yes.
    bool confirmForRows(const QList<int> &rows, const QString &title, const QString &text);
    void connectController(GenericGaugeCardController *controller);
    int copyIndexForAddress(int address) const;
};
