// The button box of the download and export dialogs: named "buttonBox", grey buttons.
#pragma once

#include "ButtonStyles.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialogButtonBox>

inline QDialogButtonBox *greyButtonBox(QDialogButtonBox::StandardButtons buttons, QWidget *parent)
{
    auto *box = new QDialogButtonBox(buttons, parent);
    box->setObjectName(QStringLiteral("buttonBox"));
    for (QAbstractButton *button : box->buttons())
        button->setStyleSheet(ButtonStyles::common());
    return box;
}
