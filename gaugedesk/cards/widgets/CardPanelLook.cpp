// Shared look of the card pages.
#include "CardPanelLook.h"

#include "DeskHost.h"
#include "TLCloudEngine.h"
#include "TableStyles.h"

#include <QtWidgets/QTableWidget>

namespace CardPanelLook
{
// Gives the card pages one permission check and a few table helpers. The check asks the desk host
// when there is one and the cloud engine otherwise. setCell changes the text of an existing item
// and so keeps its other properties, while putCell replaces the item and may add rows.
bool hasPermission(const char *name)
{
    const QString permission = QString::fromLatin1(name);
    if (deskHost())
        return deskHost()->hasPermission(permission);
    return TLCloudEngine::engine().hasPermission(permission);
}

void styleTable(QTableWidget *table)
{
    table->setStyleSheet(TableStyles::watermarkTable());
}

void showWaiting(QTableWidget *table)
{
    table->setRowCount(1);
    const int columns = table->columnCount();
    for (int c = 0; c < columns; ++c)
        table->setItem(
            0, c, new QTableWidgetItem(c == 1 ? QStringLiteral("Waiting for data") : QStringLiteral("...")));
    table->resizeColumnsToContents();
}

void setCell(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

void putCell(QTableWidget *table, int row, int column, const QString &text)
{
    // Rows 0 to 999 are accepted, so a wild row number cannot blow up the table; columns are never
    // added.
    if (row < 0 || row >= 1000 || column < 0 || column >= table->columnCount())
        return;
    if (row >= table->rowCount())
        table->setRowCount(row + 1);
    // The table owns the new item and deletes the one it replaces.
    table->setItem(row, column, new QTableWidgetItem(text));
}

void markUnsaved(QWidget *widget, bool unsaved)
{
    widget->setStyleSheet(unsaved ? QStringLiteral("background:red") : QString());
}
} // namespace CardPanelLook
