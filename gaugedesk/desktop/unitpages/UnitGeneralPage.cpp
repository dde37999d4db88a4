/*
 * Shows and saves a unit's temperature deviation limit and its company and location texts, and
 * lists its hardware components and installed packages. Connection signals fill the fields and
 * lists. Edits and answers alike end in checkGeneralSettingsChanged, which shows or hides the name
 * fields and turns the save button red while something differs. The limit is compared with
 * m_stdEnabled and m_stdMax, which only handleTemperatureStdMax changes, while the names are
 * compared with the connection's own copies. Save sends the values and then asks for them again.
 */
#include "UnitGeneralPage.h"

#include "ButtonStyles.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace
{
// The smallest limit the page keeps or sends; lower values are raised to it, both from the unit
// and from the user.
constexpr double MinimumLimit = 0.05;
// Company and location are shown and saved only above this version, not at it.
constexpr double CompanyFirmware = 1.685;

template <typename T> T *named(T *widget, const char *objectName)
{
    widget->setObjectName(QLatin1String(objectName));
    return widget;
}

QTreeWidget *twoColumnList(const char *objectName, const QString &first, const QString &second,
                           QWidget *parent)
{
    auto *tree = named(new QTreeWidget(parent), objectName);
    tree->setHeaderLabels({first, second});
    tree->setRootIsDecorated(false);
    return tree;
}

// Company and location go as Latin-1 with one zero byte.
QByteArray terminatedLatin1(const QString &text)
{
    // The zero is added as a one-byte array because appending the literal "\0" would add nothing.
    // "Lab" becomes four bytes, and an empty text becomes a single zero byte rather than an empty
    // value.
    return text.toLatin1() + QByteArray(1, '\0');
}
} // namespace

UnitGeneralPage::UnitGeneralPage(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("tabGeneral"));
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    m_stdCheck =
        named(new QCheckBox(QStringLiteral("Erratic temperature compensation"), this), "chkTemperatureSTD");
    m_stdLabel = named(new QLabel(QStringLiteral("Max standard deviation"), this), "lblTemperatureSTD");
    m_std = named(new QLineEdit(QStringLiteral("1.0"), this), "txtTemperatureSTD");
    m_companyLabel = named(new QLabel(QStringLiteral("Company"), this), "label");
    m_company = named(new QLineEdit(this), "txtCompany");
    m_locationLabel = named(new QLabel(QStringLiteral("Location"), this), "label_6");
    m_location = named(new QLineEdit(this), "txtLocation");
    m_save = named(new QPushButton(QStringLiteral("Save settings"), this), "btnGeneralSettingsSave");
    m_save->setStyleSheet(ButtonStyles::common());
    // Matches the check box, which starts unticked; the limit can be edited only while it is
    // ticked.
    m_stdLabel->setEnabled(false);
    m_std->setEnabled(false);
    grid->addWidget(m_stdCheck, 0, 0, 1, 2);
    grid->addWidget(m_stdLabel, 1, 0);
    grid->addWidget(m_std, 1, 1);
    grid->addWidget(m_companyLabel, 2, 0);
    grid->addWidget(m_company, 2, 1);
    grid->addWidget(m_locationLabel, 3, 0);
    grid->addWidget(m_location, 3, 1);
    grid->addWidget(m_save, 4, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    auto *lists = new QGridLayout;
    lists->addWidget(named(new QLabel(QStringLiteral("Hardware components"), this), "lblHardwareComponents"),
                     0, 0);
    lists->addWidget(named(new QLabel(QStringLiteral("Installed packages"), this), "lblInstalledPackages"), 0,
                     1);
    m_components = twoColumnList("treeOverviewComponents", QStringLiteral("Component"),
                                 QStringLiteral("Serial number"), this);
    m_packages = twoColumnList("treeInstalledPackages", QStringLiteral("Package name"),
                               QStringLiteral("Optional info"), this);
    lists->addWidget(m_components, 1, 0);
    lists->addWidget(m_packages, 1, 1);
    layout->addLayout(lists, 1);
    // Connects the on_<object>_<signal> slots by object name, so it must follow the creation and
    // naming of the widgets.
    QMetaObject::connectSlotsByName(this);
    if (m_connection) {
        connect(m_connection, &SCADAConnection::temperatureStdMax, this,
                &UnitGeneralPage::handleTemperatureStdMax);
        connect(m_connection, &SCADAConnection::systemProperty, this, &UnitGeneralPage::handleSystemProperty);
        connect(m_connection, &SCADAConnection::cardSerialNumber, this,
                &UnitGeneralPage::handleCardSerialNumber);
        connect(m_connection, &SCADAConnection::installedPackagesList, this,
                &UnitGeneralPage::handleInstalledPackagesList);
        // The firmware decides whether company and location are shown.
        connect(m_connection, &SCADAConnection::loginComplete, this,
                &UnitGeneralPage::checkGeneralSettingsChanged);
    }
}

