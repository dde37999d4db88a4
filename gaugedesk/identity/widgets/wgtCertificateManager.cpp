/*
 * Shows the stored identities as a tree of their paths and runs the forms that create, authorize,
 * import, change and delete them. An action handler first asks mayManage(), then takes the
 * selected row's key if it needs one, runs its form or question and, except for group membership,
 * rebuilds the tree with fillTree(). The key in the user role of column 0 links a row to the key
 * storage; rows that are only steps of a path have none, and handlers that need a selection return
 * on an empty key. A listener on the engine keeps the buttons in step with the identity in use.
 */
#include "wgtCertificateManager.h"

#include "DeskLog.h"
#include "FormWidgets.h"
#include "IdentityAuthorization.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtCertificateCreateGroup.h"
#include "wgtTLAuthorizeUser.h"
#include "wgtTLBlockChainEditor.h"
#include "wgtTLImportQR.h"
#include "wgtTLManageGroupMembership.h"
#include "wgtTLManagePermissions.h"

#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Stands for the root inside fillTree() and is shown as "/". The path "/a/b" becomes this text
// plus "/a/b", which splits into three parts: the root, "a" and "b".
const QString RootPath = QStringLiteral("{VELMOR_ROOT_PATH}");

// The widest the path column grows, in average characters; longer paths elide in the middle
// and show whole as the tool tip.
constexpr int PathColumnCharacters = 28;

// The node's path, its own text last.
QStringList nodeTexts(const QTreeWidgetItem *item)
{
    // Climbs from the node to the top and prepends each text: for b below a below the root the
    // result is "/", "a", "b". A null item gives an empty list, which fillTree() relies on when no
    // row is current.
    QStringList texts;
    for (; item; item = item->parent())
        texts.prepend(item->text(0));
    return texts;
}

// Returns the first child with exactly this text, or appends a new one; a null parent means the
// top level of the tree. Identities with a common path prefix thus share the rows of that prefix.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, QTreeWidget *tree, const QString &text)
{
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *item = parent ? parent->child(i) : tree->topLevelItem(i);
        if (item->text(0) == text)
            return item;
    }
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, text);
    // "/" and the parts below it, as the path is written.
    const QStringList texts = nodeTexts(item);
    // mid(1) drops the root's own "/". For "/", "a", "b" the tip is "/a/b"; with the root kept in
    // the join it would be "///a/b".
    item->setToolTip(0, texts.size() == 1 ? text : QStringLiteral("/") + texts.mid(1).join(QLatin1Char('/')));
    return item;
}

// The node of the key, else the node reached by the texts (as far as they lead).
QTreeWidgetItem *findNode(QTreeWidget *tree, const QString &key, const QStringList &texts)
{
    // An empty key is not searched for: rows that are mere path steps have an empty key too, and
    // the first of them would match.
    if (!key.isEmpty())
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == key)
                return *it;
    // Follows the texts down from the top level and stops at the deepest row that still exists. If
    // the row for /a/b/c has gone but b remains, b is returned; if not even the first text
    // matches, the result is null.
    QTreeWidgetItem *node = nullptr;
    for (const QString &text : texts) {
        QTreeWidgetItem *next = nullptr;
        const int count = node ? node->childCount() : tree->topLevelItemCount();
        // Ends at the first match, so among sibling rows with the same text the first one is
        // taken.
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem *item = node ? node->child(i) : tree->topLevelItem(i);
            if (item->text(0) == text)
                next = item;
        }
        if (!next)
            break;
        node = next;
    }
    return node;
}
} // namespace

