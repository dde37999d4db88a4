/*
 * Builds the form for a new group identity and carries it through a two-step upload. Create group
 * prepares the signed request, posts the new public key and disables its button; handleReply()
 * posts the grant block once the key is accepted, and calls finish() once the block is accepted.
 * Only then does the form store the key pair and the group on this computer. Between the steps the
 * state lives in m_prepared, m_groupKey and m_blockText, which belong to one attempt and must not
 * be mixed with another. The permission buttons edit m_group, whose rights become the request's
 * grants.
 */
#include "wgtCertificateCreateGroup.h"

#include "CloudRequests.h"
#include "DeskLog.h"
#include "FormWidgets.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"
#include "TLSignPair.h"
#include "UserPrompt.h"
#include "wgtTLPermissionSelect.h"

#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The sign-pair type of a group's own key.
const char GroupKeyType[] = "<GROUP>";

QLabel *caption(QWidget *parent, const char *name, const QString &text, QWidget *buddy)
{
    QLabel *label = FormWidgets::label(parent, name, text);
    label->setBuddy(buddy);
    return label;
}

// The parent owns the new widget; the grid only places it. One template serves the combo box, the
// line edits and the notes field.
template <typename Edit> Edit *edit(QWidget *parent, const char *name)
{
    auto *e = new Edit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}
} // namespace

wgtCertificateCreateGroup::wgtCertificateCreateGroup(QWidget *parent, int identityType)
    : QWidget(parent), m_type(identityType)
{
    setObjectName(QStringLiteral("wgtCertificateCreateGroup"));
    setWindowTitle(QStringLiteral("Form"));
    m_network = new QNetworkAccessManager(this);
    // Connected to the manager rather than to a single reply, so both uploads end in
    // handleReply(), which tells them apart by the answer's mode.
    connect(m_network, &QNetworkAccessManager::finished, this, &wgtCertificateCreateGroup::handleReply);

    auto *intro = FormWidgets::label(
        this, "label",
        QStringLiteral(
            "Select a parent group for your new group and choose any permissions that the group's members "
            "should inherit.\n\nPlease select these group permissions carefully... there is no way to "
            "revoke these permissions in the group's members.  If you need some group members to be excluded "
            "from certain permissions, then do not enter those permissions here."));
    intro->setWordWrap(true);
    m_parentGroup = edit<QComboBox>(this, "cmbParentGroup");
    m_path = edit<QLineEdit>(this, "txtVelmorPath");
    m_name = edit<QLineEdit>(this, "txtName");
    m_organisation = edit<QLineEdit>(this, "txtOrg");
    m_notes = edit<QPlainTextEdit>(this, "pteNotes");
    // Tab moves on to the next field instead of being typed into the notes.
    m_notes->setTabChangesFocus(true);
    // Room for four lines of text plus 12 pixels: with a line spacing of 16 that is 16 * 4 + 12 =
    // 76 pixels.
    m_notes->setMaximumHeight(m_notes->fontMetrics().lineSpacing() * 4 + 12);
    auto *fields = new QGridLayout;
    fields->addWidget(caption(this, "lblParentGroup", QStringLiteral("Parent group"), m_parentGroup), 0, 0);
    fields->addWidget(m_parentGroup, 0, 1);
    fields->addWidget(caption(this, "lblVelmorPath", QStringLiteral("Velmor path"), m_path), 1, 0);
    fields->addWidget(m_path, 1, 1);
    fields->addWidget(caption(this, "lblName", QStringLiteral("Group name"), m_name), 2, 0);
    fields->addWidget(m_name, 2, 1);
    fields->addWidget(caption(this, "lblOrg", QStringLiteral("Organization"), m_organisation), 3, 0);
    fields->addWidget(m_organisation, 3, 1);
    fields->addWidget(caption(this, "lblNotes", QStringLiteral("Notes"), m_notes), 4, 0, Qt::AlignTop);
    fields->addWidget(m_notes, 4, 1);
    fields->setColumnStretch(1, 1);

    m_permissions = makePermissionTree(this);
    auto *listButtons = new QVBoxLayout;
    listButtons->addWidget(FormWidgets::button(this, "btnAddPermission", QStringLiteral("Add")));
    listButtons->addWidget(FormWidgets::button(this, "btnRemovePermission", QStringLiteral("Remove")));
    listButtons->addStretch(1);
    auto *list = new QHBoxLayout;
    list->addWidget(m_permissions, 1);
    list->addLayout(listButtons);
    m_create = FormWidgets::button(this, "btnCreateGroup", QStringLiteral("Create group"));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_create);
    actions->addWidget(FormWidgets::button(this, "btnCancel", QStringLiteral("Cancel")));

    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addWidget(intro);
    layout->addLayout(fields);
    layout->addWidget(FormWidgets::label(this, "lblPermissions", QStringLiteral("Permissions")));
    layout->addLayout(list, 1);
    layout->addLayout(actions);

    int parents = 0;
    // Groups and signing authorities can be parents. The item shows the name but carries the MD5,
    // which on_btnCreateGroup_clicked() reads back through currentData(), so equal names stay
    // distinct.
    for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities()) {
        if (identity.type() == TLIdentity::Group || identity.type() == TLIdentity::SigningAuthority) {
            m_parentGroup->addItem(identity.name(), identity.md5());
            ++parents;
        }
    }
    // Has to run after the named buttons exist, because it looks them up to link the
    // on_..._clicked slots.
    QMetaObject::connectSlotsByName(this);

    const TLIdentity authority =
        TLKeyStorage::keyStorage().findSigningAuthority(QString(), PermissionNames::authorizeUsers);
    // Both are needed: an authority that holds the right to sign, and at least one entry in the
    // parent list.
    if (authority.isNull() || parents == 0) {
        UserPrompt::critical(
            this, QStringLiteral("No Authority"),
            QStringLiteral("There are no identities on this computer that can authorize a group creation."));
        // Deferred to the event loop because closed() emitted inside the constructor would reach
        // nobody: the caller cannot have connected to the new form yet.
        QTimer::singleShot(0, this, &wgtCertificateCreateGroup::on_btnCancel_clicked);
    }
}

