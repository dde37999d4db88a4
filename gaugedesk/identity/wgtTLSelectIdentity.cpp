// Identity selection.
#include "wgtTLSelectIdentity.h"

#include "PermissionNames.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The text carries HTML tags, so the label that shows it has to be set to rich text.
const char Instructions[] =
    "<html><head/><body><p><span style=\" font-weight:600; font-style:italic;\">Important! Please read "
    "carefully!</span></p><p>This system uses a digital identity for users to authenticate with field devices. "
    "This identity must be authorized by your organization.</p><p>Please select a digital identity from the list "
    "below, start the process to create a new one, or import one from an image or text.</p><p>If you have already "
    "created an identity but it's not authorized by your organization, highlight that identity from the list and "
    "click the 'Generate IR' link to generate a new identity request (IR) to send to your organization's contact "
    "for authorizations.</p></body></html>";
} // namespace

// Builds the list, the Select button and the import button, then lays them out with the list and
// Select side by side between the instructions and the import button. The slots are connected and
// the list is filled last, once the widgets they use exist.
wgtTLSelectIdentity::wgtTLSelectIdentity(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtTLSelectIdentity"));
    setMinimumWidth(620);
    m_instructions = new QLabel(QString::fromUtf8(Instructions), this);
    m_instructions->setObjectName(QStringLiteral("lblInstructions"));
    m_instructions->setWordWrap(true);
    m_instructions->setTextFormat(Qt::RichText);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("treeWidget"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Identity")});
    m_list->setRootIsDecorated(false);
    m_select = new QPushButton(QStringLiteral("Select"), this);
    m_select->setObjectName(QStringLiteral("btnSelect"));
    m_select->setMinimumHeight(50);
    // Importing identities is not offered here: the button shows that it exists, to those
    // with advanced functions, and stays disabled.
    m_import = new QPushButton(QStringLiteral("Import user identity"), this);
    m_import->setObjectName(QStringLiteral("btnImport"));
    m_import->setMinimumHeight(50);
    m_import->setEnabled(false);
    // Asked once, while the form is built. Selecting another identity later in the same form does
    // not show or hide the button.
    m_import->setVisible(TLCloudEngine::engine().hasPermission(PermissionNames::advancedFunctions));

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_select);
    buttons->addStretch();
    auto *row = new QHBoxLayout;
    row->addWidget(m_list);
    row->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_instructions);
    layout->addLayout(row);
    layout->addWidget(m_import);

    // Connects by object name: "btnSelect" and "treeWidget" must match the middle part of the
    // on_..._... slots, and both widgets must already be children of the form. Renaming one
    // without its slot leaves the button or the double click without effect.
    QMetaObject::connectSlotsByName(this);
    fillList();
}

void wgtTLSelectIdentity::setStayOpen()
{
    m_stayOpen = true;
}

// Rebuilds the list from the storage on each call, so rows do not pile up and the earlier choice
// is dropped.
void wgtTLSelectIdentity::fillList()
{
    m_list->clear();
    for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities()) {
        // The same test is repeated when a row is selected.
        if (!StartupIdentity::isUsable(identity))
            continue;
        auto *item = new QTreeWidgetItem(m_list);
        // All four values go into one arg() call, which replaces the markers in a single pass, so
        // a "%2" inside a name stays as it is. A trusted Ann of Acme in group Ops reads "Ann :
        // Acme : Ops(READY)".
        item->setText(0, QStringLiteral("%1 : %2 : %3(%4)")
                             .arg(identity.name(), identity.organisation(), identity.group(),
                                  identity.trusted() ? QStringLiteral("READY") : QStringLiteral("PENDING")));
        // The row keeps only the MD5 as its key; on_btnSelect_clicked() looks the identity up
        // again by it.
        item->setData(0, Qt::UserRole, identity.md5());
    }
    // Makes the first row current so that Select works without a click in the list. With no usable
    // identity nothing becomes current, and Select does nothing.
    if (!m_list->currentItem() && m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

// Gives the chosen identity to the engine. Without a current row, or with a row without a key, it
// returns silently and the form stays.
void wgtTLSelectIdentity::on_btnSelect_clicked()
{
    const QTreeWidgetItem *item = m_list->currentItem();
    const QString key = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (key.isEmpty())
        return;
    // The storage may have changed since the list was filled, so the identity is read afresh and
    // tested again before use.
    const TLIdentity identity = TLKeyStorage::keyStorage().findIdentityByMD5(key);
    if (!StartupIdentity::isUsable(identity))
        return;
    // The engine gets the identity before closed() goes out, so whoever reacts to the signal
    // already finds it there.
    TLCloudEngine::engine().setIdentity(identity);
    StartupIdentity::expandCurrentIdentity();
    if (!m_stayOpen)
        emit closed();
}

// A double click acts as Select on that row. The row is made current first, because
// on_btnSelect_clicked() reads the current item and not the clicked one.
void wgtTLSelectIdentity::on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (item) {
        item->setSelected(true);
        m_list->setCurrentItem(item);
    }
    on_btnSelect_clicked();
}
