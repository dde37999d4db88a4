// The DGH D5251 input module's page.
#include "wgtDGHD5251InputCard.h"

#include "CardController.h"
#include "CardPanelLook.h"
#include "CardTypeTable.h"
#include "SCADAConnection.h"
#include "dlgInputSampleRate.h"
#include "dlgInputScaling.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

// Lays out one Inputs tab with three buttons above a two-column table that starts with a waiting
// row. Readings come in through setCell, which replaces items and adds rows, so the first ones
// overwrite the waiting text. Two buttons open modal dialogs for the controller's connection and
// slot, and the third has the controller save.
wgtDGHD5251InputCard::wgtDGHD5251InputCard(CardController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(758, 308);
    auto *outer = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    outer->addWidget(tabs);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabInputs"));
    auto *layout = new QVBoxLayout(page);
    auto *buttons = new QHBoxLayout;
    const char *names[3] = {"btnInputScaling", "btnInputSampleRate", "btnInputSave"};
    const char *captions[3] = {"Set scaling", "Set sample rate", "Save settings"};
    // Read once, so the buttons keep the visibility they get here for the life of the page.
    const bool control = CardPanelLook::hasPermission("control");
    for (int i = 0; i < 3; ++i) {
        auto *button = new QPushButton(QLatin1String(captions[i]), page);
        button->setObjectName(QLatin1String(names[i]));
        button->setVisible(control);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_table = new QTableWidget(0, 2, page);
    m_table->setObjectName(QStringLiteral("tableInputs"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Current (mA)"), QStringLiteral("Output (scaled)")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CardPanelLook::styleTable(m_table);
    layout->addWidget(m_table);
    tabs->addTab(page, QStringLiteral("Inputs"));
    CardPanelLook::showWaiting(m_table);
    // Connects the on_..._clicked slots by object name. It has to follow addTab, because the page
    // has no parent until then and its buttons would not be found among this widget's children.
    QMetaObject::connectSlotsByName(this);
}

void wgtDGHD5251InputCard::setCell(int row, int column, const QString &text)
{
    CardPanelLook::putCell(m_table, row, column, text);
}

void wgtDGHD5251InputCard::on_btnInputScaling_clicked()
{
    // exec() runs its own event loop, in which this page and its child dialog may be destroyed.
    // The QPointer then turns null and the delete below does nothing.
    QPointer<dlgInputScaling> dialog =
        new dlgInputScaling(m_controller->connection(), m_controller->slot(), int(CardType::DGH_D5251), this);
    dialog->exec();
    delete dialog.data();
}

void wgtDGHD5251InputCard::on_btnInputSampleRate_clicked()
{
    QPointer<dlgInputSampleRate> dialog = new dlgInputSampleRate(
        m_controller->connection(), m_controller->slot(), int(CardType::DGH_D5251), this);
    dialog->exec();
    delete dialog.data();
}

void wgtDGHD5251InputCard::on_btnInputSave_clicked()
{
    // Checked again at the click, since the visibility set in the constructor does not follow a
    // later change of permission.
    if (!CardPanelLook::hasPermission("control"))
        return;
    m_controller->saveConfiguration();
}
