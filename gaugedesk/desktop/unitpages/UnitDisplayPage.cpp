/*
 * Lets a user view and change five display properties kept by the unit. One table, m_fields, ties
 * each property name to its combo box or line edit, and filling, comparing and saving all walk
 * that table. Values come from the connection's kept copies at construction and from its
 * systemProperty signal later. Any edit runs checkDisplaySettingsChanged, which turns the save
 * button red while a field differs from the kept value. Save writes the differing properties and
 * asks for them again.
 */
#include "UnitDisplayPage.h"

#include "ButtonStyles.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace
{
// Saving needs a version above this one; at exactly 1.765 nothing is written.
constexpr double DisplayFirmware = 1.765;

template <typename T> T *named(T *widget, const char *objectName)
{
    widget->setObjectName(QLatin1String(objectName));
    return widget;
}

QString propertyText(const QByteArray &value)
{
    // The text ends at the first zero byte: the four bytes of "PSI" and a zero give "PSI". Without
    // a zero the whole value is used.
    const int zero = value.indexOf('\0');
    return QString::fromLatin1(zero >= 0 ? value.left(zero) : value);
}
} // namespace

UnitDisplayPage::UnitDisplayPage(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("tabDisplay"));
    auto *grid = new QGridLayout(this);
    auto combo = [this](const char *name, const QStringList &items) {
        auto *box = named(new QComboBox(this), name);
        box->addItems(items);
        return box;
    };
    m_brightness = combo("cmbBrightness", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                           QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                                           QStringLiteral("7"), QStringLiteral("8")});
    m_timeout = named(new QLineEdit(this), "txtTimeout");
    m_startupMenu = combo("cmbStartupMenu", {QStringLiteral("MAIN"), QStringLiteral("GAUGE_STAT"),
                                             QStringLiteral("LINE_STAT"), QStringLiteral("SYS_STAT")});
    m_pressureUnits =
        combo("cmbPressureUnits", {QStringLiteral("PSI"), QStringLiteral("KPA"), QStringLiteral("BAR")});
    m_temperatureUnits = combo("cmbTemperatureUnits", {QStringLiteral("DEG C"), QStringLiteral("DEG F")});
    m_save = named(new QPushButton(QStringLiteral("Save settings"), this), "btnDisplaySaveSettings");
    m_save->setStyleSheet(ButtonStyles::common());
    grid->addWidget(named(new QLabel(QStringLiteral("Display brightness"), this), "label_7"), 0, 0);
    grid->addWidget(m_brightness, 0, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Display timeout"), this), "label_8"), 1, 0);
    grid->addWidget(m_timeout, 1, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("(seconds, 0 = never)"), this), "label_9"), 1, 2);
    grid->addWidget(named(new QLabel(QStringLiteral("Startup menu"), this), "label_10"), 2, 0);
    grid->addWidget(m_startupMenu, 2, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Pressure units"), this), "label_11"), 3, 0);
    grid->addWidget(m_pressureUnits, 3, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Temperature units"), this), "label_12"), 4, 0);
    grid->addWidget(m_temperatureUnits, 4, 1);
    grid->addWidget(m_save, 5, 1, Qt::AlignLeft);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(6, 1);
    // Each row names one widget and leaves the other pointer null. A new setting needs a row here
    // to be shown, compared and saved.
    m_fields = {{"Display.brightness", m_brightness, nullptr},
                {"Display.timeout", nullptr, m_timeout},
                {"Display.startupMenu", m_startupMenu, nullptr},
                {"Display.pressureUnits", m_pressureUnits, nullptr},
                {"Display.temperatureUnits", m_temperatureUnits, nullptr}};
    // Each field shows the unit's kept value; an unset property (or one not reported yet)
    // shows as no item, so Save writes only what a user chose.
    for (const Field &field : qAsConst(m_fields))
        showValue(field, keptText(field.property));
    // The fill above ran before the slots were connected, so the button's first colour has to be
    // set here.
    checkDisplaySettingsChanged();
    // Connects the on_<object>_<signal> slots by object name. Renaming a widget without its slot,
    // or the reverse, would silently stop its edits from being noticed.
    QMetaObject::connectSlotsByName(this);
    if (m_connection)
        connect(m_connection, &SCADAConnection::systemProperty, this, &UnitDisplayPage::handleSystemProperty);
}

QString UnitDisplayPage::currentText(const Field &field) const
{
    // A combo box with no item chosen gives an empty text, which equals the kept text of an unset
    // property and so counts as unchanged.
    return field.combo ? field.combo->currentText() : field.line->text();
}

QString UnitDisplayPage::keptText(const char *property) const
{
    return m_connection ? propertyText(m_connection->property(QLatin1String(property))) : QString();
}

void UnitDisplayPage::showValue(const Field &field, const QString &text)
{
    if (field.line) {
        field.line->setText(text);
        return;
    }
    // The unit answers an unset property with an empty value: no item is chosen then.
    if (text.isEmpty()) {
        field.combo->setCurrentIndex(-1);
        return;
    }
    // Upper and lower case are ignored, so a kept "bar" selects the item "BAR".
    for (int i = 0; i < field.combo->count(); ++i) {
        if (field.combo->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            field.combo->setCurrentIndex(i);
            return;
        }
    }
}

void UnitDisplayPage::handleSystemProperty(QString name, QByteArray value)
{
    const QString text = propertyText(value);
    for (const Field &field : qAsConst(m_fields)) {
        if (name == QLatin1String(field.property))
            showValue(field, text);
    }
    // Runs for other property names too. It is needed even after showValue, because a widget set
    // to what it already shows sends no change signal.
    checkDisplaySettingsChanged();
}

void UnitDisplayPage::checkDisplaySettingsChanged()
{
    bool differs = false;
    // Compares with the connection's kept copy on each call, so the page holds no second copy that
    // could go stale. Kept "60" and typed "30" turn the button red; typing "60" again restores it.
    for (const Field &field : qAsConst(m_fields))
        differs = differs || currentText(field) != keptText(field.property);
    m_save->setStyleSheet(differs ? QStringLiteral("background: red") : ButtonStyles::common());
}

void UnitDisplayPage::on_cmbBrightness_currentIndexChanged()
{
    checkDisplaySettingsChanged();
}
void UnitDisplayPage::on_txtTimeout_textChanged()
{
    checkDisplaySettingsChanged();
}
void UnitDisplayPage::on_cmbStartupMenu_currentIndexChanged()
{
    checkDisplaySettingsChanged();
}
void UnitDisplayPage::on_cmbPressureUnits_currentIndexChanged()
{
    checkDisplaySettingsChanged();
}
void UnitDisplayPage::on_cmbTemperatureUnits_currentIndexChanged()
{
    checkDisplaySettingsChanged();
}

void UnitDisplayPage::setPropertyIfChanged(const QString &name, const QByteArray &value)
{
    // Compares the raw kept bytes, not the text cut at a zero. An unset combo box left alone gives
    // an empty value equal to the empty kept one, so nothing is sent. The caller must have checked
    // that m_connection is not null.
    if (m_connection->property(name) == value)
        return;
    m_connection->setSystemProperty(name, value);
    m_connection->requestSystemProperty(name);
}

void UnitDisplayPage::on_btnDisplaySaveSettings_clicked()
{
    if (!m_connection)
        return;
    if (m_connection->firmwareVersion() > DisplayFirmware)
        for (const Field &field : qAsConst(m_fields))
            setPropertyIfChanged(QLatin1String(field.property), currentText(field).toLatin1());
    // Nothing was written for older firmware, so fields that differ keep the button red.
    checkDisplaySettingsChanged();
}