void UnitGeneralPage::setTemperatureLimitShown(bool shown)
{
    // Only visibility changes. The hidden fields keep their values, and the change check and Save
    // still read them.
    m_stdCheck->setVisible(shown);
    m_stdLabel->setVisible(shown);
    m_std->setVisible(shown);
}

bool UnitGeneralPage::namesShown() const
{
    return m_connection && m_connection->firmwareVersion() > CompanyFirmware;
}

void UnitGeneralPage::handleTemperatureStdMax(bool enabled, double stdMax)
{
    // Written as a negated comparison so that a NaN is raised to the minimum as well. A reported
    // 0.02 becomes 0.05.
    if (!(stdMax >= MinimumLimit))
        stdMax = MinimumLimit;
    // The kept values are stored before the widgets are set, because setText can run
    // checkGeneralSettingsChanged at once, which would otherwise compare the new text with the old
    // limit.
    m_stdEnabled = enabled;
    m_stdMax = stdMax;
    m_stdCheck->setChecked(enabled);
    m_std->setText(QString::number(stdMax, 'f', 2));
    m_stdLabel->setEnabled(enabled);
    m_std->setEnabled(enabled);
    // Needed although setText may have checked already: an unchanged text sends no signal, and
    // setChecked does not send clicked.
    checkGeneralSettingsChanged();
}

void UnitGeneralPage::handleSystemProperty(QString name, QByteArray value)
{
    // Cuts at the first zero byte, the one terminatedLatin1 adds on saving.
    const int zero = value.indexOf('\0');
    const QString text = QString::fromLatin1(zero >= 0 ? value.left(zero) : value);
    if (name == QLatin1String("Company"))
        m_company->setText(text);
    else if (name == QLatin1String("Location"))
        m_location->setText(text);
    checkGeneralSettingsChanged();
}

void UnitGeneralPage::checkGeneralSettingsChanged()
{
    // Visibility is worked out anew on each call, so the fields follow the firmware version once a
    // login makes it known.
    const bool shown = namesShown();
    m_companyLabel->setVisible(shown);
    m_company->setVisible(shown);
    m_locationLabel->setVisible(shown);
    m_location->setVisible(shown);
    // The tolerance absorbs rounding: Save passes the limit through a float, where 0.1 becomes
    // about 0.1000000015 and still counts as equal. A text that is no number reads as 0, which
    // differs from any kept limit.
    bool differs =
        m_stdCheck->isChecked() != m_stdEnabled || std::fabs(m_std->text().toDouble() - m_stdMax) > 0.001;
    // Names are compared only when shown, so hidden fields cannot turn the button red.
    if (shown && m_connection)
        differs = differs || m_company->text() != m_connection->company() ||
                  m_location->text() != m_connection->location();
    m_save->setStyleSheet(differs ? QStringLiteral("background: red") : ButtonStyles::common());
}

// Runs for user clicks only; handleTemperatureStdMax sets the enabled state itself. Nothing is
// sent until Save.
void UnitGeneralPage::on_chkTemperatureSTD_clicked()
{
    m_stdLabel->setEnabled(m_stdCheck->isChecked());
    m_std->setEnabled(m_stdCheck->isChecked());
    checkGeneralSettingsChanged();
}

