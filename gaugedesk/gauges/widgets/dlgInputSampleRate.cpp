// Input dialog, not built yet.
#include "dlgInputSampleRate.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

dlgInputSampleRate::dlgInputSampleRate(SCADAConnection *, int, int, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgInputSampleRate"));
    setWindowTitle(QStringLiteral("Set sample rate"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(QStringLiteral("Setting the sample rate of the inputs from here is not part of this version yet."), this);
    text->setObjectName(QStringLiteral("lblPlaceholderText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
