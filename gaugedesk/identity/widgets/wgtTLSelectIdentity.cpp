// Identity selection.
#include "wgtTLSelectIdentity.h"

#include "DeskLog.h"
#include "FormWidgets.h"
#include "IdentityRequestPicture.h"
#include "Jab.h"
#include "NewUserIdentity.h"
#include "PermissionNames.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgEditLocalUser.h"
#include "wgtIdentityRequestView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace
{
// The text quotes the caption of the 'Generate IR' button, so the two have to be changed together.
const char Instructions[] =
    "<html><head/><body><p><span style=\" font-weight:600; font-style:italic;\">Important! Please read "
    "carefully!</span></p><p>This system uses a digital identity for users to authenticate with field "
    "devices. "
    "This identity must be authorized by your organization.</p><p>Please select a digital identity from the "
    "list "
    "below, start the process to create a new one, or import one from an image or text.</p><p>If you have "
    "already "
    "created an identity but it's not authorized by your organization, highlight that identity from the list "
    "and "
    "click the 'Generate IR' link to generate a new identity request (IR) to send to your organization's "
    "contact "
    "for authorizations.</p></body></html>";
} // namespace

// Builds the widgets, lays them out, connects the slots and fills the list last, as fillList()
// needs m_list in place.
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
    // Every identity may show its request: the instructions send new users here.
    m_testImage = new QPushButton(QStringLiteral("Generate\nIR"), this);
    m_testImage->setObjectName(QStringLiteral("btnTestImage"));
    m_testImage->setMinimumHeight(50);
    m_create = new QPushButton(QStringLiteral("Create new user identity"), this);
    m_create->setObjectName(QStringLiteral("btnCreate"));
    m_create->setMinimumHeight(50);
    // Importing identities is not offered here: the button shows that it exists, to those
    // with advanced functions, and stays disabled.
    m_import = new QPushButton(QStringLiteral("Import user identity"), this);
    m_import->setObjectName(QStringLiteral("btnImport"));
    m_import->setMinimumHeight(50);
    m_import->setEnabled(false);
    // The right is asked for once, while the form is built: selecting another identity in this
    // form neither shows nor hides the button.
    m_import->setVisible(TLCloudEngine::engine().hasPermission(PermissionNames::advancedFunctions));

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_select);
    buttons->addWidget(m_testImage);
    buttons->addStretch();
    auto *row = new QHBoxLayout;
    row->addWidget(m_list);
    row->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_instructions);
    layout->addLayout(row);
    layout->addWidget(m_create);
    layout->addWidget(m_import);

    // Ties btnSelect, btnCreate, btnTestImage and treeWidget to their on_..._ slots by object
    // name. It has to run after the widgets are made, and a renamed object or slot loses its
    // connection without a compile error.
    QMetaObject::connectSlotsByName(this);
    fillList();
}

void wgtTLSelectIdentity::setStayOpen()
{
    m_stayOpen = true;
}

// Lists only identities that StartupIdentity::isUsable() accepts. A row holds the identity's MD5
// as its key, not the identity, so the slots look it up again in the key storage.
void wgtTLSelectIdentity::fillList()
{
    m_list->clear();
    for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities()) {
        if (!StartupIdentity::isUsable(identity))
            continue;
        auto *item = new QTreeWidgetItem(m_list);
        // Gives for example "Operator : Plant : Shift A(PENDING)". All four texts go into one
        // arg() call, so a "%1" inside a name is not taken for a placeholder.
        item->setText(0, QStringLiteral("%1 : %2 : %3(%4)")
                             .arg(identity.name(), identity.organisation(), identity.group(),
                                  identity.trusted() ? QStringLiteral("READY") : QStringLiteral("PENDING")));
        item->setData(0, Qt::UserRole, identity.md5());
    }
    // The identity in use gets the first claim on the current entry; the top row is only the
    // fallback when no row matched, so that Select has something to act on. An empty list leaves
    // no current entry.
    markIdentityInUse();
    if (!m_list->currentItem() && m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
}

// Goes over all rows and also takes the bold face away, because after a selection it runs on the
// same rows without a refill.
void wgtTLSelectIdentity::markIdentityInUse()
{
    const TLIdentity &current = TLCloudEngine::engine().identity();
    // With no identity in use the key stays empty, and the test below then matches no row, not
    // even one whose own key is empty.
    const QString inUse = current.isNull() ? QString() : current.md5();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        const bool used = !inUse.isEmpty() && item->data(0, Qt::UserRole).toString() == inUse;
        QFont font = item->font(0);
        font.setBold(used);
        item->setFont(0, font);
        if (used)
            m_list->setCurrentItem(item);
    }
}

