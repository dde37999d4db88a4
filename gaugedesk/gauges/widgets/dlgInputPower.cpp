// Input dialog, not built yet.
#include "dlgInputPower.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

dlgInputPower::dlgInputPower(SCADAConnection *, int, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgInputPower"));
    setWindowTitle(QStringLiteral("Set line power"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(QStringLiteral("Setting the line power of an input from here is not part of this version yet."), this);
    text->setObjectName(QStringLiteral("lblPlaceholderText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