wgtCertificateManager::wgtCertificateManager(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtCertificateManager"));
    setWindowTitle(QStringLiteral("Manage Digital Identities"));
    auto *filters = new QGroupBox(QStringLiteral("Filters"), this);
    auto *filter = new QLineEdit(filters);
    filter->setObjectName(QStringLiteral("txtFilter"));
    auto *parentChild = new QCheckBox(QStringLiteral("Show parent/child relationships"), filters);
    parentChild->setObjectName(QStringLiteral("chkShowParentChild"));
    auto *system = new QCheckBox(QStringLiteral("Show system identities"), filters);
    system->setObjectName(QStringLiteral("chkShowSystemIdentities"));
    auto *filterLayout = new QGridLayout(filters);
    filterLayout->addWidget(new QLabel(QStringLiteral("Filter"), filters), 0, 0);
    filterLayout->addWidget(filter, 0, 1);
    filterLayout->addWidget(parentChild, 1, 0, 1, 2);
    filterLayout->addWidget(system, 2, 0, 1, 2);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setHeaderLabels({QStringLiteral("Path"), QStringLiteral("Description")});
    m_tree->setTextElideMode(Qt::ElideMiddle);

    // One row per button, in display order. The name becomes the object name and so decides which
    // on_<name>_clicked slot the button is linked to.
    struct Button {
        const char *name;
        const char *text;
        bool enabled;
    };
    // Buttons without an action stay disabled.
    const Button buttons[] = {
        {"btnCreateGroup", "Create group", true}, {"btnCloudSync", "Cloud sync", false},
        {"btnImportQR", "Import IR", true},       {"btnDeleteIdentity", "Delete identity", true},
        {"btnAuthUser", "Authorize user", true},  {"btnChangePermissions", "Change permissions", true},
        {"btnManageGroup", "Mange group", true},  {"btnEditBlockchain", "Edit blockchain", true},
        {"btnCreateCA", "Create CA", false},      {"btnClose", "Close", true},
    };
    auto *column = new QVBoxLayout;
    for (const Button &b : buttons) {
        auto *push = new QPushButton(QString::fromLatin1(b.text), this);
        push->setObjectName(QLatin1String(b.name));
        push->setAutoDefault(false);
        push->setEnabled(b.enabled);
        column->addWidget(push);
        // Only buttons that have an action and depend on the permission are collected.
        // updateButtons() sets the state of the whole list, so a button without an action would be
        // enabled there, and Close could be disabled.
        if (b.enabled && qstrcmp(b.name, "btnClose") != 0)
            m_actions.append(push);
        if (qstrcmp(b.name, "btnCloudSync") == 0 || qstrcmp(b.name, "btnClose") == 0)
            push->hide();
    }
    column->addStretch(1);
    auto *body = new QHBoxLayout;
    body->addWidget(m_tree, 1);
    body->addLayout(column);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(filters);
    layout->addLayout(body, 1);
    setMinimumWidth(600);

    // Needs the object names given above; a button created after this call would not be linked to
    // its slot.
    QMetaObject::connectSlotsByName(this);
    // The identity in use can change or go while the manager is open (deleted here, or its
    // rights edited): the buttons follow once the change is complete.
    m_identityListener = TLCloudEngine::engine().addIdentityListener(
        [this] { QTimer::singleShot(0, this, &wgtCertificateManager::updateButtons); });
    // Comes last because it uses m_tree and, through updateButtons(), the list m_actions.
    fillTree();
}

wgtCertificateManager::~wgtCertificateManager()
{
    // The listener captures this, so the engine must not call it once the widget has gone. An
    // update already queued is dropped by Qt, as the widget is the timer's context object.
    TLCloudEngine::engine().removeIdentityListener(m_identityListener);
}

// All actions hang on one permission, so they are switched together, and the tool tip tells why
// they are disabled. The handlers still ask mayManage() themselves, because the permission can
// change before the queued update runs.
void wgtCertificateManager::updateButtons()
{
    const bool may = TLCloudEngine::engine().hasPermission(PermissionNames::authorizeUsers);
    for (QPushButton *action : std::as_const(m_actions)) {
        action->setEnabled(may);
        action->setToolTip(may ? QString()
                               : QStringLiteral("The identity in use does not hold the permission \"%1\".")
                                     .arg(PermissionNames::authorizeUsers));
    }
}

