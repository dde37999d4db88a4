/*
 * Builds the authorization form, fills it from a serialized request and turns its fields into one
 * call to IdentityAuthorization. The received bytes stay unchanged in m_serialized so that Reload
 * can start over, while m_identity is the working copy whose permission list Add and Remove edit
 * and the tree displays. Authorize collects fields and tree rows, submits them, and on success
 * adopts the resulting identity, so a later press builds on that one. The form does not close
 * itself: it emits closed() and leaves the rest to its host.
 */
#include "wgtTLAuthorizeUser.h"

#include "DeskPaths.h"
#include "FormWidgets.h"
#include "IdentityAuthorization.h"
#include "ImpliedPermissions.h"
#include "PermissionNames.h"
#include "TLKeyStorage.h"
#include "TLSendEmail.h"
#include "TLSendSMS.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "wgtTLPermissionSelect.h"

#include <QtCore/QSettings>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Names a widget and hands it back with its own type, so creation, naming and assignment fit in
// one expression. The names matter: connectSlotsByName finds the buttons by them.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

using FormWidgets::button;

// Returns void so that a slot can report and leave in one statement, as in "return fail(this,
// ...)".
void fail(QWidget *parent, const QString &text)
{
    UserPrompt::critical(parent, QStringLiteral("Failed"), text, QMessageBox::Ok);
}
} // namespace

// Creates the widgets first, then lays them out, then connects the slots, and only then fills the
// form, since filling touches nearly every widget.
wgtTLAuthorizeUser::wgtTLAuthorizeUser(const QByteArray &identity, QWidget *parent)
    : QWidget(parent), m_serialized(identity)
{
    setObjectName(QStringLiteral("wgtTLAuthorizeUser"));
    auto *intro = named(
        new QLabel(QStringLiteral("Select a signing authority, correct any mistakes in the identity "
                                  "fields, and then click 'Authorize user' to confirm the digital "
                                  "identity.\n\nAn authorization code will be generated for the user "
                                  "to retrieve the necessary authorization data from the cloud server."),
                   this),
        "label_6");
    intro->setWordWrap(true);
    m_authorityCaption = named(new QLabel(QStringLiteral("Signing authority"), this), "lblAuthority");
    m_authority = named(new QComboBox(this), "cmbAuthority");
    FormWidgets::boundWidth(m_authority);
    m_type = named(new QComboBox(this), "cmbIdentityType");
    // The order of these entries is a contract with on_btnAuthorize_clicked, which reads index 1
    // as the cloud server and anything else as a user.
    m_type->addItems({QStringLiteral("User"), QStringLiteral("Cloud server")});
    m_path = named(new QLineEdit(this), "txtVelmorPath");
    m_name = named(new QLineEdit(this), "txtName");
    m_org = named(new QLineEdit(this), "txtOrg");
    m_group = named(new QLineEdit(this), "txtGroup");
    m_email = named(new QLineEdit(this), "txtEmail");
    m_phone = named(new QLineEdit(this), "txtPhone");
    m_computer = named(new QLabel(QStringLiteral("<computer_name>"), this), "lblComputerName");
    m_login = named(new QLabel(QStringLiteral("<login_name>"), this), "lblLoginName");
    // Plain text shows the angle brackets as written, instead of leaving the label to guess
    // whether its content is markup.
    for (QLabel *placeholder : {m_computer, m_login})
        placeholder->setTextFormat(Qt::PlainText);
    m_sms = named(new QCheckBox(QStringLiteral("Phone number can receive text messages (SMS)"), this),
                  "chkCanSMS");
    m_notes = named(new QPlainTextEdit(this), "pteNotes");
    m_notes->setMaximumHeight(80);
    m_permissions = makePermissionTree(this);
    auto *add = button(this, "btnAddPermission", QStringLiteral("Add"));
    auto *remove = button(this, "btnRemovePermission", QStringLiteral("Remove"));
    m_held = named(new QLabel(this), "lblHeldPermissions");
    // Permission names are data, so they are displayed literally and never interpreted as markup.
    m_held->setTextFormat(Qt::PlainText);
    m_held->setWordWrap(true);
    m_replace = named(
        new QCheckBox(QStringLiteral("Replace the permissions it holds (otherwise they are kept and the "
                                     "new ones added)"),
                      this),
        "chkReplacePermissions");
    // Shown once the identity holds rights: the form keeps its room from the start.
    QSizePolicy keepRoom = m_replace->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_replace->setSizePolicy(keepRoom);
    m_notify = named(new QCheckBox(QStringLiteral("Notify user"), this), "chkNotifyUser");
    m_notify->setChecked(true);
    auto *authorize = button(this, "btnAuthorize", QStringLiteral("Authorize user"));
    auto *reload = button(this, "btnReload", QStringLiteral("Reload"));
    auto *cancel = button(this, "btnCancel", QStringLiteral("Cancel"));

    auto *form = new QFormLayout;
    form->addRow(m_authorityCaption, m_authority);
    form->addRow(QStringLiteral("Identity type"), m_type);
    form->addRow(QStringLiteral("Velmor path"), m_path);
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Organization"), m_org);
    form->addRow(QStringLiteral("Group"), m_group);
    form->addRow(QStringLiteral("Contact email"), m_email);
    form->addRow(QStringLiteral("Contact phone"), m_phone);
    form->addRow(QString(), m_sms);
    form->addRow(QStringLiteral("Computer name"), m_computer);
    form->addRow(QStringLiteral("Computer login name"), m_login);
    form->addRow(QStringLiteral("Notes"), m_notes);
    auto *permissionButtons = new QHBoxLayout;
    permissionButtons->addWidget(add);
    permissionButtons->addWidget(remove);
    permissionButtons->addStretch(1);
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_notify);
    actions->addStretch(1);
    actions->addWidget(authorize);
    actions->addWidget(reload);
    actions->addWidget(cancel);
    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_held);
    layout->addWidget(new QLabel(QStringLiteral("Permissions"), this));
    layout->addWidget(m_permissions, 1);
    layout->addLayout(permissionButtons);
    layout->addWidget(m_replace);
    layout->addLayout(actions);
    setMinimumWidth(520);

    // Connects slots such as on_btnReload_clicked to the child named btnReload. It has to run
    // after all the buttons exist and carry their names, as children added later would not be
    // connected.
    QMetaObject::connectSlotsByName(this);
    // The first fill takes the same path as the Reload button, so both leave the fields in the
    // same state.
    on_btnReload_clicked();
}

