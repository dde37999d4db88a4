// The units selection form.
#include "wgtSelectUnits.h"

#include "ButtonStyles.h"
#include "MainWindow.h"
#include "UnitsCatalogue.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

wgtSelectUnits::wgtSelectUnits(QWidget *parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("wgtSelectUnits"));
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 479);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    m_label =
        new QLabel(QStringLiteral("To change units, click the second column to pick which units you want to "
                                  "use for each units class."),
                   this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Units class"), QStringLiteral("Active conversion")});
    m_table->setAlternatingRowColors(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Stretch 1000 against 1 for the label and 1 for the button row gives the table nearly all of
    // the spare height.
    layout->addWidget(m_table, 1000);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    m_done = new QPushButton(QStringLiteral("\nDONE\n"), this);
    m_done->setObjectName(QStringLiteral("btnDone"));
    m_done->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_done->setStyleSheet(ButtonStyles::mainAction());
    buttons->addWidget(m_done);
    layout->addLayout(buttons, 1);
    connect(m_done, &QPushButton::clicked, this, &wgtSelectUnits::on_btnDone_clicked);
    // Runs last because it needs the table to exist.
    fillTable();
}

// Builds the rows from the flat list of conversions: the first conversion of a class creates the
// row and its combo box, and later ones are added to that combo box. Two pressure conversions and
// one temperature conversion thus give two rows, with two entries and one.
void wgtSelectUnits::fillTable()
{
    // The combo boxes are connected before they have entries, and Qt emits currentIndexChanged
    // when the first entry arrives and when setCurrentIndex moves the choice. Without this
    // counter, filling the table would commit conversions nobody picked.
    ++m_filling;
    for (const QString &name : unitsConversionNames()) {
        const unitsConversion conversion = findUnitsConversion(name);
        // A conversion without a long text is not offered, and a class that has no other kind gets
        // no row.
        if (conversion.unitsLongText.isEmpty())
            continue;
        int row = 0;
        while (row < m_table->rowCount() && m_table->item(row, 0)->text() != conversion.unitsClassName)
            ++row;
        if (row == m_table->rowCount()) {
            m_table->insertRow(row);
            auto *item = new QTableWidgetItem(conversion.unitsClassName);
            item->setFlags(Qt::ItemIsEnabled);
            m_table->setItem(row, 0, item);
            auto *combo = new QComboBox(m_table);
            combo->setObjectName(QStringLiteral("units_%1").arg(conversion.unitsClassName));
            m_table->setCellWidget(row, 1, combo);
            connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                    &wgtSelectUnits::handleCurrentIndexChanged);
        }
        auto *combo = static_cast<QComboBox *>(m_table->cellWidget(row, 1));
        // The conversion's name travels as item data, which is how the change handler gets from an
        // index back to the catalogue.
        combo->addItem(conversion.unitsLongText, conversion.name);
        if (findUnitsClass(conversion.unitsClassName).currentConversion.name == conversion.name)
            combo->setCurrentIndex(combo->count() - 1);
    }
    m_table->resizeRowsToContents();
    m_table->resizeColumnToContents(0);
    --m_filling;
}

void wgtSelectUnits::hideDoneButton()
{
    m_done->hide();
}

// One slot serves the combo boxes of all rows and finds the changed one through sender(). A direct
// call from outside a signal has no sender and does nothing.
void wgtSelectUnits::handleCurrentIndexChanged(int index)
{
    auto *combo = qobject_cast<QComboBox *>(sender());
    if (m_filling != 0 || !combo)
        return;
    const QString name = combo->itemData(index).toString();
    if (!unitsConversionNames().contains(name))
        return;
    const unitsConversion &conversion = findUnitsConversion(name);
    // This has to stay a reference: setCurrentConversion must change the catalogue's own class,
    // not a copy.
    unitsClass &currentClass = findUnitsClass(conversion.unitsClassName);
    if (currentClass.currentConversion.name == name)
        return;
    // The catalogue changes before the main window is told, so whatever reacts to the commit
    // already finds the new conversion.
    currentClass.setCurrentConversion(name);
    if (mainWindow)
        mainWindow->commitUnitsConversion(name);
}

void wgtSelectUnits::on_btnDone_clicked()
{
    emit closed();
    close();
}
