// The global settings form.
#include "wgtMainSettings.h"

#include "ButtonStyles.h"
#include "wgtSelectUnits.h"
#include "wgtTLSelectIdentity.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

// Each tab is a plain page widget whose layout holds one embedded form. Everything is created with
// a parent, so Qt deletes it together with this form and the member pointers own nothing.
wgtMainSettings::wgtMainSettings(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMainSettings"));
    setWindowTitle(QStringLiteral("Global settings"));
    resize(512, 438);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));

    auto *unitsPage = new QWidget(m_tabs);
    unitsPage->setObjectName(QStringLiteral("tabUnits"));
    auto *unitsLayout = new QVBoxLayout(unitsPage);
    unitsLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    m_units = new wgtSelectUnits(unitsPage);
    // The form names itself wgtSelectUnits while it is being constructed; this later name replaces
    // it, so a lookup by object name has to use widgetUnits.
    m_units->setObjectName(QStringLiteral("widgetUnits"));
    unitsLayout->addWidget(m_units);
    m_tabs->addTab(unitsPage, QStringLiteral("Units selections"));

    auto *userPage = new QWidget(m_tabs);
    userPage->setObjectName(QStringLiteral("tabUser"));
    auto *userLayout = new QVBoxLayout(userPage);
    userLayout->setObjectName(QStringLiteral("verticalLayout_4"));
    m_identity = new wgtTLSelectIdentity(userPage);
    m_identity->setObjectName(QStringLiteral("widgetUser"));
    userLayout->addWidget(m_identity);
    m_tabs->addTab(userPage, QStringLiteral("User's digital identity"));
    layout->addWidget(m_tabs);

    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("btnCloseSettings"));
    m_close->setStyleSheet(ButtonStyles::close());
    layout->addWidget(m_close);
    connect(m_close, &QPushButton::clicked, this, &wgtMainSettings::on_btnCloseSettings_clicked);

    // The hosting dialog's own close box ends the window; the embedded forms stay open.
    m_close->hide();
    // The Done button would call close() on the embedded form itself, which would leave an empty
    // tab in a window that is still open.
    m_units->hideDoneButton();
    m_identity->setStayOpen();
    m_tabs->setCurrentIndex(0);
    // A page that is not shown does not widen the tabs: make room for the wider one now.
    m_tabs->setMinimumWidth(qMax(unitsPage->minimumSizeHint().width(), userPage->minimumSizeHint().width()) +
                            24);
}

// Emits closed() and leaves the widget as it is, so ending the window is up to whatever is
// connected to the signal. There is nothing to store here, as the units tab applies a choice when
// it is made.
void wgtMainSettings::on_btnCloseSettings_clicked()
{
    emit closed();
}
