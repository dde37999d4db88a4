/*
 * Picks the editor for a table cell by its column: a line edit with a pattern validator where the
 * column limits its text, and the standard item editor elsewhere. Which columns are limited
 * depends on a flag that the constructor sets once.
 */
#include "ConfigureGaugesItemDelegate.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QLineEdit>

// The property is read only here, so it must be on the parent beforehand. A null parent gives the
// ordinary table.
ConfigureGaugesItemDelegate::ConfigureGaugesItemDelegate(QObject *parent)
    : QItemDelegate(parent), m_simulated(parent && parent->property("GaugeSim").isValid())
{
}

QWidget *ConfigureGaugesItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                                   const QModelIndex &index) const
{
    const int column = index.column();
    QString pattern;
    if (m_simulated) {
        if (column == 4 || column == 5)
            pattern = QStringLiteral("[0-9\\.eE+-]+");
        else if (column == 2)
            pattern = QStringLiteral("[^:]*"); // ":" separates the description's fields
    } else if (column == 3 || column == 4 || column == 5 || column == 6 || column == 8 || column == 9) {
        pattern = QStringLiteral("[0-9]+");
    }
    if (pattern.isEmpty())
        return QItemDelegate::createEditor(parent, option, index);
    auto *editor = new QLineEdit(parent);
    // Owned by the editor and deleted with it.
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), editor));
    return editor;
}