// Puts the current row's identity to work. Each early return leaves the form open and the identity
// in use unchanged.
void wgtTLSelectIdentity::on_btnSelect_clicked()
{
    const QTreeWidgetItem *item = m_list->currentItem();
    const QString key = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (key.isEmpty())
        return;
    // Looked up and tested afresh, since the storage may have changed after the list was filled.
    const TLIdentity identity = TLKeyStorage::keyStorage().findIdentityByMD5(key);
    if (!StartupIdentity::isUsable(identity))
        return;
    // The order matters: expandCurrentIdentity() takes no argument and works on the identity the
    // engine holds, so the new one must be set first.
    TLCloudEngine::engine().setIdentity(identity);
    StartupIdentity::expandCurrentIdentity();
    markIdentityInUse();
    if (!m_stayOpen)
        emit closed();
}

void wgtTLSelectIdentity::on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    // on_btnSelect_clicked() reads the current item, not the selection, so the clicked row has to
    // become current before the call.
    if (item) {
        item->setSelected(true);
        m_list->setCurrentItem(item);
    }
    on_btnSelect_clicked();
}

// Asks for the user's details, makes an identity from them and puts it to work. Until the identity
// exists, each failure returns with the engine and the list as they were.
void wgtTLSelectIdentity::on_btnCreate_clicked()
{
    QPointer<dlgEditLocalUser> asked =
        new dlgEditLocalUser(TLCloudEngine::findLoggedInUser(), QString(), QString(), QString(), QString(),
                             QString(), QString(), false, this);
    // The dialog is a child of this form and is destroyed with it if that happens while exec()
    // runs. The pointer is therefore tested after exec(), and a lost dialog counts as cancelled,
    // so nothing below touches the form.
    const bool accepted = asked->exec() == QDialog::Accepted && asked;
    // The answers are read and the dialog goes before anything else can open.
    std::unique_ptr<dlgEditLocalUser> held(asked.data());
    if (!accepted)
        return;
    const dlgEditLocalUser &details = *held;
    QByteArray random;
    // Both the result and the length are tested, so that the path is never built from fewer than
    // the eight bytes asked for.
    if (!TLCloudEngine::getRandomBytes(8, random) || random.size() != 8) {
        UserPrompt::critical(this, QStringLiteral("Identity Not Created"),
                             QStringLiteral("The random source gave no bytes: no identity was made."));
        return;
    }
    NewUserIdentity::Fields fields;
    fields.name = details.fullName();
    fields.company = details.company();
    fields.group = details.group();
    fields.notes = details.notes();
    fields.email = details.email();
    fields.phone = details.phone();
    fields.sms = details.sms();
    fields.path = NewUserIdentity::pathFor(random);
    QString error;
    bool stored = false;
    // There are three outcomes: a null identity is a failure explained by error; an identity with
    // stored false can be used but was not saved; with stored true it was saved as well.
    const TLIdentity identity = NewUserIdentity::createRequest(fields, &error, &stored);
    if (identity.isNull()) {
        DeskLog::line(QStringLiteral("New identity not made: %1").arg(error));
        UserPrompt::critical(this, QStringLiteral("Identity Not Created"),
                             QStringLiteral("The identity could not be made: %1.").arg(error));
        return;
    }
    // Not a reason to stop: after the warning the identity is put to work like a stored one.
    if (!stored)
        UserPrompt::warning(
            this, QStringLiteral("Identity Not Stored"),
            QStringLiteral("No signing key is available: this identity lasts only until the program ends."));
    // Set before the refill, because fillList() marks the identity that the engine holds at that
    // moment.
    TLCloudEngine::engine().setIdentity(identity);
    fillList();
    if (!m_stayOpen)
        emit closed();
}

// Draws the request of the current row as an image code and shows it in a dialog. The identity in
// use is not changed.
void wgtTLSelectIdentity::on_btnTestImage_clicked()
{
    const QTreeWidgetItem *item = m_list->currentItem();
    const QString key = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (key.isEmpty())
        return;
    const TLIdentity identity = TLKeyStorage::keyStorage().findIdentityByMD5(key);
    // Only a missing identity is refused. Whether it is trusted is not asked, as a PENDING one is
    // just what needs a request.
    if (identity.isNull())
        return;
    const QByteArray data = identity.serializeHelperInternal(true);
    const QImage code = createJab(data, 8, 1, 1, 1, 1);
    // A null image is reported to the user as a request too large for one code.
    if (code.isNull()) {
        UserPrompt::critical(this, QStringLiteral("Image Code Failed"),
                             QStringLiteral("The identity request does not fit one image code."));
        return;
    }
    DeskLog::line(QStringLiteral("Generated image code for %1 bytes of data, image size %2x%3")
                      .arg(data.size())
                      .arg(code.width())
                      .arg(code.height()));
    const QImage picture = IdentityRequestPicture::paint(identity, code, font());
    // The picture's size plus room for Save and Close, within the screen.
    auto *view = new wgtIdentityRequestView(picture, QStringLiteral("identity-request.png"));
    // boundedTo() limits width and height separately. A picture of 900x800 with 1280x1000 of room
    // gives 930x830, and the dialog is then asked for 930x450, as the height is capped once more.
    const QSize size = (picture.size() + QSize(30, 30)).boundedTo(FormWidgets::screenRoom(this));
    WidgetDialog::run(this, QStringLiteral("Identity Request"), view, size.width(), qMin(size.height(), 450));
}