// Starts over from the bytes the form was opened with: corrections typed into the fields and
// permissions chosen since then are dropped. The list of authorities is read afresh too, so one
// added in the meantime appears.
void wgtTLAuthorizeUser::on_btnReload_clicked()
{
    m_authority->clear();
    // Each entry shows readable text but carries the authority's MD5 as its data;
    // on_btnAuthorize_clicked reads that MD5 back, never the text.
    for (const TLIdentity &authority : IdentityAuthorization::authorities())
        m_authority->addItem(IdentityAuthorization::authorityText(authority), authority.md5());
    if (m_authority->currentIndex() < 0 && m_authority->count() > 0)
        m_authority->setCurrentIndex(0);
    // Without an authority nothing can be signed, so the form asks to be closed and the fields
    // stay unfilled.
    if (m_authority->currentIndex() < 0) {
        emit closed();
        return;
    }
    // With a single authority there is nothing to choose, so the box is greyed out but still shows
    // who will sign.
    const bool choice = m_authority->count() > 1;
    m_authorityCaption->setEnabled(choice);
    m_authority->setEnabled(choice);

    TLIdentity identity = TLIdentity::deserialize(m_serialized);
    if (identity.isNull()) {
        UserPrompt::critical(this, QStringLiteral("Invalid Digital Identity"),
                             QStringLiteral("The imported digital identity data appears corrupted!"));
        emit closed();
    }
    m_path->setText(identity.velmorPath());
    m_name->setText(identity.name());
    m_org->setText(identity.organisation());
    m_group->setText(identity.group());
    m_notes->setPlainText(identity.notes());
    m_email->setText(identity.email());
    m_phone->setText(identity.phone());
    m_sms->setChecked(identity.sms());
    m_computer->setText(QStringLiteral("<todo>"));
    m_login->setText(QStringLiteral("<todo>"));
    // The whole identity is kept, not just the visible fields, because authorizing later needs its
    // public key, password MD5 and own MD5, which have no field on the form.
    m_identity = identity;
    // Rights come from the grants made here, never from what the request lists itself.
    m_identity.permissions() = TLPermission();
    m_permissions->clear();
    m_replace->setChecked(false);
    // Must follow the assignment of m_identity, whose MD5 is the key for the lookup.
    showHeldPermissions();
}

