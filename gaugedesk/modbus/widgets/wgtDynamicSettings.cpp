// The dynamic settings grid.
#include "wgtDynamicSettings.h"

#include "DynamicSettingsManager.h"
#include "UnitsCatalogue.h"
#include "WidgetDialog.h"
#include "wgtDynamicSettingsAddSetting.h"

#include <QtCore/QPointer>

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

namespace
{
// Shows settings as a grid and keeps their data in a DynamicSettingsManager, which parses the
// definition and holds the values. setSettings replaces the manager and rebuild draws the grid
// from it; the buttons change the manager and then rebuild again. Typed values stay in the fields
// until applyValues moves them into the manager, so call it before values. This number stands for
// a setting that has no value.
constexpr double NoValue = -999.0;

QString valueText(const DynamicSettingsManager::DynamicSetting &setting, QString *unitsText)
{
    // Cleared first because text settings and settings without units return without setting it.
    unitsText->clear();
    if (setting.type == DynamicSettingsManager::Text)
        return setting.stringValue;
    const double value =
        setting.type == DynamicSettingsManager::Integer ? double(setting.intValue) : setting.doubleValue;
    if (!setting.units.isEmpty()) {
        // The stored value is shown in the current units; applyValues turns it back with
        // fromScaled of the same conversion.
        const unitsConversion &conversion = findUnitsClass(setting.units).currentConversion;
        *unitsText = conversion.unitsText;
        return conversion.formatValue(value, 0);
    }
    if (setting.type == DynamicSettingsManager::Integer)
        return QString::number(setting.intValue);
    // Six decimals, so 1.5 is shown as "1.500000".
    return QStringLiteral("%1").arg(setting.doubleValue, 0, 'f', 6);
}
} // namespace

wgtDynamicSettings::wgtDynamicSettings(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtDynamicSettings"));
    setWindowTitle(QStringLiteral("Form"));
    resize(149, 55);
}

wgtDynamicSettings::~wgtDynamicSettings()
{
    clearRows();
}

void wgtDynamicSettings::clearRows()
{
    // The buttons and fields listed here are also in m_rowWidgets, so these lists must be emptied
    // along with it or they would keep pointers to deleted widgets.
    m_buttons.clear();
    m_edits.clear();
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
}

void wgtDynamicSettings::setSettings(const QString &definition, const QByteArray &values, bool spacer)
{
    // The old manager goes before the new one is made; the rows hold copies of its texts, not
    // references into it.
    delete m_manager;
    m_manager = nullptr;
    clearRows();
    m_spacer = spacer;
    m_manager = new DynamicSettingsManager(definition, values, this);
    // The settings have to be constructed before rebuild, which reads them to draw the rows.
    m_manager->construct();
    rebuild();
}

QString wgtDynamicSettings::definition() const
{
    return m_manager ? m_manager->toDefinition() : QString();
}

QByteArray wgtDynamicSettings::values() const
{
    return m_manager ? m_manager->values() : QByteArray();
}

int wgtDynamicSettings::settingCount() const
{
    return m_manager ? int(m_manager->settings().size()) : 0;
}

QLineEdit *wgtDynamicSettings::valueField(int index) const
{
    // Gives null for a negative index as well as for one past the end.
    return index >= 0 && index < m_edits.size() ? m_edits[index] : nullptr;
}

QPushButton *wgtDynamicSettings::addButton(const QString &text, Action action, int index, int row, int column)
{
    auto *button = new QPushButton(text, this);
    // The cast relies on rebuild having installed its grid, so buttons can be added only after
    // that.
    static_cast<QGridLayout *>(layout())->addWidget(button, row, column);
    // Records what the button does and to which setting, so that one slot can serve all the
    // buttons.
    m_buttons.insert(button, {action, index});
    m_rowWidgets.append(button);
    connect(button, &QPushButton::clicked, this, &wgtDynamicSettings::buttonPushed);
    return button;
}

// Draws the whole grid anew from the manager. Text that was typed but not taken in by applyValues
// is lost here.
void wgtDynamicSettings::rebuild()
{
    clearRows();
    // A widget takes no second layout while it has one, so the old grid must go first. Deleting a
    // layout leaves its widgets alive, which is why clearRows deletes them separately.
    delete layout();
    auto *grid = new QGridLayout(this);
    int row = 0;
    // In definition mode columns 0 and 1 hold the move buttons, so label, field and units take 2,
    // 3 and 4 and the Edit and Remove buttons 5 and 6. Otherwise the three start at column 0.
    const int first = editable ? 2 : 0;
    const QList<DynamicSettingsManager::DynamicSetting> settings =
        m_manager ? m_manager->settings() : QList<DynamicSettingsManager::DynamicSetting>();
    for (int index = 0; index < settings.size(); ++index) {
        const DynamicSettingsManager::DynamicSetting &setting = settings[index];
        QString unitsText;
        const QString text = valueText(setting, &unitsText);
        auto *label = new QLabel(setting.label, this);
        // Labels come from the definition; plain text keeps any markup in them from being
        // rendered.
        label->setTextFormat(Qt::PlainText);
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QStringLiteral("txtSetting_%1").arg(setting.name));
        auto *units = new QLabel(unitsText, this);
        m_edits.append(edit);
        m_rowWidgets << label << edit << units;
        if (editable) {
            addButton(QStringLiteral("^"), MoveUp, index, row, 0);
            addButton(QStringLiteral("v"), MoveDown, index, row, 1);
        }
        grid->addWidget(label, row, first, Qt::AlignLeft);
        grid->addWidget(edit, row, first + 1);
        grid->addWidget(units, row, first + 2, Qt::AlignLeft);
        if (editable) {
            addButton(QStringLiteral("Edit"), Edit, index, row, first + 3);
            addButton(QStringLiteral("Remove"), Remove, index, row, first + 4);
        }
        ++row;
    }
    if (editable) {
        // Adding concerns no existing setting, hence the index -1.
        addButton(QStringLiteral("Add"), Add, -1, row, 0)->setObjectName(QStringLiteral("btnAddSetting"));
        ++row;
    }
    // Happens only without settings in values mode, as definition mode has at least the row of the
    // Add button.
    if (row == 0)
        return;
    // Takes the row below the last one and absorbs spare height, keeping the settings at the top.
    if (m_spacer)
        grid->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 1);
    if (editable) {
        for (int column : {0, 1, 2, 4, 5, 6})
            grid->setColumnStretch(column, 1);
        // Column 3 holds the value fields here, column 1 in values mode; the large stretch gives
        // them nearly all the spare width.
        grid->setColumnStretch(3, 1000);
    } else {
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1000);
        grid->setColumnStretch(2, 1);
    }
}

