// The MODBUS master card's gauge calibration panel.
#include "wgtMODBUSMasterSlaveCalibration.h"

#include "DeskHooks.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "MODBUSMasterCardController.h"
#include "MODBUSMasterForms.h"
#include "MODBUSMasterRequests.h"
#include "StagedFile.h"
#include "UserPrompt.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace MODBUSMasterForms;

namespace
{
// The last folder used for calibration files is kept by the host under this key.
// rememberedFolder() and remember() must share it, or a choice made in one dialog would not be
// found by the next.
const QString FolderKind = QStringLiteral("MODBUSMasterCal");
const QString CoeFilter = QStringLiteral("COE Files (*.COE)");

// Without a host the dialogs start in the process's current directory, and since remember() then
// stores nothing, a chosen folder is not carried over to the next dialog.
QString rememberedFolder()
{
    return deskHost() ? deskHost()->saveDir(FolderKind) : QDir::currentPath();
}

// Expects the full path of a file and keeps its folder part: /data/cal/A.COE is remembered as
// /data/cal.
void remember(const QString &chosen)
{
    if (deskHost())
        deskHost()->setSaveDir(FolderKind, QFileInfo(chosen).absolutePath());
}

QFileDialog::Options dialogOptions()
{
    return deskHost() ? QFileDialog::Options(deskHost()->fileDialogOptions()) : QFileDialog::Options();
}

void incomplete(QWidget *parent)
{
    UserPrompt::critical(
        parent, QStringLiteral("Incomplete Calibration"),
        QStringLiteral("Please enter a serial number and select both files or load the calibration "
                       "from the slave"));
}
} // namespace

// The object names are part of the wiring: connectSlotsByName() pairs btnSaveToDisk with
// on_btnSaveToDisk_clicked() and so on, so renaming a button without its slot disconnects it. The
// call must follow the creation and naming of the children it looks up.
wgtMODBUSMasterSlaveCalibration::wgtMODBUSMasterSlaveCalibration(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMODBUSMasterSlaveCalibration"));
    setWindowTitle(QStringLiteral("Form"));
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto *layout = new QVBoxLayout(this);
    auto *backRow = new QHBoxLayout;
    backRow->addWidget(named(new QPushButton(QStringLiteral("Back to slave list"), this), "btnBack"));
    backRow->addStretch(1);
    layout->addLayout(backRow);

    auto *row = new QHBoxLayout;
    auto *grid = new QGridLayout;
    m_address = named(new QLabel(QStringLiteral("Slave address : 1"), this), "lblAddress");
    grid->addWidget(m_address, 0, 0, 1, 5);
    grid->addWidget(named(new QLabel(QStringLiteral("Slave type"), this), "lblSerialNumber_3"), 1, 0);
    auto *types = named(new QComboBox(this), "cmbSlaveType");
    types->setEnabled(false); // never filled
    grid->addWidget(types, 1, 1, 1, 2);
    auto *manage = named(new QPushButton(QStringLiteral("Manage slave types"), this), "btnManageSlaveTypes");
    manage->setEnabled(false); // no action
    grid->addWidget(manage, 1, 3, 1, 2);
    grid->addWidget(named(new QLabel(QStringLiteral("Calibration file"), this), "lblCalFile1"), 2, 0);
    m_file1 = named(new QLineEdit(this), "txtCalFile1");
    m_file1->setReadOnly(true);
    grid->addWidget(m_file1, 2, 1, 1, 3);
    auto *browse1 = named(new QPushButton(QStringLiteral("..."), this), "btnBrowseCal1");
    grid->addWidget(browse1, 2, 4);
    grid->addWidget(named(new QLabel(QStringLiteral("Calibration file 2"), this), "lblCalFile2"), 3, 0);
    m_file2 = named(new QLineEdit(this), "txtCalFile2");
    m_file2->setReadOnly(true);
    grid->addWidget(m_file2, 3, 1, 1, 3);
    auto *browse2 = named(new QPushButton(QStringLiteral("..."), this), "btnBrowseCal2");
    grid->addWidget(browse2, 3, 4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1000);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    row->addLayout(grid, 1000);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    m_save = named(new QPushButton(QStringLiteral("Save calibration files to disk"), this), "btnSaveToDisk");
    auto *load =
        named(new QPushButton(QStringLiteral("Load calibration from slave"), this), "btnLoadCalibration");
    m_write =
        named(new QPushButton(QStringLiteral("WRITE CALIBRATION TO SLAVE"), this), "btnWriteCalibration");
    buttons->addWidget(m_save);
    buttons->addWidget(load);
    buttons->addWidget(m_write);
    buttons->addStretch(1);
    row->addLayout(buttons, 1);
    layout->addLayout(row);

    auto *boxes = new QHBoxLayout;
    auto *pressureGroup = named(new QGroupBox(QStringLiteral("Pressure calibration"), this), "groupBox");
    // Read-only because saving and writing take m_text1 and m_text2, not the contents of the
    // boxes; text typed here would reach neither the files nor the slave.
    m_pressure = named(new QPlainTextEdit(pressureGroup), "ptePressure");
    m_pressure->setReadOnly(true);
    (new QVBoxLayout(pressureGroup))->addWidget(m_pressure);
    auto *temperatureGroup =
        named(new QGroupBox(QStringLiteral("Temperature calibration"), this), "groupBox_2");
    m_temperature = named(new QPlainTextEdit(temperatureGroup), "pteTemperature");
    m_temperature->setReadOnly(true);
    (new QVBoxLayout(temperatureGroup))->addWidget(m_temperature);
    boxes->addWidget(pressureGroup);
    boxes->addWidget(temperatureGroup);
    layout->addLayout(boxes, 1);

    // Each widget is chained to the one before it, so the loop starts at 1: seven entries make six
    // setTabOrder() calls.
    QWidget *order[] = {m_file2, browse2, m_save, load, m_write, m_pressure, m_temperature};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
    QMetaObject::connectSlotsByName(this);
}

