// The card pages' list of their gauges (name, address, pressure, temperature) until the live
// gauge list takes its place: the controller's gauge events, shown.
#pragma once

#include <QtWidgets/QTableWidget>

class CardGaugeList : public QTableWidget
{
    Q_OBJECT
public:
    explicit CardGaugeList(QWidget *parent);
    void setSlot(int slot) { m_slot = slot; }
    int slot() const { return m_slot; }
    // The name shown for the address; empty when there is no row for it.
    QString nameForAddress(int address) const;

public slots:
    void address(int address);
    void removeGauge(int address);
    void info(QString name, int address);
    void pressure(int address, float pressure);
    void temperature(int address, float temperature, bool corrected);
    void gaugeErrorCounts(int address, int *values, int entries);
    void updateRowForAddress(int address);
    void selectGauge(int address);
    void gaugeTimeout(int address);
    void errorMessage(int address, int errorCode, const char *errorString);
    void reorder(int address, int index);
    void decodeText(int address, QString text);
    void gaugeFrameDataItems(int slot, int address, QByteArray serialized);

private:
    int rowOf(int address) const;
    int m_slot = 0;
};
