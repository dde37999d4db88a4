/*
 * Lists rights with their descriptions and changes an identity's rights by the rows the user
 * picks. addChosenPermissions() hands the form the names to leave out, runs it in a dialog and
 * reads the choice afterwards. The form itself changes no identity: it keeps names and
 * descriptions until closed() has been emitted. Removal works from the selected rows of a
 * permission tree and tells implied rows from held ones by their description text.
 */
#include "wgtTLPermissionSelect.h"

#include "FormWidgets.h"
#include "ImpliedPermissions.h"
#include "PermissionNames.h"
#include "TLIdentity.h"
#include "TLPermission.h"
#include "WidgetDialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

void fillPermissionTree(QTreeWidget *tree, const TLPermission &permissions)
{
    tree->clear();
    for (const TLPermission &child : permissions.children()) {
        new QTreeWidgetItem(tree, {child.name(), child.description()});
        // Nothing merges duplicates here: a name implied by two rights, or implied and also held,
        // gets a row for each.
        for (const QString &implied : impliedPermissionNames(child.name())) {
            auto *row = new QTreeWidgetItem(tree, {implied, QString(PermissionNames::impliedDescription)});
            for (int column = 0; column < 2; ++column)
                row->setBackground(column, QColor(Qt::cyan));
        }
    }
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
}

QTreeWidget *makePermissionTree(QWidget *parent)
{
    auto *tree = new QTreeWidget(parent);
    // connectSlotsByName() finds the tree by this name; under another one
    // on_treeWidget_itemDoubleClicked() would not be connected.
    tree->setObjectName(QStringLiteral("treeWidget"));
    tree->setAlternatingRowColors(true);
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setHeaderLabels({QStringLiteral("Permission"), QStringLiteral("Description")});
    return tree;
}

bool addChosenPermissions(QWidget *parent, TLIdentity &identity, const QStringList &alsoHeld)
{
    // The dialog runs an event loop in which the form can be destroyed; the QPointer then turns
    // null and counts as no choice.
    QPointer<wgtTLPermissionSelect> select =
        new wgtTLPermissionSelect(heldPermissionNames(identity) + alsoHeld);
    WidgetDialog::run(parent, QStringLiteral("Add Permission(s)"), select, 400, 450, true);
    if (!select)
        return false;
    const QStringList chosen = select->chosenPermissions();
    // Tested again because a name may stand twice in the choice. The result tells whether
    // something was chosen, not whether a right was added.
    for (const QString &name : chosen)
        if (!identity.permissions().hasPermission(name))
            identity.permissions().addChildPermission(name, select->descriptionOf(name));
    delete select.data();
    return !chosen.isEmpty();
}

// Only the identity changes; the rows stay until the tree is filled again.
void removeSelectedPermissions(QTreeWidget *tree, TLIdentity &identity)
{
    for (const QTreeWidgetItem *row : tree->selectedItems())
        if (row->text(1) != PermissionNames::impliedDescription)
            identity.permissions().removeChildPermission(row->text(0));
}

wgtTLPermissionSelect::wgtTLPermissionSelect(const QStringList &held, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtTLPermissionSelect"));
    setWindowTitle(QStringLiteral("Permission(s)"));
    auto *caption = new QLabel(QStringLiteral("Available permissions"), this);
    caption->setObjectName(QStringLiteral("lblPermission"));
    m_tree = makePermissionTree(this);
    for (const TLPermission &grantable : TLPermission::getGrantablePermissions())
        if (!held.contains(grantable.name()))
            new QTreeWidgetItem(m_tree, {grantable.name(), grantable.description()});
    m_tree->resizeColumnToContents(0);
    m_tree->resizeColumnToContents(1);
    auto *ok = FormWidgets::button(this, "btnOK", QStringLiteral("OK"));
    auto *cancel = FormWidgets::button(this, "btnCancel", QStringLiteral("Cancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons);
    // Must follow the creation and naming of the children, since it searches those that exist now.
    QMetaObject::connectSlotsByName(this);
}

// Without a selection the form stays open.
void wgtTLPermissionSelect::on_btnOK_clicked()
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    if (selected.isEmpty())
        return;
    m_chosen.clear();
    m_descriptions.clear();
    for (const QTreeWidgetItem *item : selected) {
        m_chosen.append(item->text(0));
        m_descriptions.insert(item->text(0), item->text(1));
    }
    emit closed();
}

// An empty choice is what makes addChosenPermissions() return false.
void wgtTLPermissionSelect::on_btnCancel_clicked()
{
    m_chosen.clear();
    m_descriptions.clear();
    emit closed();
}

// Goes through OK, so the whole selection is taken, the clicked row included.
void wgtTLPermissionSelect::on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (item && item->treeWidget())
        item->setSelected(true);
    on_btnOK_clicked();
}