// Looks the rights up by the MD5 of m_identity, so it has to be called again whenever m_identity
// is replaced. Two rights A and B give "Holds now: A, B"; with none, the replace box is hidden, as
// there would be nothing to replace.
void wgtTLAuthorizeUser::showHeldPermissions()
{
    QStringList held;
    for (const TLPermission &right : IdentityAuthorization::heldRights(m_identity.md5()))
        held << right.name();
    m_held->setText(held.isEmpty() ? QStringLiteral("Holds no permissions yet.")
                                   : QStringLiteral("Holds now: %1").arg(held.join(QStringLiteral(", "))));
    m_replace->setVisible(!held.isEmpty());
}

void wgtTLAuthorizeUser::on_btnCancel_clicked()
{
    emit closed();
}

void wgtTLAuthorizeUser::on_btnAddPermission_clicked()
{
    // What the stored identity holds is not offered again, unless the new grant replaces it.
    QStringList held;
    // With the replace box ticked the list stays empty, so rights already held can be chosen
    // again; they would otherwise be lost with the old grants.
    if (!m_replace->isChecked()) {
        for (const TLPermission &right : IdentityAuthorization::heldRights(m_identity.md5())) {
            held << right.name();
            // A held right also covers the ones it implies, so these are listed as held as well.
            held += impliedPermissionNames(right.name());
        }
    }
    // The chosen rights are added to m_identity, not to the tree; the tree is redrawn from it only
    // when the call reports a change.
    if (addChosenPermissions(this, m_identity, held))
        fillPermissionTree(m_permissions, m_identity.permissions());
}

// Removes the selected rights from m_identity and rebuilds the tree from what is left, so that
// rows and list cannot drift apart. Without a selection nothing happens.
void wgtTLAuthorizeUser::on_btnRemovePermission_clicked()
{
    if (m_permissions->selectedItems().isEmpty())
        return;
    removeSelectedPermissions(m_permissions, m_identity);
    fillPermissionTree(m_permissions, m_identity.permissions());
}

