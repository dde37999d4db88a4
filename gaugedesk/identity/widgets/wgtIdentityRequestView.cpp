// The identity request picture's window.
#include "wgtIdentityRequestView.h"

#include "FileChoosers.h"
#include "FormWidgets.h"
#include "StagedFile.h"
#include "UserPrompt.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

// The picture goes into the scrolled content, while the buttons go into the outer layout, so Save
// and Close stay in view however large the picture is.
wgtIdentityRequestView::wgtIdentityRequestView(const QImage &picture, const QString &suggestedName,
                                               QWidget *parent)
    : QWidget(parent), m_picture(picture), m_suggestedName(suggestedName)
{
    setObjectName(QStringLiteral("wgtIdentityRequestView"));
    auto *scrolled = new QVBoxLayout(FormWidgets::scrolledContent(this));
    scrolled->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("lblRequestPicture"));
    label->setPixmap(QPixmap::fromImage(picture));
    // Fixed at the picture's own size, so a small window scrolls the picture instead of squeezing
    // or cropping the label.
    label->setFixedSize(picture.size());
    scrolled->addWidget(label, 0, Qt::AlignCenter);
    // Below the scrolled picture, in the form's own layout.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FormWidgets::button(this, "btnSave", QStringLiteral("Save")));
    buttons->addWidget(FormWidgets::button(this, "btnClose", QStringLiteral("Close")));
    // The cast relies on scrolledContent having given this widget a QVBoxLayout; a different
    // layout type there would make it invalid.
    static_cast<QVBoxLayout *>(this->layout())->addLayout(buttons);
    QMetaObject::connectSlotsByName(this);
}

// The PNG is encoded in memory first, so a failed encoding returns before the target path is
// touched. On failure *error is written, so the caller must pass a valid pointer.
bool wgtIdentityRequestView::savePicture(const QString &path, QString *error) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !m_picture.save(&buffer, "PNG")) {
        *error = QStringLiteral("the picture could not be encoded");
        return false;
    }
    return StagedFile::writeAll(path, bytes, error);
}

void wgtIdentityRequestView::on_btnSave_clicked()
{
    QString path =
        askSaveFileName(this, QStringLiteral("Save Identity Request"), QDir::home().filePath(m_suggestedName),
                        QStringLiteral("PNG images (*.png)"));
    // An empty path means the file dialog was cancelled, which is not an error and shows no
    // message.
    if (path.isEmpty())
        return;
    // The check ignores case: "request" becomes "request.png", while "request.PNG" stays as typed.
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    QString error;
    if (!savePicture(path, &error))
        UserPrompt::critical(this, QStringLiteral("Save Failed"),
                             QStringLiteral("The identity request could not be saved: %1").arg(error));
}

void wgtIdentityRequestView::on_btnClose_clicked()
{
    emit closed();
}
