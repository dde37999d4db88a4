// The cell editors of the gauge configuration tables: numeric columns take only what a number
// of that column can hold; every other cell gets the standard editor.
#pragma once

#include <QtWidgets/QItemDelegate>

class ConfigureGaugesItemDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    // A parent carrying a valid "GaugeSim" property makes this the simulated table's delegate.
    explicit ConfigureGaugesItemDelegate(QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    bool isSimulated() const { return m_simulated; }

private:
    bool m_simulated;
};