// Checks the authority, the path and the empty permission list in turn, and each check can leave
// before anything is submitted. After that it collects the request, has it authorized, notifies
// the user and ends with one message box about the outcome.
void wgtTLAuthorizeUser::on_btnAuthorize_clicked()
{
    if (m_authority->currentIndex() < 0)
        return fail(this, QStringLiteral("No authority to sign with!"));
    IdentityAuthorization::Request request;
    request.authorityMD5 = m_authority->currentData().toString();
    if (request.authorityMD5.isEmpty())
        return fail(this, QStringLiteral("No selected authority to sign with!"));
    // The list was filled at the last reload, so the authority is looked up in the key storage
    // again: it may have been removed or become unusable since.
    if (!IdentityAuthorization::usableAuthority(
            TLKeyStorage::keyStorage().findIdentityByMD5(request.authorityMD5)))
        return fail(this, QStringLiteral("No valid authority to sign with!"));
    request.path = m_path->text();
    if (!request.path.startsWith(QLatin1Char('/')))
        return fail(this, QStringLiteral("Invalid Velmor path!"));
    request.type = m_type->currentIndex() == 1 ? TLIdentity::CloudServer : TLIdentity::User;
    // An identity without permissions is allowed, but only after an explicit Yes; any other answer
    // returns to the form with its contents intact.
    if (m_permissions->topLevelItemCount() == 0 &&
        UserPrompt::question(
            this, QStringLiteral("No Permissions?"),
            QStringLiteral("Are you sure you want to authenticate a user without granting them "
                           "any permissions?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    request.name = m_name->text();
    request.organisation = m_org->text();
    request.group = m_group->text();
    request.notes = m_notes->toPlainText();
    request.email = m_email->text();
    request.phone = m_phone->text();
    request.sms = m_sms->isChecked();
    // These come from the request and not from the form: the authorizer can correct the
    // descriptive fields but not the key or the password digest.
    request.passwordMD5 = m_identity.passwordMD5();
    request.publicKey = m_identity.publicKey();
    // Names the identity that the new one follows. After a successful run this is the identity
    // made by that run, since m_identity is replaced below.
    request.previousMD5 = m_identity.isNull() ? QString() : m_identity.md5();
    request.replaceGrants = m_replace->isChecked();
    for (int i = 0; i < m_permissions->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = m_permissions->topLevelItem(i);
        // The tree also lists rights that merely follow from others, recognised by their
        // description in column 1. Only the remaining rows are sent as grants, with column 0 as
        // the name and column 1 as the description.
        if (row->text(1) != PermissionNames::impliedDescription)
            request.grants.append(TLPermission(row->text(0), row->text(1)));
    }
    const IdentityAuthorization::Result result = IdentityAuthorization::authorize(request);
    // On an error m_identity keeps its old value and no message is sent, so the authorizer can
    // correct the form and press the button again.
    if (!result.error.isEmpty())
        return fail(this, result.error);
    // From here on the form works with the new identity, and the held rights are looked up under
    // its MD5.
    m_identity = result.identity;
    showHeldPermissions();

    const TLIdentity &made = result.identity;
    const QString notice = IdentityAuthorization::notice(made);
    if (m_notify->isChecked()) {
        // The address is taken from the resulting identity rather than from the text field;
        // without one the e-mail is skipped and the text message is still considered.
        if (!made.email().isEmpty()) {
            const QString sender = QSettings(DeskPaths::scadaIniPath(), QSettings::IniFormat)
                                       .value(QStringLiteral("supportEmail"))
                                       .toString();
            // The senders outlive the form: closing it must not cut a message short.
            auto *mail = new TLSendEmail;
            // The sender has no parent, so it must delete itself, on success and on error alike.
            // Both connections are made before sending, so that an early result is not missed.
            connect(mail, &TLSendEmail::completed, mail, &QObject::deleteLater);
            connect(mail, &TLSendEmail::error, mail, &QObject::deleteLater);
            mail->sendEmail(sender, made.email(), QStringLiteral("Digital Identity Authenticated"),
                            notice.toUtf8(), QByteArray(), QString());
        }
        // A number alone is not enough: the identity must also be marked as able to receive text
        // messages.
        if (!made.phone().isEmpty() && made.sms()) {
            auto *sms = new TLSendSMS;
            connect(sms, &TLSendSMS::completed, sms, &QObject::deleteLater);
            connect(sms, &TLSendSMS::error, sms, &QObject::deleteLater);
            sms->sendSMS(made.phone(), notice);
        }
    }
    // Exactly one box is shown. Differing permissions come first and take any warning along in the
    // same text; a warning on its own comes next; plain success is reported only when both are
    // empty. In all three cases the identity has already been made.
    if (!result.differences.isEmpty()) {
        QString text =
            QStringLiteral("User %1 has been authenticated, but the permissions differ from the grant:\n\n%2")
                .arg(made.name(), result.differences.join(QLatin1Char('\n')));
        if (!result.warning.isEmpty())
            text += QStringLiteral("\n\n") + result.warning;
        UserPrompt::warning(this, QStringLiteral("Permissions Not Granted As Asked"), text);
        return;
    }
    if (!result.warning.isEmpty()) {
        UserPrompt::warning(
            this, QStringLiteral("Previous Identity Not Removed"),
            QStringLiteral("User %1 has been authenticated.\n\n%2").arg(made.name(), result.warning));
        return;
    }
    UserPrompt::information(this, QStringLiteral("SUCCESS!"),
                            QStringLiteral("User %1 has been authenticated.").arg(made.name()));
}