void UnitGeneralPage::on_txtTemperatureSTD_textChanged()
{
    checkGeneralSettingsChanged();
}
void UnitGeneralPage::on_txtCompany_textChanged()
{
    checkGeneralSettingsChanged();
}
void UnitGeneralPage::on_txtLocation_textChanged()
{
    checkGeneralSettingsChanged();
}

void UnitGeneralPage::on_btnGeneralSettingsSave_clicked()
{
    if (!m_connection)
        return;
    float limit = float(m_std->text().toDouble());
    // Both sides are floats, so a typed 0.05 equals the minimum and is kept. An empty or
    // unreadable text reads as 0 and is raised, and the box is rewritten to show what is sent.
    if (!(limit >= float(MinimumLimit))) {
        limit = float(MinimumLimit);
        m_std->setText(QStringLiteral("0.05"));
    }
    m_connection->setTemperatureStdMax(m_stdCheck->isChecked(), double(limit));
    m_connection->requestTemperatureStdMax();
    if (namesShown()) {
        m_connection->setSystemProperty(QStringLiteral("Company"), terminatedLatin1(m_company->text()));
        m_connection->setSystemProperty(QStringLiteral("Location"), terminatedLatin1(m_location->text()));
        m_connection->requestSystemProperty(QStringLiteral("Company"));
        m_connection->requestSystemProperty(QStringLiteral("Location"));
    }
    // m_stdMax has not been set by this method, so a changed limit stays red until
    // handleTemperatureStdMax stores the unit's answer.
    checkGeneralSettingsChanged();
}

void UnitGeneralPage::startComponents(const QString &serialNumber)
{
    m_components->clear();
    // Id 0 belongs to the CPU row. Card slots use the same ids, so a card's slot number decides
    // which row it takes.
    setComponentRow(0, QStringLiteral("CPU"), serialNumber);
}

void UnitGeneralPage::setComponentRow(int id, const QString &component, const QString &serial)
{
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < m_components->topLevelItemCount(); ++i)
        if (m_components->topLevelItem(i)->data(0, Qt::UserRole).toInt() == id)
            row = m_components->topLevelItem(i);
    if (!row) {
        row = new QTreeWidgetItem(m_components);
        row->setData(0, Qt::UserRole, id);
    }
    row->setText(0, component);
    row->setText(1, serial);
    m_components->resizeColumnToContents(0);
    m_components->resizeColumnToContents(1);
}

void UnitGeneralPage::handleCardSerialNumber(int slot, QString serialNumber)
{
    // The exact test for "GIC1_0" must stay before the "GIC" prefix test, which would also match
    // it and list it as an ordinary serial number. "GIC2_7" reaches the last branch and is shown
    // as it is. Serial numbers that match no branch leave the list unchanged.
    if (serialNumber.startsWith(QLatin1String("APB")) && !(m_connection && m_connection->isVKD))
        setComponentRow(slot, QStringLiteral("Access Panel"), serialNumber);
    else if (serialNumber == QLatin1String("GIC1_0"))
        setComponentRow(slot, QStringLiteral("Gauge Interface"), QStringLiteral("Not calibrated!"));
    else if (serialNumber.startsWith(QLatin1String("GIC")))
        setComponentRow(slot, QStringLiteral("Gauge Interface"), serialNumber);
}

void UnitGeneralPage::handleInstalledPackagesList(QString packageList)
{
    // Each report replaces the whole list, so packages no longer reported disappear.
    m_packages->clear();
    const QStringList lines = packageList.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(','));
        // split returns at least one part even for an empty line, so at(0) is valid. "core,2.1",
        // "logger" and a closing line break give two rows, the second without info; the empty last
        // line is skipped. Parts after the second are not shown.
        if (fields.at(0).trimmed().isEmpty())
            continue;
        auto *row = new QTreeWidgetItem(m_packages);
        row->setText(0, fields.at(0));
        if (fields.size() > 1)
            row->setText(1, fields.at(1));
    }
}