void wgtMODBUSMasterSlaveCalibration::setController(MODBUSMasterCardController *controller)
{
    m_controller = controller;
    if (!controller)
        return;
    // Both signals carry a gauge address and the receiving slots compare it with m_gaugeAddress,
    // so reports about gauges other than the open one do not disturb the form.
    connect(controller, &MODBUSMasterCardController::ziruduCalibration, this,
            &wgtMODBUSMasterSlaveCalibration::MODBUSMasterCalibration);
    connect(controller, &MODBUSMasterCardController::ziruduCalibrationUpdate, this,
            &wgtMODBUSMasterSlaveCalibration::MODBUSMasterCalibrationUpdate);
}

void wgtMODBUSMasterSlaveCalibration::setGaugeAddress(int gaugeAddress)
{
    // Must be stored before the load at the end starts, because the request and the filter on its
    // answer both use m_gaugeAddress. The one number holds slave and gauge index, which slaveOf()
    // and indexOf() separate for the label.
    m_gaugeAddress = gaugeAddress;
    DeskLog::linef("Calibration: set address %d", gaugeAddress);
    m_address->setText(
        QStringLiteral("Slave address: %1, gauge %2").arg(slaveOf(gaugeAddress)).arg(indexOf(gaugeAddress)));
    on_btnLoadCalibration_clicked();
}

// The box contents are themselves the waiting state. If the first file is chosen while the slave
// has not answered, the temperature box still reads "<loading>" and both buttons stay disabled
// until a second file is chosen or the answer comes.
void wgtMODBUSMasterSlaveCalibration::updateButtons()
{
    const QString loading = QLatin1String(LoadingText);
    const bool waiting = m_pressure->toPlainText() == loading || m_temperature->toPlainText() == loading;
    m_save->setEnabled(!waiting);
    m_write->setEnabled(!waiting);
}

void wgtMODBUSMasterSlaveCalibration::on_btnLoadCalibration_clicked()
{
    // The loading text goes in before the request is sent, so it cannot overwrite an answer. The
    // previous texts stay in m_text1 and m_text2 meanwhile; the disabled buttons keep them from
    // being saved or written.
    m_pressure->setPlainText(QLatin1String(LoadingText));
    m_temperature->setPlainText(QLatin1String(LoadingText));
    updateButtons();
    MODBUSMasterRequests::readCalibration(m_controller, m_gaugeAddress);
}

void wgtMODBUSMasterSlaveCalibration::MODBUSMasterCalibration(int address, const QString &text1,
                                                              const QString &text2)
{
    // An answer can arrive after the user has moved on to another gauge; without this test it
    // would be shown, and could be written, as the calibration of the wrong one.
    if (address != m_gaugeAddress) {
        DeskLog::linef("wgtMODBUSMasterSlaveCalibration: got cal for address %d (not ours, expecting %d)",
                       address, m_gaugeAddress);
        return;
    }
    DeskLog::linef("wgtMODBUSMasterSlaveCalibration: got cal for address %d", address);
    // An accepted answer replaces both texts, including one just read from a file, so the file
    // names are emptied as well: they no longer tell where the texts came from.
    m_text1 = text1;
    m_text2 = text2;
    m_file1->clear();
    m_file2->clear();
    m_pressure->setPlainText(text1);
    m_temperature->setPlainText(text2);
    updateButtons();
}

