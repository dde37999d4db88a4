// Input dialogs, not built yet.
#include "InputDialogPlaceholder.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

InputDialogPlaceholder::InputDialogPlaceholder(const QString &objectName, const QString &title, const QString &what,
                                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    // The caller's wording lands in mid-sentence, so it should be a noun phrase without an
    // article: "input scaling" reads "Setting the input scaling from here".
    auto *text = new QLabel(QStringLiteral("Setting the %1 from here is not part of this version yet.").arg(what), this);
    text->setObjectName(QStringLiteral("lblPlaceholderText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    // Close has the reject role in a QDialogButtonBox, so a click arrives as rejected() and there
    // is no accepted() to handle.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
