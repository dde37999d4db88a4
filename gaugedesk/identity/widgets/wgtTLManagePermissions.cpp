/*
 * Edits the permissions of one identity in memory and turns the result into a block when the user
 * applies it. Add and Remove work on m_identity and refill the tree from it; on_btnApply_clicked()
 * then has IdentityAuthorization build m_change from the chosen authority and the edited
 * permissions. Without a cloud host, finish() stores the change at once; with one, the block is
 * uploaded first and finish() runs when handleReply() sees the upload confirmed. m_change has to
 * stay as built until that reply, so the apply button is disabled in the meantime.
 */
#include "wgtTLManagePermissions.h"

#include "CloudRequests.h"
#include "DeskLog.h"
#include "FormWidgets.h"
#include "IdentityAuthorization.h"
#include "ImpliedPermissions.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLCloudSync.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtTLPermissionSelect.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
using FormWidgets::button;
using FormWidgets::label;
using FormWidgets::valueLabel;
} // namespace

wgtTLManagePermissions::wgtTLManagePermissions(const QString &md5, QWidget *parent)
    : QWidget(parent), m_md5(md5)
{
    setObjectName(QStringLiteral("wgtTLManagePermissions"));
    m_identity = TLKeyStorage::keyStorage().findIdentityByMD5(md5);
    DeskLog::line(QStringLiteral("wgtTLManagePermissions md5 %1").arg(md5));
    m_network = new QNetworkAccessManager(this);
    connect(m_network, &QNetworkAccessManager::finished, this, &wgtTLManagePermissions::handleReply);

    auto *intro = label(this, "label_6",
                        QStringLiteral("Select a signing authority, add or remove permissions, and then "
                                       "click 'APPLY' to confirm the changes."));
    intro->setWordWrap(true);
    auto *authorityCaption = label(this, "lblAuthority", QStringLiteral("Signing authority"));
    m_authority = new QComboBox(this);
    m_authority->setObjectName(QStringLiteral("cmbAuthority"));
    FormWidgets::boundWidth(m_authority);
    // Each entry shows the authority's text and carries its MD5 as data, which
    // on_btnApply_clicked() reads back. With no authority the list is empty and the MD5 passed on
    // is an empty string.
    for (const TLIdentity &authority : IdentityAuthorization::authorities())
        m_authority->addItem(IdentityAuthorization::authorityText(authority), authority.md5());
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Name"), this), 0, 0);
    grid->addWidget(valueLabel(this, "lblName", m_identity.name()), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Computer name"), this), 0, 2);
    grid->addWidget(label(this, "lblComputerName", QStringLiteral("<todo>")), 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Organization"), this), 1, 0);
    grid->addWidget(valueLabel(this, "lblOrg", m_identity.organisation()), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Computer login name"), this), 1, 2);
    grid->addWidget(label(this, "lblLoginName", QStringLiteral("<todo>")), 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Group"), this), 2, 0);
    grid->addWidget(valueLabel(this, "lblGroup", m_identity.group()), 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    m_permissions = makePermissionTree(this);
    auto *add = button(this, "btnAddPermission", QStringLiteral("Add"));
    auto *remove = button(this, "btnRemovePermission", QStringLiteral("Remove"));
    m_apply = button(this, "btnApply", QStringLiteral("APPLY CHANGES"));
    auto *cancel = button(this, "btnCancel", QStringLiteral("Cancel"));

    auto *authorityRow = new QHBoxLayout;
    authorityRow->addWidget(authorityCaption);
    authorityRow->addWidget(m_authority, 1);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addStretch(1);
    m_waiting = label(this, "lblWaiting", QStringLiteral("Waiting for the cloud server…"));
    m_waiting->hide();
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_waiting);
    actions->addStretch(1);
    actions->addWidget(m_apply);
    actions->addWidget(cancel);
    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addWidget(intro);
    layout->addLayout(authorityRow);
    layout->addLayout(grid);
    layout->addWidget(label(this, "label_8", QStringLiteral("Permissions")));
    layout->addWidget(m_permissions, 1);
    layout->addLayout(listButtons);
    layout->addLayout(actions);
    setMinimumWidth(530);

    // The block chains are applied before the tree is filled, so that the list shows the
    // permissions with the changes those chains carry.
    m_identity.applyAllBlockChains();
    fillPermissionTree(m_permissions, m_identity.permissions());
    m_sync = new TLCloudSync(nullptr, this);
    connect(m_sync, &TLCloudSync::error, this, &wgtTLManagePermissions::handleError);
    connect(m_sync, &TLCloudSync::blockChain, this, &wgtTLManagePermissions::handleBlockChain);
    // Finds the slots by the object names of the children, so it has to come after all buttons
    // have been created.
    QMetaObject::connectSlotsByName(this);
}

void wgtTLManagePermissions::on_btnAddPermission_clicked()
{
    addChosenPermissions(this, m_identity);
    // Filled anew from m_identity instead of adding single rows, so the tree keeps no list of its
    // own that could drift from the identity.
    fillPermissionTree(m_permissions, m_identity.permissions());
}

void wgtTLManagePermissions::on_btnRemovePermission_clicked()
{
    // The tree supplies the selection and m_identity takes the removal, which becomes part of a
    // block only when the user applies it.
    removeSelectedPermissions(m_permissions, m_identity);
    fillPermissionTree(m_permissions, m_identity.permissions());
}

void wgtTLManagePermissions::on_btnApply_clicked()
{
    // The button is disabled while an upload awaits its reply. A call that reaches this slot
    // another way in that time would replace m_change, and the reply would then store a different
    // change from the one uploaded.
    if (!m_apply->isEnabled())
        return;
    // Passes the whole edited set of permissions, not the single additions and removals. A text in
    // m_change.error ends the attempt before anything is uploaded or handed to store().
    m_change = IdentityAuthorization::changeRights(m_authority->currentData().toString(), m_md5,
                                                   m_identity.permissions().children());
    if (!m_change.error.isEmpty()) {
        UserPrompt::critical(this, QStringLiteral("Failed"), m_change.error);
        return;
    }
    // Without a cloud host there is no confirmation to wait for, so the change is stored directly.
    if (TLCloudEngine::engine().cloudHost().isEmpty()) {
        finish();
        return;
    }
    QString error;
    // Base64 turns the binary block into plain ASCII, so fromLatin1() loses nothing. Three bytes
    // become four characters: a block of 300 bytes is sent as 400 characters.
    if (!CloudRequests::postAddBlock(
            m_network, m_md5, QString::fromLatin1(m_change.block.serialize(false).toBase64()), &error)) {
        UserPrompt::critical(this, QStringLiteral("Error"), error);
        return;
    }
    // Done only once the post has been accepted. handleReply() is what enables the button again,
    // so disabling it before a post that fails could leave it disabled for good.
    m_apply->setEnabled(false);
    m_waiting->show();
}

void wgtTLManagePermissions::handleReply(QNetworkReply *reply)
{
    const CloudRequests::Reply answer = CloudRequests::receive(reply, m_network);
    // After a redirect the exchange is still going on, so the button stays disabled and the
    // waiting text visible until a later reply.
    if (answer.kind == CloudRequests::Reply::Redirected)
        return;
    // Any other kind ends the wait. Resetting the button and the text before the kinds are told
    // apart means that each return below leaves the form ready for another attempt.
    m_apply->setEnabled(true);
    m_waiting->hide();
    if (answer.kind == CloudRequests::Reply::Failed) {
        UserPrompt::critical(nullptr, QStringLiteral("Error"), answer.error);
        return;
    }
    if (answer.kind == CloudRequests::Reply::Ended)
        return;
    if (answer.mode != QLatin1String(CloudRequests::AddBlock)) {
        UserPrompt::critical(nullptr, QStringLiteral("Unhandled Mode!"), QStringLiteral("Unhandled Mode!"));
        return;
    }
    // The block goes into the local store only after the server has confirmed it. On a refusal
    // finish() is not reached, and the body of the answer is shown as the reason.
    if (!CloudRequests::uploadSucceeded(answer)) {
        UserPrompt::critical(
            nullptr, QStringLiteral("Failed!"),
            QStringLiteral("Failed to store blockchain: error %1").arg(QString::fromUtf8(answer.body)));
        return;
    }
    finish();
}

// Runs directly from on_btnApply_clicked() or after a confirmed upload, and ends in one of three
// boxes: not stored, stored but with different permissions, or success. The scope object is a
// named local so that it lasts to the end of the method and covers both store() and differences().
// The form stays open in each case, as closed() is not emitted here.
void wgtTLManagePermissions::finish()
{
    // The change and the check after it share their counts.
    const TLTrust::CountScope count;
    const QString error = IdentityAuthorization::store(m_change, QString());
    if (!error.isEmpty()) {
        DeskLog::line(QStringLiteral("Permissions of %1 not stored here: %2").arg(m_md5, error));
        UserPrompt::critical(nullptr, QStringLiteral("Failed!"),
                             QStringLiteral("Failed to store blockchain: error %1").arg(error));
        return;
    }
    // Counted again as stored: a grant the change could not end says so instead of success.
    const QStringList differences =
        IdentityAuthorization::differences(m_md5, m_identity.permissions().children());
    if (!differences.isEmpty()) {
        DeskLog::line(QStringLiteral("Permissions of %1 differ from the change: %2")
                          .arg(m_md5, differences.join(QLatin1Char(' '))));
        UserPrompt::critical(
            nullptr, QStringLiteral("Permissions Not Changed As Asked"),
            QStringLiteral("The change for user %1 was stored, but the permissions differ from it:\n\n%2")
                .arg(m_identity.name(), differences.join(QLatin1Char('\n'))));
        return;
    }
    UserPrompt::information(
        nullptr, QStringLiteral("SUCCESS!"),
        QStringLiteral("Successfully changed permissions for user %1").arg(m_identity.name()));
}

// Nothing is rolled back: the edits sit in m_identity, and only on_btnApply_clicked() hands them
// on.
void wgtTLManagePermissions::on_btnCancel_clicked()
{
    emit closed();
}

// Errors of m_sync go to the log alone. The upload runs through m_network, so its waiting state is
// left untouched here.
void wgtTLManagePermissions::handleError(int, const QString &text)
{
    DeskLog::line(QStringLiteral("Error: %1").arg(text));
}