void wgtMODBUSMasterSlaveCalibration::browse(QString &text, QLineEdit *field, QPlainTextEdit *box,
                                             const QString &failure)
{
    // Text and file name are dropped before the dialog opens. After a cancel or a failed open the
    // text is therefore empty, and complete() refuses to save or write until it is supplied again.
    text.clear();
    field->clear();
    const QString chosen = UserPrompt::openFileName(this, QStringLiteral("Select Coefficient File"),
                                                    rememberedFolder(), CoeFilter, nullptr, dialogOptions());
    if (chosen.isEmpty())
        return;
    remember(chosen);
    QFile file(chosen);
    if (!file.open(QIODevice::ReadOnly)) {
        UserPrompt::critical(this, QStringLiteral("Failed to Open File"), failure);
        return;
    }
    const QByteArray bytes = file.readAll();
    // The text ends at the first zero byte: A, B, C, 0, D gives "ABC". Without a zero byte
    // indexOf() returns -1 and the whole file is taken.
    const int end = bytes.indexOf('\0');
    text = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
    field->setText(chosen);
    box->setPlainText(text);
    updateButtons();
}

void wgtMODBUSMasterSlaveCalibration::on_btnBrowseCal1_clicked()
{
    browse(m_text1, m_file1, m_pressure, QStringLiteral("Could not open the selected CFF file."));
}

void wgtMODBUSMasterSlaveCalibration::on_btnBrowseCal2_clicked()
{
    browse(m_text2, m_file2, m_temperature, QStringLiteral("Could not open the selected COE file."));
}

// Tests the stored texts rather than the boxes and shows the message itself, so callers simply
// return on false. One missing text is enough to refuse.
bool wgtMODBUSMasterSlaveCalibration::complete()
{
    if (!m_text1.isEmpty() && !m_text2.isEmpty())
        return true;
    incomplete(this);
    return false;
}

// Returns false for a cancelled dialog as well as for a failed write, but only the failure brings
// up a message. The folder is remembered before writing, so it is kept even if the write fails.
bool wgtMODBUSMasterSlaveCalibration::saveOne(const QString &caption, const QString &text)
{
    const QString chosen =
        UserPrompt::saveFileName(this, caption, QStringLiteral("%1/MODBUS.COE").arg(rememberedFolder()),
                                 CoeFilter, nullptr, dialogOptions());
    if (chosen.isEmpty())
        return false;
    remember(chosen);
    QString error;
    if (!StagedFile::writeAll(chosen, text.toLatin1(), &error)) {
        DeskLog::line(QStringLiteral("Calibration: %1").arg(error));
        UserPrompt::critical(this, QStringLiteral("Failed to Save Coefficient File"),
                             QStringLiteral("Failed to save the COE file."));
        return false;
    }
    return true;
}

void wgtMODBUSMasterSlaveCalibration::on_btnSaveToDisk_clicked()
{
    if (!complete())
        return;
    // Two dialogs in turn, the pressure text first. Cancelling or failing the first one skips the
    // second.
    if (saveOne(QStringLiteral("Save Coefficients File"), m_text1))
        saveOne(QStringLiteral("Save Coefficient File"), m_text2);
}

void wgtMODBUSMasterSlaveCalibration::on_btnWriteCalibration_clicked()
{
    if (!complete())
        return;
    // Any answer other than Yes ends here with nothing sent and no result awaited.
    if (UserPrompt::question(
            this, QStringLiteral("Really Update Calibration?"),
            QStringLiteral("Are you sure you want to save this calibration to the slave?")) !=
        QMessageBox::Yes)
        return;
    // The flag is raised only for a request that went out. Raising it after a failed send would
    // let an unrelated result pass as the answer to this write.
    if (!MODBUSMasterRequests::writeCalibration(m_controller, m_gaugeAddress, m_text1, m_text2))
        MODBUSMasterForms::tellNotSent(this);
    else
        m_writePending = true;
}

void wgtMODBUSMasterSlaveCalibration::MODBUSMasterCalibrationUpdate(int address, const QString &result)
{
    if (address != m_gaugeAddress)
        return;
    // Only the answer to this page's write is shown.
    if (!m_writePending) {
        DeskLog::linef("MESSAGE_MODBUSMASTER_WRITE_CAL : result for gauge %d that nobody asked for; dropped",
                       address);
        return;
    }
    // Cleared before the message is shown, so a further result that arrives while the box is open
    // is dropped instead of opening another one.
    m_writePending = false;
    UserPrompt::information(this, QStringLiteral("Slave Calibration Update Results"), result);
    // The result text is not examined, so the gauge information is requested again whether the
    // slave reported success or not.
    if (m_controller)
        m_controller->requestGaugeInfo(m_gaugeAddress);
}

void wgtMODBUSMasterSlaveCalibration::on_btnBack_clicked()
{
    if (m_controller)
        if (MODBUSMasterPanel *panel = m_controller->panel())
            panel->backFromCalibration();
}
