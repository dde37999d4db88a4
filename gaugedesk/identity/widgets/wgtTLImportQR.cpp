/*
 * Takes an identity request in from three sources, a code sent to the cloud server, a picture file
 * or the clipboard, and brings each of them to preview(), which fills the labels and decides what
 * may be done with the request. A request new to the key store goes into m_identity, one that is
 * stored but still pending goes into m_pendingStored, and the two import buttons act on these
 * members. The cloud path is asynchronous: its answer arrives in activatedIdentity() or error().
 * When the user asks for import and authorization together, closed() is emitted first and
 * authorize() follows with the serialized request.
 */
#include "wgtTLImportQR.h"

#include "DeskLog.h"
#include "FormWidgets.h"
#include "RequestImport.h"
#include "TLCloudEngine.h"
#include "TLCloudSync.h"
#include "TLKeyStorage.h"
#include "UserPrompt.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageReader>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

// Rewrites the input in place to what normalCode() makes of it and then accepts it, so typing or
// pasting is corrected rather than refused. An empty text is acceptable too, which is why
// on_btnBrowse_clicked() tests for it.
QValidator::State AuthCodeValidator::validate(QString &input, int &) const
{
    input = RequestImport::normalCode(input);
    return Acceptable;
}

namespace
{
using FormWidgets::button;
using FormWidgets::label;
using FormWidgets::valueLabel;

// Pictures larger than this are refused before decoding.
constexpr qint64 MaxPicturePixels = 64LL * 1024 * 1024;
} // namespace

wgtTLImportQR::wgtTLImportQR(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtTLImportQR"));
    auto *intro = label(this, "label",
                        QStringLiteral("Select an identity request (IR) code and press 'Fetch' to "
                                       "download the request from the cloud server."));
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignCenter);
    auto *codeCaption = label(this, "label_3", QStringLiteral("IR code"));
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("txtFilename"));
    m_code->setDragEnabled(true);
    // A line edit does not take ownership of its validator, so the field is also made its parent
    // and deletes it.
    m_code->setValidator(new AuthCodeValidator(m_code));
    codeCaption->setBuddy(m_code);
    // The object names differ from the captions: btnBrowse fetches by code, while pushButton opens
    // a picture file. Their slots are found by these names.
    auto *fetch = button(this, "btnBrowse", QStringLiteral("Fetch"));
    auto *browse = button(this, "pushButton", QStringLiteral("Browse for image"));
    m_qr = label(this, "lblQR", QStringLiteral("IR CODE"));
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setMinimumSize(200, 150);
    // Stays hidden until clipboardChanged() has a picture to show; fetching by code or reading a
    // file does not bring it up.
    m_qr->hide();
    m_name = valueLabel(this, "lblName", QStringLiteral("Name:"));
    m_org = valueLabel(this, "lblOrg", QStringLiteral("Org:"));
    m_group = valueLabel(this, "lblGroup", QStringLiteral("Group:"));
    m_computer = valueLabel(this, "lblComputer", QStringLiteral("Computer:"));
    m_login = valueLabel(this, "lblLogin", QStringLiteral("Login:"));
    m_notes = valueLabel(this, "lblNotes", QStringLiteral("Notes:"));
    m_extra = label(this, "lblExtra", QString(), Qt::RichText); // fixed texts of this form only
    m_import = button(this, "btnImport", QStringLiteral("Import only"));
    m_importAndAuthorize = button(this, "btnImportAndAuthorize", QStringLiteral("Import and authorize user"));
    m_importAndAuthorize->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #2e8b3a; color: white; "
                       "padding: 6px 14px; }"));

    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(codeCaption);
    codeRow->addWidget(m_code, 1);
    codeRow->addWidget(fetch);
    codeRow->addWidget(browse);
    auto *fields = new QGridLayout;
    int row = 0;
    for (IdentityValueLabel *field : {m_name, m_org, m_group, m_computer, m_login, m_notes})
        fields->addWidget(field, row++, 0);
    fields->addWidget(m_extra, row++, 0);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_import);
    buttons->addWidget(m_importAndAuthorize);
    buttons->addWidget(button(this, "btnCancel", QStringLiteral("Cancel")));
    auto *layout = new QVBoxLayout(FormWidgets::scrolledContent(this));
    layout->addWidget(intro);
    layout->addLayout(codeRow);
    layout->addWidget(m_qr, 1);
    layout->addLayout(fields);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    // Connects the on_..._clicked() slots by object name, so it has to run after the children
    // exist and are named. A renamed child would leave its slot unconnected.
    QMetaObject::connectSlotsByName(this);
    // The form follows the clipboard while it is open.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &wgtTLImportQR::clipboardChanged);
}

