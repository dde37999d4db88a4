/*
 * A form of four rows whose result is copied into the members only when one of its two buttons is
 * pressed. Both buttons end in closed(), so whoever runs the form waits for that one signal and
 * then reads name(): text there means apply, empty means drop. The mnemonic passed in is read only
 * during construction, and no pointer to it is kept.
 */
#include "wgtMnemonicManagerEditMnemonic.h"

#include "ButtonStyles.h"
#include "Mnemonic.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace
{
QLabel *label(const char *name, const char *text, QWidget *parent)
{
    auto *l = new QLabel(QLatin1String(text), parent);
    l->setObjectName(QLatin1String(name));
    return l;
}
} // namespace

wgtMnemonicManagerEditMnemonic::wgtMnemonicManagerEditMnemonic(const Mnemonic *mnemonic, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMnemonicManagerEditMnemonic"));
    auto *grid = new QGridLayout(this);
    m_txtMnemonic = new QLineEdit(this);
    m_txtMnemonic->setObjectName(QStringLiteral("txtMnemonic"));
    auto *save = new QPushButton(QStringLiteral("SAVE"), this);
    save->setObjectName(QStringLiteral("btnSave"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *button : {save, cancel})
        button->setStyleSheet(ButtonStyles::common());
    m_txtDescription = new QLineEdit(this);
    m_txtDescription->setObjectName(QStringLiteral("txtDescription"));
    auto *owner = new QLineEdit(QStringLiteral("User"), this);
    owner->setObjectName(QStringLiteral("txtOwner"));
    // Display only: neither slot reads the owner back, so the result carries none.
    owner->setReadOnly(true);
    owner->setEnabled(false);
    m_cmbValueType = new QComboBox(this);
    m_cmbValueType->setObjectName(QStringLiteral("cmbValueType"));
    // The index of the chosen entry is returned as the value type, so the order must stay 0 Float,
    // 1 Integer, 2 Text.
    m_cmbValueType->addItems({QStringLiteral("Float"), QStringLiteral("Integer"), QStringLiteral("Text")});

    grid->addWidget(label("lblMnemonic", "Mnemonic", this), 0, 0);
    grid->addWidget(m_txtMnemonic, 0, 1);
    grid->addWidget(save, 0, 2);
    grid->addWidget(cancel, 0, 3);
    grid->addWidget(label("lblDescription", "Description", this), 1, 0);
    grid->addWidget(m_txtDescription, 1, 1, 1, 3);
    grid->addWidget(label("lblOwner", "Owner", this), 2, 0);
    grid->addWidget(owner, 2, 1);
    grid->addWidget(label("lblValueType", "Value type", this), 3, 0);
    grid->addWidget(m_cmbValueType, 3, 1);

    if (mnemonic) {
        m_txtMnemonic->setText(mnemonic->name());
        m_txtMnemonic->setReadOnly(true);
        m_txtDescription->setText(mnemonic->description());
        // A type outside 0 to 2 is pulled to the nearest entry: 5 would show as Text, and SAVE
        // would then return 2.
        m_cmbValueType->setCurrentIndex(qBound(0, int(mnemonic->type()), 2));
    }
    connect(save, &QPushButton::clicked, this, &wgtMnemonicManagerEditMnemonic::on_btnSave_clicked);
    connect(cancel, &QPushButton::clicked, this, &wgtMnemonicManagerEditMnemonic::on_btnCancel_clicked);
}

void wgtMnemonicManagerEditMnemonic::on_btnSave_clicked()
{
    // Trimmed first, so a name of blanks alone comes back empty and counts as a cancel.
    m_name = m_txtMnemonic->text().trimmed();
    m_description = m_txtDescription->text().trimmed();
    m_valueType = m_cmbValueType->currentIndex();
    emit closed();
}

void wgtMnemonicManagerEditMnemonic::on_btnCancel_clicked()
{
    // Clearing the name is enough, since an empty name already marks the result as one to ignore.
    m_name.clear();
    emit closed();
}