// Rebuilds everything from the key storage: notes the selection, counts the uses of each path,
// creates the rows, restores the selection, then sizes the columns and the window. Handlers call
// it after a form has run, whether or not anything changed.
void wgtCertificateManager::fillTree()
{
    // The rebuilt tree keeps the row the user left selected, in view.
    const QString keptKey = selectedKey();
    // Both the key and the texts are read before clear(), which destroys the items. The texts
    // serve as a fallback when the key has gone, as after a deletion.
    const QStringList keptTexts = nodeTexts(m_tree->currentItem());
    m_tree->clear();
    const QList<TLIdentity> &identities = TLKeyStorage::keyStorage().identities();
    // Counted in a pass of its own, because the first of two identities with one path must already
    // get the longer description.
    QHash<QString, int> pathUses;
    for (const TLIdentity &identity : identities)
        ++pathUses[identity.velmorPath()];
    for (const TLIdentity &identity : identities) {
        QString path = identity.velmorPath();
        // An identity with such a path gets no row, so it cannot be selected here; the log is the
        // only trace of it.
        if (!path.startsWith(QLatin1Char('/'))) {
            DeskLog::line(QStringLiteral("INVALID: Velmor path does not start with '/'"));
            continue;
        }
        path = path == QLatin1String("/") ? RootPath : RootPath + path;
        // Removes one trailing slash, since splitting would otherwise give an empty last part and
        // a row without text: "/a/" ends at the row "a".
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // There is at least one part, so node is set after the loop. Only the first part is shown
        // as "/"; a deeper part that happens to have the root's text keeps it.
        const QStringList parts = path.split(QLatin1Char('/'));
        QTreeWidgetItem *node = nullptr;
        for (int i = 0; i < parts.size(); ++i)
            node = childNamed(node, m_tree, i == 0 && parts[i] == RootPath ? QStringLiteral("/") : parts[i]);
        // A second identity of the same path gets a row of its own beside the first.
        if (!node->data(0, Qt::UserRole).toString().isEmpty()) {
            // Created directly, because childNamed() would return the row already taken. With two
            // identities at "/a/b" the first fills row b and the second gets another b below the
            // same a.
            QTreeWidgetItem *parent = node->parent();
            const QString text = node->text(0);
            node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
            node->setText(0, text);
        }
        // Validity and trust are separate checks, so "VALID, PENDING" is a possible state.
        const bool trusted = identity.trusted();
        const QString state = QStringLiteral("%1, %2").arg(
            identity.verify() ? QStringLiteral("VALID") : QStringLiteral("NOT VALID"),
            trusted ? QStringLiteral("SIGNED") : QStringLiteral("PENDING"));
        // Gives, for example, "Pumps : Works : Staff(VALID, SIGNED)". The values go into one arg()
        // call, which fills all places at once, so a "%1" inside a name is not taken for a
        // placeholder.
        QString description = QStringLiteral("%1 : %2 : %3(%4)")
                                  .arg(identity.name(), identity.organisation(), identity.group(), state);
        // Identities that share a path are told apart by their trust and key.
        if (pathUses.value(identity.velmorPath()) > 1)
            description += QStringLiteral(" %1 (key %2)")
                               .arg(trusted ? QStringLiteral("TRUSTED") : QStringLiteral("NOT TRUSTED"),
                                    IdentityAuthorization::fingerprint(identity.publicKey()));
        node->setText(1, description);
        node->setToolTip(1, description);
        // Replaces the tip that childNamed() composed with the path exactly as the identity has
        // it.
        node->setToolTip(0, identity.velmorPath());
        // Marks the row as taken for the next identity of the same path, and is what selectedKey()
        // and findNode() read.
        node->setData(0, Qt::UserRole, identity.md5());
    }
    // The same identity if it is still there, else the nearest remaining row on its old path.
    if (QTreeWidgetItem *kept = findNode(m_tree, keptKey, keptTexts))
        m_tree->setCurrentItem(kept);
    // Falls back to the first top-level row; only an empty tree is left without a current row.
    if (!m_tree->currentItem() && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    // Expanded before the columns are measured, because rows inside collapsed branches do not
    // count towards a column's content width.
    m_tree->expandAll();
    updateButtons();
    m_tree->resizeColumnToContents(0);
    // Caps the path column: with an average character width of 7 pixels it gets at most 7 * 28 =
    // 196 pixels, and less if its content is narrower.
    m_tree->setColumnWidth(
        0, qMin(m_tree->columnWidth(0), m_tree->fontMetrics().averageCharWidth() * PathColumnCharacters));
    m_tree->resizeColumnToContents(1);
    if (m_tree->currentItem())
        m_tree->scrollToItem(m_tree->currentItem());
    // An open window widens for longer descriptions, within its screen.
    updateGeometry();
    if (isVisible()) {
        // expandedTo() takes the larger value in each direction, so a window the user has enlarged
        // does not shrink. sizeHint() uses the column widths set above, which is why this comes
        // after them.
        window()->resize(window()->size().expandedTo(window()->sizeHint()));
        FormWidgets::keepOnScreen(window());
    }
}

QSize wgtCertificateManager::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    // The width at which both columns fit without horizontal scrolling, including the frame and
    // the vertical scroll bar.
    const int columns = m_tree->columnWidth(0) + m_tree->columnWidth(1) + 2 * m_tree->frameWidth() +
                        m_tree->verticalScrollBar()->sizeHint().width();
    // Puts the column width in place of the tree's own hint. With a hint of 700, a tree hint of
    // 256 and columns of 500, the result is 700 - 256 + 500 = 944. Columns of 200 would give 644,
    // which is raised to 700; columns of 800 would give 1244, which is cut to 1100.
    hint.setWidth(qBound(hint.width(), hint.width() - m_tree->sizeHint().width() + columns, 1100));
    // The dialog around it adds its margins.
    return hint.boundedTo(FormWidgets::screenRoom(this) - QSize(24, 24));
}