void wgtTLImportQR::on_btnCancel_clicked()
{
    emit closed();
}

// Drops both held identities together with the texts, so that neither import button can act on a
// request that is no longer displayed.
void wgtTLImportQR::clearPreview()
{
    for (IdentityValueLabel *field : {m_name, m_org, m_group, m_computer, m_login, m_notes})
        field->setText(QString());
    m_extra->clear();
    m_identity = TLIdentity();
    m_pendingStored = TLIdentity();
    m_import->setEnabled(false);
}

// A null identity is accepted and serves to reset the form. A refusal comes before any label is
// touched, so after false the form still shows what it showed before.
bool wgtTLImportQR::preview(const TLIdentity &identity)
{
    const RequestImport::Standing standing = RequestImport::standing(identity);
    if (!identity.isNull() && standing == RequestImport::Standing::NotARequest)
        return false;
    m_name->setText(QStringLiteral("Name: %1").arg(identity.name()));
    m_org->setText(QStringLiteral("Org: %1").arg(identity.organisation()));
    m_group->setText(QStringLiteral("Group: %1").arg(identity.group()));
    m_computer->setText(QStringLiteral("<todo>"));
    m_login->setText(QStringLiteral("<todo>"));
    m_notes->setText(QStringLiteral("Notes: %1").arg(identity.notes()));
    // Reset for each identity, so that it is set after this call only in the PendingStored case.
    // on_btnImportAndAuthorize_clicked() reads it as leave to authorize without saving again.
    m_pendingStored = TLIdentity();
    if (identity.isNull()) {
        m_extra->clear();
        m_identity = TLIdentity();
        return true;
    }
    switch (standing) {
    // The one standing that fills m_identity and so gives importShown() something to save.
    case RequestImport::Standing::New:
        m_extra->setText(QStringLiteral("<b>PENDING AUTHORIZATION SIGNATURE</b>"));
        m_identity = identity;
        m_import->setEnabled(true);
        break;
    case RequestImport::Standing::SignedStored:
        m_extra->setText(QStringLiteral("<b>SIGNED IDENTITY ALREADY IN KEY STORE</b>"));
        break;
    case RequestImport::Standing::PendingStored:
        m_extra->setText(QStringLiteral("<b>PENDING IDENTITY ALREADY IN KEY STORE</b>"));
        // Not imported again, but it can still be authorized.
        m_pendingStored = identity;
        break;
    default:
        m_extra->setText(QStringLiteral("<b>ALREADY SIGNED!</b>"));
        break;
    }
    return true;
}

// Shows the text alone and leaves the form as it is, so the user can press Fetch again.
void wgtTLImportQR::error(int, const QString &text)
{
    UserPrompt::critical(this, QStringLiteral("Request Error"),
                         QStringLiteral("Request error: %1").arg(text));
}

// Expects two Base64 fields joined by a comma, the public key and then the serialized request. The
// comma is not in the Base64 alphabet, so it can only be the separator: "QUJD,REVG" gives two
// parts that decode to ABC and DEF, while "QUJD" alone gives one part and ends in the failure box.
void wgtTLImportQR::activatedIdentity(const QByteArray &data)
{
    const auto fail = [this](const QString &text) {
        UserPrompt::critical(this, QStringLiteral("Request Error"), text);
    };
    const QList<QByteArray> parts = data.split(',');
    if (parts.size() != 2)
        return fail(QStringLiteral("Failed to process the cloud server's response!"));
    const QByteArray key = QByteArray::fromBase64(parts[0]);
    const QByteArray form = QByteArray::fromBase64(parts[1]);
    TLKeyStorage::keyStorage().storePubKey(TLCloudEngine::calcMD5(key), key);
    const TLIdentity identity = TLIdentity::deserialize(form);
    if (identity.isNull())
        return fail(QStringLiteral("Failed to process the cloud server's response!"));
    // A request still waits for its authorization, so an identity that already counts as trusted
    // is turned away with a message of its own.
    if (identity.trusted())
        return fail(QStringLiteral("That is not a valid identity request code!"));
    // The key sent beside the request must be the key inside it. It is compared first, so on a
    // mismatch preview() is not called and the display stays unchanged.
    if (identity.publicKey() != key || !preview(identity))
        return fail(QStringLiteral("Failed to process the cloud server's response!"));
}

