// What the MODBUS forms share: gauge addresses on the card, telling the user a request was not
// sent, plain names, the unit's local folder and tables kept in step with a list.
#pragma once

#include <functional>

#include <QtCore/QString>

class QObject;
class QTableWidget;
class QWidget;
class SCADAConnection;

namespace MODBUSMasterForms
{
// Gauge address on the card: low byte the slave's MODBUS address, next byte the index less one.
inline int gaugeAddress(int slaveAddress, int index)
{
    return ((index - 1) * 256) | (slaveAddress & 0xFF);
}
inline int slaveOf(int gaugeAddress)
{
    return gaugeAddress & 0xFF;
}
inline int indexOf(int gaugeAddress)
{
    return ((gaugeAddress >> 8) & 0xFF) + 1;
}

// Tells the user that what they asked for could not be sent to the unit (a request of
// MODBUSMasterRequests that returned false on what the user entered).
void tellNotSent(QWidget *parent);

// Names of settings and slave types: letters, digits, "_" and spaces.
bool isPlainName(const QString &name);
// The unit's folder under the desktop's data folder ("<data>/SN_<serial>"); empty when the
// serial number cannot name a folder.
QString unitFolder(const SCADAConnection *connection);
// A form opened before the unit gave its serial number: calls retry once, when it comes (the
// form's object ends the wait). False when the serial number is already known.
bool retryWhenNamed(QObject *form, SCADAConnection *connection, const std::function<void()> &retry);

// The row whose column 0 holds the number, made (with empty items) when create is set; -1
// when there is none.
int rowForNumber(QTableWidget *table, int number, bool create);

// Keeping a table in step with a list: before the refresh every row is unmarked and the
// number in column 0 of the current row remembered; afterwards unmarked rows go, the table
// is sorted by column 0 and the remembered row is current again.
struct TableRefresh {
    explicit TableRefresh(QTableWidget *table);
    void mark(int row);
    void finish();

    QTableWidget *table;
    int remembered = -1;
    bool hadCurrent = false;
};
} // namespace MODBUSMasterForms
