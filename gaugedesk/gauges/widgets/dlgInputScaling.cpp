// Input dialog, not built yet.
#include "dlgInputScaling.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

dlgInputScaling::dlgInputScaling(SCADAConnection *, int, int, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgInputScaling"));
    setWindowTitle(QStringLiteral("Set scaling"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(QStringLiteral("Setting the scaling of an input from here is not part of this version yet."), this);
    text->setObjectName(QStringLiteral("lblPlaceholderText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
