// The Morningstar RD-1's page.
#include "wgtMorningstarRD1Card.h"

#include "CardPanelLook.h"
#include "UnitsCatalogue.h"

#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

// Builds a single tab holding a read-only, two-column table, which setCell then fills. The unit
// names in the headings are read once, here, so the headings do not follow a later change of
// units. The controller argument is not kept.
wgtMorningstarRD1Card::wgtMorningstarRD1Card(CardController *, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(758, 308);
    auto *outer = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    outer->addWidget(tabs);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabMRD1"));
    auto *layout = new QVBoxLayout(page);
    m_table = new QTableWidget(0, 2, page);
    m_table->setObjectName(QStringLiteral("tableMRD1"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Battery voltage (%1)")
             .arg(findUnitsClass(QStringLiteral("Voltage")).currentConversion.unitsText),
         QStringLiteral("RD1 temperature (%1)")
             .arg(findUnitsClass(QStringLiteral("Temperature")).currentConversion.unitsText)});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CardPanelLook::styleTable(m_table);
    layout->addWidget(m_table);
    tabs->addTab(page, QStringLiteral("Morningstar RD1"));
    CardPanelLook::showWaiting(m_table);
}

// Column 0 is the battery voltage and column 1 the temperature. The text is passed on unchanged,
// so it must already be in the units the heading shows.
void wgtMorningstarRD1Card::setCell(int row, int column, const QString &text)
{
    CardPanelLook::putCell(m_table, row, column, text);
}
