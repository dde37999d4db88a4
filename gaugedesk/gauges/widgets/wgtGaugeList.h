// The live table of one gauge-bearing card's gauges: name and address, pressure, temperature,
// one column per listed frame data item and the error counters. It sends nothing; its owner
// connects the card controller's gauge signals and the connection's frame data items to it.
#pragma once

#include "GaugeListRows.h"
#include "GenericGaugeFrame.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtWidgets/QWidget>

class QTableWidget;
class QTableWidgetItem;

class wgtGaugeList : public QWidget
{
    Q_OBJECT
public:
    explicit wgtGaugeList(QWidget *parent = nullptr);

    // The card slot whose frame data items the list takes.
    int slot = -1;

    // Addresses read "slave-position" from the next redraw on; never switched back.
    void setMODBUSMasterMode();
    QString nameForAddress(int address);
    QTableWidget *table() const { return m_table; }

public slots:
    void address(int address);
    void info(QString name, int address);
    void pressure(int address, float pressurePSI);
    void temperature(int address, float temperatureC, bool corrected);
    void gaugeTimeout(int address);
    void errorMessage(int address, int errorCode, const char *errorString);
    void gaugeErrorCounts(int address, int *countArray, int entries);
    void updateRowForAddress(int address);
    void selectGauge(int address);
    void reorder(int address, int index);
    void removeGauge(int address);
    void gaugeFrameDataItems(int slot, int address, QByteArray serialized);
    void decodeText(int address, QString text);
    // The current units changed: headers and every row are written in them again.
    void unitsChanged();

private:
    int rowForAddress(int address, bool create);
    void updateRow(int row);
    void applyRowColours(int row, QTableWidgetItem *cell);
    QTableWidgetItem *valueCell(const QString &text);
    void writeHeaders();
    QString itemHeader(const GaugeFrameDataItem &item) const;

    QTableWidget *m_table = nullptr;
    GaugeListRows m_rows;
    QHash<int, GenericGaugeFrame> m_frames; // by gauge address
    QMap<QString, int> m_columnForItem;
    QMap<QString, QString> m_itemUnitsClass; // item name -> its units class, for the header
    int m_detailsColumn = 3;
    bool m_modbusMaster = false;
};