void wgtCertificateCreateGroup::on_btnCancel_clicked()
{
    emit closed();
}

void wgtCertificateCreateGroup::on_btnAddPermission_clicked()
{
    // m_group is the master copy of the rights and the tree only a view of it, so the tree is
    // refilled from m_group after a change.
    if (addChosenPermissions(this, m_group))
        fillPermissionTree(m_permissions, m_group.permissions());
}

void wgtCertificateCreateGroup::on_btnRemovePermission_clicked()
{
    if (m_permissions->selectedItems().isEmpty())
        return;
    removeSelectedPermissions(m_permissions, m_group);
    fillPermissionTree(m_permissions, m_group.permissions());
}

// For failures after the upload has begun, when the button is disabled. Errors found before
// sending are shown directly, since the button is still enabled then.
void wgtCertificateCreateGroup::failed(const QString &title, const QString &text)
{
    UserPrompt::critical(nullptr, title, text);
    m_create->setEnabled(true);
}

void wgtCertificateCreateGroup::on_btnCreateGroup_clicked()
{
    // The slot is public and can be called without the button. A second run during an upload would
    // replace m_prepared and m_groupKey, and the first run's reply would then be completed with
    // the wrong key and block.
    if (!m_create->isEnabled())
        return;
    // Looked up again instead of being kept from the constructor, so changes to the key storage
    // while the form was open count.
    const TLIdentity authority =
        TLKeyStorage::keyStorage().findSigningAuthority(QString(), PermissionNames::authorizeUsers);
    IdentityAuthorization::Request request;
    request.authorityMD5 = authority.md5();
    request.type = m_type;
    request.path = m_path->text();
    request.name = m_name->text();
    request.organisation = m_organisation->text();
    request.group = m_parentGroup->currentData().toString();
    request.notes = m_notes->toPlainText();
    // Takes the direct children of the permission root and leaves out those whose description
    // marks them as implied. With rights A and B, where B is implied, only A is granted
    // explicitly.
    for (const TLPermission &right : m_group.permissions().children())
        if (right.description() != PermissionNames::impliedDescription)
            request.grants.append(right);

    // Each attempt makes a new key pair. It stays in a local variable until the first request is
    // under way, so an attempt that fails earlier leaves the members as they were.
    TLKey_Private key = TLKey_Private::generate();
    if (key.isNull()) {
        UserPrompt::critical(this, QStringLiteral("Failed"),
                             QStringLiteral("Could not make the group's key pair!"));
        return;
    }
    request.publicKey = key.publicKey();
    IdentityAuthorization::Result prepared = IdentityAuthorization::prepare(request);
    if (!prepared.error.isEmpty()) {
        UserPrompt::critical(this, QStringLiteral("Failed"), prepared.error);
        return;
    }
    QString error;
    // A null result means that no request was started and no reply will come; the button must stay
    // enabled in that case.
    QNetworkReply *sent =
        CloudRequests::postAddPubKey(m_network, prepared.identity.md5(), key.publicKey(), &error);
    if (!sent) {
        UserPrompt::critical(nullptr, QStringLiteral("Error"), error);
        return;
    }
    // Replies arrive through the event loop, so handleReply() cannot run before these members are
    // set. The private key is moved, which leaves the local variable unusable from here on.
    m_prepared = prepared;
    m_groupKey = std::move(key);
    m_blockText = QString::fromLatin1(prepared.block.serialize(false).toBase64());
    m_create->setEnabled(false);
}