// Handlers return at once on false; the message has been shown here already, so they need none of
// their own.
bool wgtCertificateManager::mayManage(QWidget *parent)
{
    if (TLCloudEngine::engine().hasPermission(PermissionNames::authorizeUsers))
        return true;
    UserPrompt::critical(parent, QStringLiteral("No Permission"),
                         QStringLiteral("The identity in use does not hold the permission \"%1\": identities "
                                        "cannot be managed.")
                             .arg(PermissionNames::authorizeUsers));
    return false;
}

// Empty in two cases: no current row, or a row that is only a step of a path. Callers treat both
// as nothing selected.
QString wgtCertificateManager::selectedKey() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

// Reached from the Authorize user button and from the import form's signal. The second way is
// queued, so the permission is checked here again at the time the call runs.
void wgtCertificateManager::authorizeIdentity(const QByteArray &identity)
{
    if (!mayManage(this))
        return;
    {
        auto *form = new wgtTLAuthorizeUser(identity);
        WidgetDialog::run(this, QStringLiteral("Authorize User"), form, 400, 450);
    }
    fillTree();
}

void wgtCertificateManager::on_btnCreateGroup_clicked()
{
    if (!mayManage(this))
        return;
    {
        auto *form = new wgtCertificateCreateGroup(nullptr, TLIdentity::Group);
        WidgetDialog::run(this, QStringLiteral("Create Group Identity"), form, 400, 450);
    }
    fillTree();
}

