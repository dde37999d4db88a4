// The register form of the register map editor.
#include "wgtMODBUSRegisterEditor.h"

#include "ButtonStyles.h"
#include "MODBUSRegister.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

// Edits the values of one register and hands them over through m_values, not through the widgets.
// loadRegister fills the form, SAVE copies the widgets into m_values and emits closed, and the
// owner then asks name() and calls storeRegister; Cancel empties the name instead. The class,
// value type and single register slots together decide which of the lower rows are visible.
wgtMODBUSRegisterEditor::wgtMODBUSRegisterEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMODBUSRegisterEditor"));
    setWindowTitle(QStringLiteral("Form"));
    resize(477, 214);
    // Returns the widget with its own type, so it can be created, named and placed in one
    // expression. The names matter, since connectSlotsByName finds the slots through them.
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto *grid = new QGridLayout(this);
    m_class = named(new QComboBox(this), "cmbClass");
    m_class->addItems({QStringLiteral("Coils (1xxxx range)"), QStringLiteral("Discrete inputs (2xxxx range)"),
                       QStringLiteral("Input (3xxxx range)"), QStringLiteral("Holding (4xxxx range)")});
    // Chosen together with the preset number 30001, which lies in the 3xxxx range of this class.
    m_class->setCurrentIndex(MODBUSRegisterForm::InputRegisters);
    m_number = named(new QLineEdit(QStringLiteral("30001"), this), "txtRegisterNumber");
    m_name = named(new QLineEdit(this), "txtName");
    m_description = named(new QLineEdit(this), "txtDescription");
    m_typeLabel = named(new QLabel(QStringLiteral("Value type"), this), "lblValueType");
    m_type = named(new QComboBox(this), "cmbValueType");
    m_type->addItems({QStringLiteral("16bit integer"), QStringLiteral("32bit integer"),
                      QStringLiteral("32bit floating point"), QStringLiteral("Text")});
    m_single = named(new QCheckBox(QStringLiteral("Single register text value"), this), "chkSingleRegister");
    m_lengthLabel = named(new QLabel(QStringLiteral("Length"), this), "lblLength");
    m_length = named(new QLineEdit(QStringLiteral("1"), this), "txtLength");
    m_nameLabel = named(new QLabel(QStringLiteral("Name"), this), "lblName");

    grid->addWidget(named(new QLabel(QStringLiteral("Register type"), this), "lblClass"), 0, 0);
    grid->addWidget(m_class, 0, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Register #"), this), "lblRegisterNumber"), 1, 0);
    grid->addWidget(m_number, 1, 1);
    grid->addWidget(m_nameLabel, 2, 0);
    grid->addWidget(m_name, 2, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Description"), this), "lblDescription"), 3, 0);
    grid->addWidget(m_description, 3, 1);
    grid->addWidget(m_typeLabel, 4, 0);
    grid->addWidget(m_type, 4, 1);
    grid->addWidget(m_single, 5, 1);
    grid->addWidget(m_lengthLabel, 6, 0);
    grid->addWidget(m_length, 6, 1);
    grid->setColumnStretch(1, 1);
    // Row 7 stays empty and takes the spare height, which pushes the buttons in row 8 to the
    // bottom edge.
    grid->setRowStretch(7, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (auto [name, text] : {std::pair{"btnSave", "SAVE"}, std::pair{"btnCancel", "Cancel"}}) {
        auto *button = named(new QPushButton(QLatin1String(text), this), name);
        button->setStyleSheet(ButtonStyles::common());
        buttons->addWidget(button);
    }
    grid->addLayout(buttons, 8, 0, 1, 2);
    QMetaObject::connectSlotsByName(this);
    // The activated signal comes only from the user, never from setCurrentIndex, so the first
    // layout has to be asked for. With input registers and a 16bit integer it shows the value type
    // and hides the single register box and the length.
    on_cmbClass_activated(m_class->currentIndex());
}

bool wgtMODBUSRegisterEditor::textType() const
{
    // Compares the visible text, so this literal and the last value type item must stay the same.
    return m_type->currentText() == QLatin1String("Text");
}

void wgtMODBUSRegisterEditor::showLength(bool shown)
{
    m_lengthLabel->setVisible(shown);
    m_length->setVisible(shown);
}

void wgtMODBUSRegisterEditor::on_cmbClass_activated(int)
{
    // Coils and discrete inputs are the first two rows and hold single bits, so they have no value
    // type; input and holding registers come after them and do.
    const bool valued = m_class->currentIndex() > MODBUSRegisterForm::DiscreteInputs;
    m_typeLabel->setVisible(valued);
    m_type->setVisible(valued);
    if (valued && textType()) {
        m_single->show();
        showLength(true);
        return;
    }
    m_single->hide();
    showLength(false);
}

void wgtMODBUSRegisterEditor::on_cmbValueType_activated(int)
{
    m_single->setVisible(textType());
    // Called directly so that the length is settled by one rule. The argument does not matter,
    // because the slot looks at the check box itself.
    on_chkSingleRegister_stateChanged(m_single->checkState());
}

void wgtMODBUSRegisterEditor::on_chkSingleRegister_stateChanged(int)
{
    if (!textType()) {
        showLength(false);
        return;
    }
    m_single->show();
    // A text held in one register needs no length; a text over several registers does.
    showLength(!m_single->isChecked());
}

void wgtMODBUSRegisterEditor::on_btnSave_clicked()
{
    // toInt gives 0 for text that is not a whole number, so "12a" or an empty field is stored as 0
    // and the owner has to judge it.
    m_values.registerNumber = m_number->text().trimmed().toInt();
    m_values.name = m_name->text().trimmed();
    m_values.description = m_description->text().trimmed();
    m_values.classIndex = m_class->currentIndex();
    m_values.typeIndex = m_type->currentIndex();
    m_values.singleRegister = m_single->isChecked();
    m_values.length = m_length->text().trimmed().toInt();
    // Set before closed is emitted, because name() returns nothing without it and a receiver may
    // ask straight away.
    m_saved = true;
    emit closed();
}

void wgtMODBUSRegisterEditor::on_btnCancel_clicked()
{
    // Also undoes an earlier SAVE on the same form, so name() is empty again.
    m_values.name.clear();
    m_saved = false;
    emit closed();
}

void wgtMODBUSRegisterEditor::loadRegister(const MODBUSRegister *reg)
{
    if (!reg)
        return;
    m_values.load(*reg);
    m_number->setText(QString::number(m_values.registerNumber));
    m_name->setText(m_values.name);
    // The name is locked in both ways, read-only and greyed with its label, so SAVE hands back the
    // name that was loaded.
    m_name->setReadOnly(true);
    m_name->setEnabled(false);
    m_nameLabel->setEnabled(false);
    m_description->setText(m_values.description);
    m_class->setCurrentIndex(m_values.classIndex);
    // The type goes in before the check box, whose slot reads the type when the tick changes.
    m_type->setCurrentIndex(m_values.typeIndex);
    m_single->setChecked(m_values.singleRegister);
    m_length->setText(QString::number(m_values.length));
}

void wgtMODBUSRegisterEditor::storeRegister(MODBUSRegister *reg) const
{
    if (reg)
        m_values.store(*reg);
}