int wgtDynamicSettings::lineOfSetting(int index) const
{
    if (!m_manager || index < 0 || index >= m_manager->settings().size())
        return -1;
    const QString &name = m_manager->settings()[index].name;
    const QStringList lines = m_manager->definition().split(QLatin1Char('\n'));
    for (int line = 0; line < lines.size(); ++line) {
        const QStringList fields = lines[line].trimmed().split(QLatin1Char('|'));
        // The same field counts as the setting form accepts, with the name in the first field.
        if ((fields.size() == 8 || fields.size() == 9) && fields[0].trimmed() == name)
            return line;
    }
    return -1;
}

QString wgtDynamicSettings::runSettingForm(const QString &line)
{
    // The pointer turns null if the form is destroyed while the dialog runs; the result is then
    // empty, and deleting null does nothing.
    QPointer<wgtDynamicSettingsAddSetting> form =
        new wgtDynamicSettingsAddSetting(line, m_manager->existingNames());
    WidgetDialog::run(this, QStringLiteral("Add Setting"), form, 400, 250, true);
    const QString result = form ? form->definitionLine : QString();
    delete form.data();
    return result;
}

void wgtDynamicSettings::buttonPushed()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    // Also ends calls that do not come from a button of the current grid.
    if (!m_manager || !m_buttons.contains(button))
        return;
    const ButtonAction pushed = m_buttons.value(button);
    switch (pushed.action) {
    case MoveUp:
    case MoveDown:
        // Moving and removing take the index of the setting, whereas editing below works with line
        // numbers; the two must not be mixed.
        m_manager->moveByIndex(pushed.index, pushed.action == MoveUp);
        break;
    case Edit: {
        const int line = lineOfSetting(pushed.index);
        if (line < 0)
            return;
        const QString edited = runSettingForm(m_manager->settingAtIndex(line));
        // An empty line means the form was cancelled, so the definition and the grid stay as they
        // are.
        if (edited.isEmpty())
            return;
        m_manager->replaceSetting(line, edited);
        break;
    }
    case Remove:
        m_manager->deleteByIndex(pushed.index);
        break;
    case Add: {
        const QString added = runSettingForm(QString());
        if (added.isEmpty())
            return;
        m_manager->addSetting(added);
        break;
    }
    }
    rebuild();
}

bool wgtDynamicSettings::applyValues(QString &error)
{
    error.clear();
    if (!m_manager)
        return true;
    bool allRead = true;
    // A reference, so the assignments below change the manager's own settings.
    QList<DynamicSettingsManager::DynamicSetting> &settings = m_manager->settings();
    // Fields and settings are paired by position, which holds because rebuild appends one field
    // for each setting in order.
    for (int index = 0; index < settings.size() && index < m_edits.size(); ++index) {
        DynamicSettingsManager::DynamicSetting &setting = settings[index];
        const QString text = m_edits[index]->text().trimmed();
        if (setting.type == DynamicSettingsManager::Text) {
            setting.stringValue = text;
            continue;
        }
        const bool isFloat = setting.type == DynamicSettingsManager::Float;
        const double stored = isFloat ? setting.doubleValue : double(setting.intValue);
        // An empty field over a stored -999 is skipped. An empty field over a stored 5 goes on,
        // fails to convert and is reported.
        if (text.isEmpty() && stored == NoValue)
            continue; // a setting without a value stays without one
        bool ok = false;
        double value = isFloat ? double(text.toFloat(&ok)) : double(text.toInt(&ok, 10));
        // The field shows the current units, so the number is converted back before it is stored.
        if (!setting.units.isEmpty())
            value = findUnitsClass(setting.units).currentConversion.fromScaled(value);
        if (isFloat)
            setting.doubleValue = value;
        else
            setting.intValue = int(value);
        // Reading goes on after a failure, so the message can name each unreadable field at once.
        if (!ok) {
            allRead = false;
            error +=
                isFloat ? QStringLiteral("The value of \"%1\" could not be read as a floating point value.\n")
                              .arg(setting.label)
                        : QStringLiteral("The value of \"%1\" could not be read as an integer value.\n")
                              .arg(setting.label);
        }
    }
    // Removes the line break after the last message.
    if (!allRead)
        error = error.trimmed();
    return allRead;
}
