// The register group form.
#include "wgtMODBUSRegisterGroupEditor.h"

#include "ButtonStyles.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

// Builds the form for one register group: description, repeat range and a table of mnemonics with
// its buttons. The constructor does nearly all the work, and after it only the repeat check box
// changes the form, through on_chkRepeat_stateChanged. The four range widgets are members because
// that slot needs them again; the other widgets are reached by object name or through their
// parent.
wgtMODBUSRegisterGroupEditor::wgtMODBUSRegisterGroupEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMODBUSRegisterGroupEditor"));
    setWindowTitle(QStringLiteral("Form"));
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto *layout = new QVBoxLayout(this);
    auto *top = new QGridLayout;
    top->addWidget(named(new QLabel(QStringLiteral("Description"), this), "lblDesc"), 0, 0);
    top->addWidget(named(new QLineEdit(this), "txtDesc"), 0, 1, 1, 5);
    top->addWidget(
        named(new QCheckBox(QStringLiteral("Repeat the mnemonics using {i} in the mnemonic names"), this),
              "chkRepeat"),
        1, 0, 1, 6);
    m_rangeFromLabel = named(new QLabel(QStringLiteral("from"), this), "lblRangeFrom");
    m_rangeStart = named(new QLineEdit(QStringLiteral("1"), this), "txtRangeStart");
    m_rangeToLabel = named(new QLabel(QStringLiteral("to"), this), "lblRangeTo");
    m_rangeEnd = named(new QLineEdit(QStringLiteral("1"), this), "txtRangeEnd");
    // Matches the check box, which starts unticked and so sends no signal that could set this
    // state.
    for (QWidget *range : {static_cast<QWidget *>(m_rangeFromLabel), static_cast<QWidget *>(m_rangeStart),
                           static_cast<QWidget *>(m_rangeToLabel), static_cast<QWidget *>(m_rangeEnd)})
        range->setEnabled(false);
    top->addWidget(m_rangeFromLabel, 2, 0);
    top->addWidget(m_rangeStart, 2, 1);
    top->addWidget(m_rangeToLabel, 2, 2);
    top->addWidget(m_rangeEnd, 2, 3);
    top->addWidget(
        named(new QLabel(QStringLiteral("Use {i} for 1-50, {i:3} for 001-050"), this), "lblRepeatExample"), 2,
        4);
    // Column 5 holds no range widget and takes the spare width, so the two number fields stay
    // short while the description, spanning columns 1 to 5, still reaches the edge.
    top->setColumnStretch(5, 1);
    top->addWidget(
        named(new QLabel(QStringLiteral("Registers used by group: 100"), this), "lblRegistersUsed"), 3, 0, 1,
        6);
    layout->addLayout(top);

    auto *mnemonics = named(new QGroupBox(QStringLiteral("Mnemonics in group"), this), "grpMnemonics");
    auto *inside = new QVBoxLayout(mnemonics);
    auto *tree = named(new QTreeWidget(mnemonics), "treeMnemonics");
    tree->setRootIsDecorated(false);
    tree->setHeaderLabels(
        {QStringLiteral("Offset"), QStringLiteral("Mnemonic"), QStringLiteral("Description"),
         QStringLiteral("Value type"), QStringLiteral("Units override"), QStringLiteral("Offset in"),
         QStringLiteral("Scale"), QStringLiteral("Offset out"), QStringLiteral("Endian override")});
    // The table has no rows yet, so the widths come from the header texts alone.
    for (int column = 0; column < tree->columnCount(); ++column)
        tree->resizeColumnToContents(column);
    inside->addWidget(tree);
    auto *buttons = new QHBoxLayout;
    for (auto [name, text] : {std::pair{"btnAddMnemonic", "Add"}, std::pair{"btnRemoveMnemonic", "Delete"}}) {
        auto *button = named(new QPushButton(QLatin1String(text), mnemonics), name);
        button->setStyleSheet(ButtonStyles::common());
        button->setEnabled(false); // the mnemonic list is not edited
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    inside->addLayout(buttons);
    // The stretch of 1 gives the extra height to the mnemonics, not to the fields above.
    layout->addWidget(mnemonics, 1);
    // The search covers nested children, so the buttons inside the group box are found as well. It
    // has to run after they are created and named.
    QMetaObject::connectSlotsByName(this);
}

void wgtMODBUSRegisterGroupEditor::on_btnAddMnemonic_clicked() {}

void wgtMODBUSRegisterGroupEditor::on_btnRemoveMnemonic_clicked() {}

void wgtMODBUSRegisterGroupEditor::on_chkRepeat_stateChanged(int state)
{
    // The state is 0 when unticked and 2 when ticked, so the range can be typed in only while the
    // mnemonics are repeated.
    for (QWidget *range : {static_cast<QWidget *>(m_rangeFromLabel), static_cast<QWidget *>(m_rangeStart),
                           static_cast<QWidget *>(m_rangeToLabel), static_cast<QWidget *>(m_rangeEnd)})
        range->setEnabled(state != 0);
}