void wgtTLImportQR::on_btnBrowse_clicked()
{
    const QString code = m_code->text().toUpper();
    if (code.isEmpty())
        return;
    m_code->setText(code);
    // Created at the first fetch and then kept, so the signals are connected once. Connecting at
    // each press would deliver every answer several times.
    if (!m_sync) {
        m_sync = new TLCloudSync(nullptr, this);
        connect(m_sync, &TLCloudSync::error, this, &wgtTLImportQR::error);
        connect(m_sync, &TLCloudSync::activatedIdentity, this, &wgtTLImportQR::activatedIdentity);
    }
    m_sync->activateUser(code);
}

void wgtTLImportQR::on_txtFilename_textChanged(const QString &) {}

// Returns false both when there is nothing to import and when saving fails, but only the failure
// shows a box. closed() is emitted only after a successful save.
bool wgtTLImportQR::importShown()
{
    if (m_identity.isNull())
        return false;
    if (!m_identity.save()) {
        UserPrompt::critical(this, QStringLiteral("Import Failed"),
                             QStringLiteral("The identity could not be stored in the key store."));
        return false;
    }
    emit closed();
    return true;
}

void wgtTLImportQR::on_btnImport_clicked()
{
    importShown();
}

void wgtTLImportQR::on_btnImportAndAuthorize_clicked()
{
    // A pending request that the store already holds needs no saving, so it skips importShown()
    // and goes straight to authorization.
    if (m_identity.isNull() && !m_pendingStored.isNull()) {
        const QByteArray form = m_pendingStored.serialize();
        emit closed();
        emit authorize(form);
        return;
    }
    // Serialized before importShown(), because that emits closed(), and directly connected slots
    // run before it returns.
    const QByteArray form = m_identity.serialize();
    if (importShown())
        emit authorize(form);
}

void wgtTLImportQR::on_pushButton_clicked()
{
    // Resets the form before the file dialog opens, so cancelling the dialog does not leave an
    // earlier request on display.
    preview(TLIdentity());
    const QString file = UserPrompt::openFileName(
        this, QStringLiteral("Select Image File (*.JPG,*.BMP,*.GIF,*.JPEG,*.PNG)"), QString(), QString());
    if (file.isEmpty())
        return;
    QImageReader reader(file);
    // Asks for the size before decoding, so a picture over the limit is never read and ends in the
    // same box as an unreadable one. 8192 x 8192 is 67,108,864 pixels, exactly the limit, and is
    // still read; 8192 x 8193 is not. The qint64 cast keeps the product from overflowing int. When
    // no size is known beforehand, the reader simply tries.
    const QSize size = reader.size();
    QImage image;
    if (!size.isValid() || qint64(size.width()) * size.height() <= MaxPicturePixels)
        image = reader.read();
    if (image.isNull()) {
        UserPrompt::critical(this, QStringLiteral("Failed To Load!"),
                             QStringLiteral("Failed to load the specified image file!"));
        return;
    }
    const QByteArray data = RequestImport::pictureCode(image);
    if (data.isEmpty()) {
        UserPrompt::critical(this, QStringLiteral("Failed To Decode!"),
                             QStringLiteral("Failed to decode the code in the specified image file!"));
        return;
    }
    QString why;
    const TLIdentity identity = TLIdentity::deserialize(data, &why);
    // Two failures share one box and differ in the log: either the data could not be read, and why
    // holds the reason, or it was read and preview() refused it.
    if (identity.isNull() || !preview(identity)) {
        DeskLog::line(QStringLiteral("Image import: no identity request (%1)")
                          .arg(identity.isNull() ? why : QStringLiteral("not signed by its own key")));
        UserPrompt::critical(this, QStringLiteral("Failed To Process!"),
                             QStringLiteral("Failed to process the image code!"));
    }
}

// Copied text carries no image and leaves the request on display alone. An image clears it, even
// when no request can be read from the new picture.
void wgtTLImportQR::clipboardChanged()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    const QImage image = clipboard->image(QClipboard::Clipboard);
    if (image.isNull())
        return;
    m_qr->show();
    m_qr->setPixmap(QPixmap::fromImage(image).scaled(m_qr->width(), m_qr->height(), Qt::KeepAspectRatio,
                                                     Qt::FastTransformation));
    clearPreview();
    // What the reader reports goes to the log only. This slot runs for each picture copied while
    // the form is open, so a box here would interrupt work that has nothing to do with it.
    const TLIdentity identity =
        RequestImport::readRequest(image, &m_payload, [](const QString &line) { DeskLog::line(line); });
    if (!identity.isNull())
        preview(identity);
}
