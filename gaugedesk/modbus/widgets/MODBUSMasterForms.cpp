// Helpers of the MODBUS forms.
#include "MODBUSMasterForms.h"

#include "DeskHost.h"
#include "DeskLog.h"
#include "SCADAConnection.h"
#include "UnitNames.h"
#include "UserPrompt.h"

#include <QtWidgets/QTableWidget>

namespace MODBUSMasterForms
{
namespace
{
// Supports the forms with small helpers, chiefly a mark-and-sweep refresh of tables. A
// TableRefresh is made first, the caller then finds or makes rows with rowForNumber and marks
// them, and finish drops the rest, sorts, and restores the current row. The marks sit under this
// role in the column 0 items, so other data stored there would upset the sweep.
constexpr int RefreshMark = Qt::UserRole;
}

void tellNotSent(QWidget *parent)
{
    UserPrompt::critical(parent, QStringLiteral("Send Failed"),
                         QStringLiteral("The request is too large to send to the unit; nothing was sent."));
}

bool isPlainName(const QString &name)
{
    // An empty name passes, so callers must test for that themselves.
    static const QString allowed =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ ");
    for (const QChar c : name)
        if (!allowed.contains(c))
            return false;
    return true;
}

QString unitFolder(const SCADAConnection *connection)
{
    if (!connection || !UnitNames::isSafe(connection->serialNumber()))
        return QString();
    const QString data = deskHost() ? deskHost()->dataLocation() : connection->dataLocation();
    // One arg call fills both places, so a "%2" inside the data path is not replaced by the serial
    // number.
    return QStringLiteral("%1/SN_%2").arg(data, connection->serialNumber());
}

bool retryWhenNamed(QObject *form, SCADAConnection *connection, const std::function<void()> &retry)
{
    if (!connection || !connection->serialNumber().isEmpty())
        return false;
    // With the form as context, the wait ends when the form is destroyed; the lambda holds its own
    // copy of retry.
    QObject::connect(
        connection, &SCADAConnection::systemInfo, form, [retry] { retry(); }, Qt::SingleShotConnection);
    return true;
}

TableRefresh::TableRefresh(QTableWidget *table) : table(table)
{
    const int current = table->currentRow();
    hadCurrent = current >= 0 && table->item(current, 0);
    remembered = hadCurrent ? table->item(current, 0)->text().toInt() : -1;
    // Each row must already have an item in column 0, as mark and finish also require.
    for (int row = 0; row < table->rowCount(); ++row)
        table->item(row, 0)->setData(RefreshMark, 0);
}

int rowForNumber(QTableWidget *table, int number, bool create)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0) && table->item(row, 0)->text().toInt() == number)
            return row;
    if (!create)
        return -1;
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < table->columnCount(); ++column)
        table->setItem(row, column, new QTableWidgetItem);
    return row;
}

void TableRefresh::mark(int row)
{
    table->item(row, 0)->setData(RefreshMark, 1);
}

void TableRefresh::finish()
{
    // Goes from the last row up, because removing a row shifts the ones below it.
    for (int row = table->rowCount() - 1; row >= 0; --row)
        if (table->item(row, 0)->data(RefreshMark).toInt() == 0)
            table->removeRow(row);
    table->sortItems(0, Qt::AscendingOrder);
    if (!hadCurrent)
        return;
    // Looked up by number after the sort, since the row may have moved or been removed.
    const int row = rowForNumber(table, remembered, false);
    if (row >= 0)
        table->setCurrentCell(row, 0);
}
} // namespace MODBUSMasterForms