void wgtCertificateManager::on_btnDeleteIdentity_clicked()
{
    if (!mayManage(this))
        return;
    const QString key = selectedKey();
    if (key.isEmpty())
        return;
    // Held as a local value, so its name is at hand for both the question and the failure message.
    const TLIdentity identity = TLKeyStorage::keyStorage().findIdentityByMD5(key);
    // Decides only the title and the wording; deletion itself takes the same way in both cases.
    const bool inUse = key == TLCloudEngine::engine().identity().md5();
    const QString text =
        inUse ? QStringLiteral(
                    "The identity \"%1\" is the one in use. Deleting it leaves the program without an "
                    "identity: the permissions it grants end at once, and an identity must be chosen at "
                    "the next start. Really delete it? This cannot be undone.")
              : QStringLiteral("Really delete the identity \"%1\"? This cannot be undone.");
    // No is the default button, and any answer other than Yes, such as dismissing the box, leaves
    // the identity in place.
    if (UserPrompt::question(
            this, inUse ? QStringLiteral("Delete Identity In Use?") : QStringLiteral("Delete Identity?"),
            text.arg(identity.name()), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!TLKeyStorage::keyStorage().removeIdentity(key))
        UserPrompt::critical(
            this, QStringLiteral("Delete Failed"),
            QStringLiteral("The identity \"%1\" could not be deleted.").arg(identity.name()));
    // Runs after a failed deletion too. After a successful one the old key is no longer found, so
    // the selection moves to the nearest row left on the path.
    fillTree();
}

void wgtCertificateManager::on_btnAuthUser_clicked()
{
    if (!mayManage(this))
        return;
    const QString key = selectedKey();
    TLIdentity identity;
    // Stops silently when the row has no key, when the storage cannot deliver the identity or when
    // it comes back null, so the form never starts on an empty identity.
    if (key.isEmpty() || !TLKeyStorage::keyStorage().retrieveIdentity(key, identity) || identity.isNull())
        return;
    authorizeIdentity(identity.serialize());
}

void wgtCertificateManager::on_btnImportQR_clicked()
{
    if (!mayManage(this))
        return;
    {
        auto *form = new wgtTLImportQR;
        // Queued so that the import form's emit returns before the authorization form opens; a
        // direct connection would run that form inside the emit. The receiver is the manager, so a
        // queued call survives the end of the import form.
        connect(form, &wgtTLImportQR::authorize, this, &wgtCertificateManager::authorizeIdentity,
                Qt::QueuedConnection);
        WidgetDialog::run(this, QStringLiteral("Import QR Code"), form, 400, 450);
    }
    fillTree();
}

void wgtCertificateManager::on_btnChangePermissions_clicked()
{
    if (!mayManage(this))
        return;
    const QString key = selectedKey();
    if (key.isEmpty())
        return;
    {
        auto *form = new wgtTLManagePermissions(key);
        WidgetDialog::run(this, QStringLiteral("Manage Permissions"), form, 400, 450);
    }
    fillTree();
}

void wgtCertificateManager::on_btnManageGroup_clicked()
{
    if (!mayManage(this))
        return;
    const QString key = selectedKey();
    TLIdentity identity;
    if (key.isEmpty() || !TLKeyStorage::keyStorage().retrieveIdentity(key, identity))
        return;
    // The button is enabled for any row, so the type is checked here; a signing authority or a
    // user gets the message instead of the form.
    if (identity.type() != TLIdentity::Group) {
        UserPrompt::critical(this, QStringLiteral("Not A Group"),
                             QStringLiteral("You must select a group to modify group memberships!"));
        return;
    }
    auto *form = new wgtTLManageGroupMembership(key);
    WidgetDialog::run(this, QStringLiteral("Manage Group Memberships"), form, 400, 450);
}

void wgtCertificateManager::on_btnEditBlockchain_clicked()
{
    if (!mayManage(this))
        return;
    const QString key = selectedKey();
    if (key.isEmpty())
        return;
    {
        auto *form = new wgtTLBlockChainEditor(key);
        WidgetDialog::run(this, QStringLiteral("Block Chain Editor"), form, 640, 400);
    }
    fillTree();
}

// Only shows the result: the number is ignored and the tree is not rebuilt.
void wgtCertificateManager::syncCompleted(int)
{
    UserPrompt::information(this, QStringLiteral("Cloud Sync Completed!"),
                            QStringLiteral("Cloud sync was successful!"));
}

void wgtCertificateManager::syncError(int, const QString &text)
{
    UserPrompt::critical(this, QStringLiteral("Cloud Sync Failed!"),
                         QStringLiteral("Cloud sync failed with error: \"%1\"!").arg(text));
}

// Does not close a window itself; whoever holds the widget has to react to closed().
void wgtCertificateManager::on_btnClose_clicked()
{
    emit closed();
}