void wgtCertificateCreateGroup::handleReply(QNetworkReply *reply)
{
    const CloudRequests::Reply answer = CloudRequests::receive(reply, m_network);
    // Redirected leaves the button disabled, so no second attempt can start meanwhile. Ended
    // enables it again without a message.
    switch (answer.kind) {
    case CloudRequests::Reply::Failed:
        failed(QStringLiteral("Error"), answer.error);
        return;
    case CloudRequests::Reply::Redirected:
        return;
    case CloudRequests::Reply::Ended:
        m_create->setEnabled(true);
        return;
    case CloudRequests::Reply::Answered:
        break;
    }
    if (answer.mode == QLatin1String(CloudRequests::AddPubKey)) {
        // An answer that arrived is not yet a success: its content must confirm the upload before
        // the next step.
        if (!CloudRequests::uploadSucceeded(answer)) {
            failed(QStringLiteral("Failed"), QStringLiteral("Failed to upload the group's public key!"));
            return;
        }
        QString error;
        // When the second request starts, the button stays disabled until that reply is handled.
        if (!CloudRequests::postAddBlock(m_network, m_prepared.identity.md5(), m_blockText, &error))
            failed(QStringLiteral("Error"), error);
    } else if (answer.mode == QLatin1String(CloudRequests::AddBlock)) {
        // The server has already accepted the public key here. A new attempt does not resume at
        // this step but starts over with another key pair.
        if (!CloudRequests::uploadSucceeded(answer)) {
            failed(
                QStringLiteral("Failed!"),
                QStringLiteral("Failed to store blockchain: error %1").arg(QString::fromUtf8(answer.body)));
            return;
        }
        finish();
    } else {
        failed(QStringLiteral("Unhandled Mode!"), QStringLiteral("Unhandled Mode!"));
    }
}

// The server holds the group's key and block: the group, its key pair and its chain are stored here.
void wgtCertificateCreateGroup::finish()
{
    const TLIdentity &group = m_prepared.identity;
    const TLSignPair pair(QLatin1String(GroupKeyType), TLCloudEngine::findComputerName(),
                          TLCloudEngine::findLoggedInUser(), m_groupKey.publicKey());
    QString error;
    // The key pair goes first, and the group is stored only if that worked, so this step never
    // records a group whose private key could not be kept.
    if (!TLKeyStorage::keyStorage().storeSignPair(pair, m_groupKey))
        error = QStringLiteral("Could not store the group's key pair!");
    else
        error = IdentityAuthorization::store(m_prepared, QString());
    if (!error.isEmpty()) {
        // Logged as well as shown, because the server and this computer now differ; the MD5
        // identifies the group concerned.
        DeskLog::line(QStringLiteral("Group %1 is on the cloud server but not stored here: %2")
                          .arg(group.md5(), error));
        failed(QStringLiteral("Failed"), error);
        return;
    }
    UserPrompt::information(
        nullptr, QStringLiteral("SUCCESS!"),
        QStringLiteral("The group %1 has been created and authenticated.").arg(group.name()));
    // Kept last: a receiver of closed() may dispose of the form, and group refers to one of its
    // members.
    emit closed();
}
