// What the card pages share: the permission check, the table look, and the unsaved mark.
#pragma once

#include <QtCore/QString>

class QTableWidget;
class QWidget;

namespace CardPanelLook
{
// Whether the logged-in identity holds the permission ("control", "viewData", ...).
bool hasPermission(const char *name);
// The shared table look (white, the watermark when present, a light header).
void styleTable(QTableWidget *table);
// One row reading "...", "Waiting for data" (and "..." for three columns), sized to fit.
void showWaiting(QTableWidget *table);
// Writes a cell, making its item when it has none.
void setCell(QTableWidget *table, int row, int column, const QString &text);
// A new item in the cell, the table growing to the row when it is shorter (rows up to 1000).
void putCell(QTableWidget *table, int row, int column, const QString &text);
// "background:red" while an edit is unsaved, nothing otherwise.
void markUnsaved(QWidget *widget, bool unsaved);
} // namespace CardPanelLook
