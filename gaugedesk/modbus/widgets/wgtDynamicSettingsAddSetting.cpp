// The form of one setting definition line.
#include "wgtDynamicSettingsAddSetting.h"

#include "MODBUSMasterForms.h"
#include "UnitsCatalogue.h"
#include "UserPrompt.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Edits one setting definition, a line of eight fields joined by "|". The constructor splits a
// given line into the widgets, or leaves the defaults for a new setting. While the user types,
// slots derive the automatic get and set function names and enable the fields that apply. Save
// checks the input, joins the fields into definitionLine and emits closed; Cancel empties
// definitionLine first, which tells the owner that nothing is to change. This check finds the
// characters that would split a field or the line when it is read back.
bool breaksTheLine(const QString &field)
{
    return field.contains(QLatin1Char('|')) || field.contains(QLatin1Char('\r')) ||
           field.contains(QLatin1Char('\n'));
}
} // namespace

// Builds the widgets, fills them from the line, and connects the slots last. Until then setting a
// text or an index runs none of them, so the state that depends on them is brought up to date by
// direct calls at the end.
wgtDynamicSettingsAddSetting::wgtDynamicSettingsAddSetting(const QString &line, const QStringList &namesInUse,
                                                           QWidget *parent)
    : QWidget(parent), definitionLine(line), m_namesInUse(namesInUse)
{
    setObjectName(QStringLiteral("wgtDynamicSettingsAddSetting"));
    resize(341, 314);
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    auto addLabel = [this, grid](const char *name, const char *text, int row) {
        auto *label = new QLabel(QLatin1String(text), this);
        label->setObjectName(QLatin1String(name));
        grid->addWidget(label, row, 0);
        return label;
    };
    auto edit = [this](const char *name) {
        auto *made = new QLineEdit(this);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    auto combo = [this](const char *name) {
        auto *made = new QComboBox(this);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    addLabel("lblName", "Name", 0);
    m_name = edit("txtName");
    grid->addWidget(m_name, 0, 1, 1, 2);
    addLabel("lblLabel", "Label", 1);
    m_label = edit("txtLabel");
    grid->addWidget(m_label, 1, 1, 1, 2);
    addLabel("lblValueType", "Value type", 2);
    m_valueType = combo("cmbValueType");
    // The position is what the definition line stores: 0 for Float, 1 for Integer, 2 for Text.
    // Reordering the items would change the meaning of existing lines, and typeText and the
    // default value check rely on the same numbers.
    m_valueType->addItems({QStringLiteral("Float"), QStringLiteral("Integer"), QStringLiteral("Text")});
    grid->addWidget(m_valueType, 2, 1, 1, 2);
    addLabel("lblValueUnits", "Value units", 3);
    m_units = combo("cmbUnits");
    // The item data is what gets saved, so choosing no units writes an empty field.
    m_units->addItem(QStringLiteral("<no units>"), QString());
    for (const QString &name : unitsClassNames())
        m_units->addItem(
            QStringLiteral("%1 : %2").arg(name, findUnitsClass(name).currentConversion.unitsText), name);
    grid->addWidget(m_units, 3, 1);
    m_unitsText = new QLabel(QStringLiteral("units"), this);
    m_unitsText->setObjectName(QStringLiteral("lblUnits"));
    grid->addWidget(m_unitsText, 3, 2);
    addLabel("lblDefault", "Default value", 4);
    m_default = edit("txtDefault");
    grid->addWidget(m_default, 4, 1, 1, 2);
    addLabel("lblSource", "Storage", 5);
    m_source = combo("cmbSource");
    // Stored by position too: 0 for a script variable, 1 for functions. The slots compare with 1
    // to decide whether the function fields apply.
    m_source->addItems({QStringLiteral("Script variable"), QStringLiteral("Get/set script functions")});
    grid->addWidget(m_source, 5, 1, 1, 2);
    m_getLabel = addLabel("lblScriptGetFunction", "Script get function", 6);
    m_getFunction = edit("txtScriptGetFunction");
    m_getFunction->setText(QStringLiteral("getName"));
    grid->addWidget(m_getFunction, 6, 1);
    m_autoGet = new QCheckBox(QStringLiteral("Automatic"), this);
    m_autoGet->setObjectName(QStringLiteral("chkAutoGet"));
    grid->addWidget(m_autoGet, 6, 2);
    m_getPrototype = new QLabel(QStringLiteral("float getName()"), this);
    m_getPrototype->setObjectName(QStringLiteral("lblGetFunction"));
    grid->addWidget(m_getPrototype, 7, 1, 1, 2);
    m_setLabel = addLabel("lblScriptSetFunction", "Script set function", 8);
    m_setFunction = edit("txtScriptSetFunction");
    m_setFunction->setText(QStringLiteral("setName"));
    grid->addWidget(m_setFunction, 8, 1);
    m_autoSet = new QCheckBox(QStringLiteral("Automatic"), this);
    m_autoSet->setObjectName(QStringLiteral("chkAutoSet"));
    grid->addWidget(m_autoSet, 8, 2);
    m_setPrototype = new QLabel(QStringLiteral("bool setName(float value)"), this);
    m_setPrototype->setObjectName(QStringLiteral("lblSetFunction"));
    grid->addWidget(m_setPrototype, 9, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *save = new QPushButton(QStringLiteral("SAVE"), this);
    save->setObjectName(QStringLiteral("btnSave"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    if (!definitionLine.isEmpty()) {
        QStringList fields = definitionLine.split(QLatin1Char('|'));
        // A line with another number of fields is not read, and the form opens as for a new
        // setting.
        if (fields.size() == 8 || fields.size() == 9) {
            for (QString &field : fields)
                field = field.trimmed();
            m_name->setText(fields[0]);
            m_label->setText(fields[1]);
            // An unknown units name gives -1 and leaves the first item, no units, selected.
            const int units = fields[2].isEmpty() ? 0 : m_units->findData(fields[2]);
            if (units >= 0)
                m_units->setCurrentIndex(units);
            m_valueType->setCurrentIndex(fields[3].toInt());
            m_source->setCurrentIndex(fields[4].toInt());
            m_getFunction->setText(fields[5]);
            m_setFunction->setText(fields[6]);
            m_default->setText(fields[7]);
            // The line has no field for the check box, so it is worked out from the names. For a
            // setting "Offset" the box is ticked if the function is "getOffset" and clear if it
            // is, say, "readOffset".
            m_autoGet->setChecked(fields[5] == QStringLiteral("get%1").arg(fields[0]));
            m_autoSet->setChecked(fields[6] == QStringLiteral("set%1").arg(fields[0]));
            // The setting being edited may keep its own name; otherwise saving it unchanged would
            // be refused as a duplicate.
            m_namesInUse.removeAll(fields[0]);
        }
    }
    // Connects the slots by object name, so renaming a widget or a slot alone would silently cut
    // the link.
    QMetaObject::connectSlotsByName(this);
    on_chkAutoGet_stateChanged(m_autoGet->checkState());
    on_chkAutoSet_stateChanged(m_autoSet->checkState());
    on_txtName_textChanged(m_name->text().trimmed());
    // Comes last because it settles what is enabled from both the storage choice and the two check
    // boxes.
    on_cmbSource_currentIndexChanged(m_source->currentIndex());
}

// Gives the C type used in the prototypes. A negative index stands for the current choice, and an
// index other than 1 or 2 ends up as "float".
QString wgtDynamicSettingsAddSetting::typeText(int index)
{
    if (index < 0)
        index = m_valueType->currentIndex();
    if (index == 1)
        return QStringLiteral("int");
    if (index == 2)
        return QStringLiteral("const char*");
    return QStringLiteral("float");
}

QString wgtDynamicSettingsAddSetting::typeText()
{
    return typeText(-1);
}

void wgtDynamicSettingsAddSetting::on_cmbUnits_currentIndexChanged(int index)
{
    const QString name = m_units->itemData(index).toString();
    // Index 0 is the entry without units, for which the text is empty.
    m_unitsText->setText(index > 0 && !name.isEmpty() ? findUnitsClass(name).currentConversion.unitsText
                                                      : QString());
}

// With Automatic ticked, the name "Offset" and the type Float give "float getOffset()" and "bool
// setOffset(float value)". A function whose box is clear keeps what the user typed.
void wgtDynamicSettingsAddSetting::on_txtName_textChanged(const QString &text)
{
    const QString name = text.trimmed();
    if (m_autoGet->isChecked()) {
        // Changing this text also runs on_txtScriptGetFunction_textChanged, which writes the same
        // prototype.
        m_getFunction->setText(QStringLiteral("get%1").arg(name));
        m_getPrototype->setText(QStringLiteral("%1 get%2()").arg(typeText(), name));
    }
    if (m_autoSet->isChecked()) {
        m_setFunction->setText(QStringLiteral("set%1").arg(name));
        m_setPrototype->setText(QStringLiteral("bool set%1(%2 value)").arg(name, typeText()));
    }
}

// Shows how the function has to be declared in the script; an empty name shows no prototype.
void wgtDynamicSettingsAddSetting::on_txtScriptGetFunction_textChanged(const QString &text)
{
    m_getPrototype->setText(text.isEmpty() ? QString()
                                           : QStringLiteral("%1 %2()").arg(typeText(), text.trimmed()));
}

void wgtDynamicSettingsAddSetting::on_txtScriptSetFunction_textChanged(const QString &text)
{
    m_setPrototype->setText(
        text.isEmpty() ? QString() : QStringLiteral("bool %1(%2 value)").arg(text.trimmed(), typeText()));
}

void wgtDynamicSettingsAddSetting::on_chkAutoGet_stateChanged(int state)
{
    // An automatic name follows the setting name, so typing over it is blocked.
    m_getFunction->setReadOnly(state == Qt::Checked);
    // Two conditions must hold for typing: the name is not automatic, and storage is set to script
    // functions.
    m_getFunction->setEnabled(state != Qt::Checked && m_source->currentIndex() == 1);
}

void wgtDynamicSettingsAddSetting::on_chkAutoSet_stateChanged(int state)
{
    // The same pair of rules as for the get function; keep both slots and
    // on_cmbSource_currentIndexChanged in agreement.
    m_setFunction->setReadOnly(state == Qt::Checked);
    m_setFunction->setEnabled(state != Qt::Checked && m_source->currentIndex() == 1);
}

void wgtDynamicSettingsAddSetting::on_cmbSource_currentIndexChanged(int index)
{
    const bool functions = index == 1;
    // The casts give the list a single element type, which the braces need to be deduced.
    for (QWidget *widget : {static_cast<QWidget *>(m_getLabel), static_cast<QWidget *>(m_setLabel),
                            static_cast<QWidget *>(m_getPrototype), static_cast<QWidget *>(m_setPrototype),
                            static_cast<QWidget *>(m_autoGet), static_cast<QWidget *>(m_autoSet)})
        widget->setEnabled(functions);
    // The name fields also depend on their check boxes, so they are left out of the loop above.
    m_getFunction->setEnabled(functions && !m_autoGet->isChecked());
    m_setFunction->setEnabled(functions && !m_autoSet->isChecked());
}

void wgtDynamicSettingsAddSetting::on_btnCancel_clicked()
{
    // Cleared before the signal, since the owner takes an empty line as a cancel and may read it
    // once the form closes.
    definitionLine.clear();
    emit closed();
}

// Shows the message and nothing more. The callers return with it, so the form stays open and
// definitionLine keeps its former content.
void wgtDynamicSettingsAddSetting::fail(const QString &title, const QString &text)
{
    UserPrompt::critical(this, title, text);
}

// Checks the trimmed fields one by one and stops at the first problem, so definitionLine is
// replaced only when they all pass.
void wgtDynamicSettingsAddSetting::on_btnSave_clicked()
{
    const QString name = m_name->text().trimmed();
    const QString label = m_label->text().trimmed();
    const QString getFunction = m_getFunction->text().trimmed();
    const QString setFunction = m_setFunction->text().trimmed();
    const QString value = m_default->text().trimmed();
    if (m_namesInUse.contains(name))
        return fail(QStringLiteral("Name exists!"),
                    QStringLiteral("There is already another setting with the same name as this!"));
    // Needed besides the character check below, which accepts an empty name.
    if (name.isEmpty())
        return fail(QStringLiteral("No Name!"), QStringLiteral("The name field must not be empty!"));
    if (!MODBUSMasterForms::isPlainName(name))
        return fail(QStringLiteral("Bad Name"),
                    QStringLiteral("The name can only contain a-z, A-Z, 0-1, '_', and spaces."));
    if (label.isEmpty())
        return fail(QStringLiteral("No Label!"), QStringLiteral("The label field must not be empty!"));
    // A label "a|b" would give nine fields, a count the constructor accepts, and "b" would be read
    // as the units. The name is not in this list because isPlainName has already ruled these
    // characters out.
    for (const QString &field : {label, getFunction, setFunction, value})
        if (breaksTheLine(field))
            return fail(QStringLiteral("Invalid Characters"),
                        QStringLiteral("A field must not contain '|' or a line break."));
    // A default value is optional, so an empty one is accepted for each type.
    if (!value.isEmpty()) {
        bool ok = true;
        // Only the success of the conversion matters here; the text is saved as typed. "1.5" fails
        // as an integer and passes as a float, while for Text nothing is converted and ok stays
        // true.
        if (m_valueType->currentIndex() == 1)
            value.toInt(&ok, 10);
        else if (m_valueType->currentIndex() == 0)
            value.toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("Bad Default Value"),
                        QStringLiteral("The default value does not seem to be a valid %1 value!")
                            .arg(m_valueType->currentIndex() == 1 ? QStringLiteral("integer")
                                                                  : QStringLiteral("float")));
    }
    // The order must match the way the constructor reads the fields, and lineOfSetting expects the
    // name first. A float without units, stored through functions, becomes "Offset|Zero
    // offset||0|1|getOffset|setOffset|0.5". The function names are written even when storage is a
    // script variable.
    definitionLine = QStringList{name,
                                 label,
                                 m_units->currentData().toString(),
                                 QString::number(m_valueType->currentIndex()),
                                 QString::number(m_source->currentIndex()),
                                 getFunction,
                                 setFunction,
                                 value}
                         .join(QLatin1Char('|'));
    // Emitted after the line is complete, so the owner finds the new definition when it reacts.
    emit closed();
}
