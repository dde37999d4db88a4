/*
 * Lets the user browse the units and jobs in a data folder, choose file types and dates, and then
 * delete, export, view or reprocess that data. A selection runs downwards, from loadSystems()
 * through selectSystem(), loadJobs() and selectJob() to refreshJobPanel(), and each level clears
 * the ones below it first. Job folders are scanned by DataFileJobSet objects, kept by job name,
 * whose completion signal fills in sizes and file types. With a connection set, unit and job come
 * from it instead of the tables. Table refills block signals and m_comboGuard mutes the folder
 * box, so that the page's own changes do not start new loads.
 */
#include "wgtManageData.h"

#include "ButtonStyles.h"
#include "DataFile.h"
#include "DayName.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "DownloadFormat.h"
#include "DownloadManager.h"
#include "FileChoosers.h"
#include "GdfCsvConverter.h"
#include "GdfToolActions.h"
#include "JobMaintenance.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "TLCloudEngine.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgEmailFile.h"
#include "dlgExportProgress.h"
#include "dlgManageDataDatePicker.h"
#include "wgtCorrelationDecoder.h"
#include "wgtExportData.h"
#include "wgtQuickViewCSV.h"
#include "wgtReprocessSwappedCOE.h"
#include "wgtTimeCorrection.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QFocusEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The order of digits and dashes matches the input mask of the two date fields, so a formatted day
// can be put straight into them.
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// An invalid date gives an empty string, which leaves a date field without a valid date.
QString day(const QDate &date)
{
    return date.toString(kDayFormat);
}

// Shows the wait cursor for the life of the object.
class WaitCursor
{
public:
    // processEvents() makes the cursor appear before the blocking work begins. It also runs
    // whatever events are waiting, so slots of this page may be entered from inside this
    // constructor.
    WaitCursor()
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::processEvents();
    }
    // Override cursors form a stack and each object takes off the one it put on, so nested scopes
    // work. A copy would take one off too many, which is why copying is deleted.
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Selection is by whole rows, with several at once only if multiple is set. The table has no
// parent yet; the layout it is added to supplies one.
QTableWidget *makeTable(const QString &name, const QStringList &headers, bool multiple)
{
    auto *table = new QTableWidget(0, headers.size());
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection
                                     : QAbstractItemView::SingleSelection);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

void setCell(QTableWidget *table, int row, int column, const QString &text, const QVariant &key)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // Callers store the same key in each cell of a row, so whichever cell comes first in
    // selectedItems() identifies the row. The shown text need not equal the key.
    item->setData(Qt::UserRole, key);
    // The table takes ownership of the item and deletes the one that was in this place.
    table->setItem(row, column, item);
}

// The key of the first selected cell; with none selected, row 0 is selected and gives it.
QString selectedKey(QTableWidget *table)
{
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    if (!selected.isEmpty())
        return selected.first()->data(Qt::UserRole).toString();
    // Selecting a row would emit itemSelectionChanged, whose slot is what led here, so signals are
    // off for that moment. The table must have at least one row; both callers check this before
    // they call.
    table->blockSignals(true);
    table->selectRow(0);
    table->blockSignals(false);
    return table->item(0, 0)->data(Qt::UserRole).toString();
}

// A box text holding names as the user typed them: never taken for markup.
QString plain(const QString &text)
{
    // Text such as "<b>x</b>" would be shown by a message box as a bold x; it is converted to
    // escaped text and appears as typed. Text without markup is returned unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// One file gives "1 file (...)", any other count gives "files". The byte count is cut to the
// largest qint64 first, since a larger one would turn negative in the conversion.
QString filesText(int count, quint64 bytes)
{
    return QStringLiteral("%1 file%2 (%3)")
        .arg(QLocale().toString(count), count == 1 ? QString() : QStringLiteral("s"),
             formatByteSize(qint64(qMin<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()))), true));
}
} // namespace

// One set of hooks shared by all pages of this class, created on first use. Where a hook is set,
// the page calls it instead of opening its own dialog.
wgtManageData::Tools &wgtManageData::tools()
{
    static Tools registered;
    return registered;
}

// A file in the application's own configuration folder, shared by loadHistory() and saveHistory().
QString wgtManageData::historyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/dataFolderHistory.json");
}

// Builds the page but lists nothing yet: the timer that starts the first load is only started by
// setConnection(), so that has to be called even when no unit is connected, then with null.
wgtManageData::wgtManageData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtManageData"));
    m_dataFolder = deskHost() ? deskHost()->dataLocation() : QDir::homePath() + QStringLiteral("/data");
    // The default folder goes in before the stored history is read, so it comes first and
    // loadHistory() skips it as a duplicate.
    m_history.append(m_dataFolder);
    loadHistory();

    buildForm();
    findChild<QPushButton *>(QStringLiteral("btnEmailExportedData"))->hide();
    // Without a host no permission is granted and the buttons stay hidden. The buttons are looked
    // up by name, so buildForm() has to run before this.
    const bool advanced = deskHost() && deskHost()->hasPermission(QStringLiteral("advancedFunctions"));
    const bool testing = deskHost() && deskHost()->hasPermission(QStringLiteral("testFunctionality"));
    findChild<QPushButton *>(QStringLiteral("btnTestDecode"))->setVisible(advanced);
    findChild<QPushButton *>(QStringLiteral("btnTestView"))->setVisible(testing);
    findChild<QPushButton *>(QStringLiteral("btnTolvar150Recalc"))->setVisible(testing);
    // The fields are watched for loss of focus, so that a date typed without pressing Enter still
    // counts; see eventFilter().
    m_txtStartDate->installEventFilter(this);
    m_txtEndDate->installEventFilter(this);

    m_exportTimer = new QTimer(this);
    m_exportTimer->setInterval(50);
    connect(m_exportTimer, &QTimer::timeout, this, &wgtManageData::exportTimer);
    m_initTimer = new QTimer(this);
    m_initTimer->setInterval(50);
    connect(m_initTimer, &QTimer::timeout, this, &wgtManageData::initTimer);
    updateExportFileStatus();
}

// The job sets are also child objects, but child deletion comes only after the members of this
// class are gone. Deleting them here ends them while the page is still whole.
wgtManageData::~wgtManageData()
{
    deleteAllJobSets();
    saveHistory();
}

// Creates the widgets and then connects them. Buttons are tied to their slots by object name near
// the end, so a new button needs a name and a slot that fit together.
void wgtManageData::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    auto button = [this](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        return b;
    };

    auto *title = new QHBoxLayout;
    m_btnBack = button("btnBack", QStringLiteral("BACK"));
    m_btnBack->setStyleSheet(ButtonStyles::close());
    auto *titleLabel = new QLabel(QStringLiteral("Data Management"), this);
    titleLabel->setObjectName(QStringLiteral("lblTitle"));
    QFont big = titleLabel->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    titleLabel->setFont(big);
    title->addWidget(m_btnBack);
    title->addWidget(titleLabel, 1);
    layout->addLayout(title);

    auto *folderRow = new QHBoxLayout;
    auto *lblDataFolder = new QLabel(QStringLiteral("Data folder"), this);
    lblDataFolder->setObjectName(QStringLiteral("lblDataFolder"));
    m_cbxDataFolder = new QComboBox(this);
    m_cbxDataFolder->setObjectName(QStringLiteral("cbxDataFolder"));
    m_cbxDataFolder->setEditable(true);
    m_cbxDataFolder->setInsertPolicy(QComboBox::NoInsert);
    // The box starts with the current folder as its only row; consolidateDataFolders() adds the
    // history. Paths are shown with native separators but kept with forward slashes in
    // m_dataFolder.
    m_cbxDataFolder->addItem(QDir::toNativeSeparators(m_dataFolder));
    QPushButton *browse = button("btnDataFolderBrowse", QStringLiteral("..."));
    m_btnForgetDataFolder = button("btnForgetDataFolder", QStringLiteral("Forget"));
    folderRow->addWidget(lblDataFolder);
    folderRow->addWidget(m_cbxDataFolder, 1);
    folderRow->addWidget(browse);
    folderRow->addWidget(m_btnForgetDataFolder);
    // Kept as a list because setConnection() hides and shows the whole row at once: a connected
    // unit leaves no folder to choose.
    m_dataFolderRow = {lblDataFolder, m_cbxDataFolder, browse, m_btnForgetDataFolder};
    layout->addLayout(folderRow);

    auto *grpManage = new QGroupBox(QStringLiteral("Manage local data"), this);
    grpManage->setObjectName(QStringLiteral("grpManageLocalData"));
    auto *manageLayout = new QVBoxLayout(grpManage);
    m_wgtExportFileOptions = new QWidget(grpManage);
    m_wgtExportFileOptions->setObjectName(QStringLiteral("wgtExportFileOptions"));
    auto *exportRow = new QHBoxLayout(m_wgtExportFileOptions);
    exportRow->setContentsMargins(0, 0, 0, 0);
    m_lblExportFileStatus = new QLabel(m_wgtExportFileOptions);
    m_lblExportFileStatus->setObjectName(QStringLiteral("lblExportFileStatus"));
    exportRow->addWidget(m_lblExportFileStatus, 1);
    for (auto [name, text] :
         {std::pair{"btnQuickViewExportedData", "Quick view"}, std::pair{"btnOpenExportedData", "Open"},
          std::pair{"btnEmailExportedData", "EMail export file"},
          std::pair{"btnSaveExportedData", "Save exported data"},
          std::pair{"btnDeleteExportedData", "Delete exported data"}})
        exportRow->addWidget(button(name, QLatin1String(text)));
    m_lblManageLocalDataDesc = new QLabel(grpManage);
    m_lblManageLocalDataDesc->setObjectName(QStringLiteral("lblManageLocalDataDesc"));
    // Serial number, comment and job name end up in this label, so it must not read them as
    // markup.
    m_lblManageLocalDataDesc->setTextFormat(Qt::PlainText);
    manageLayout->addWidget(m_wgtExportFileOptions);
    manageLayout->addWidget(m_lblManageLocalDataDesc);

    m_wgtSNAndJob = new QWidget(grpManage);
    m_wgtSNAndJob->setObjectName(QStringLiteral("wgtSNAndJob"));
    auto *snJob = new QHBoxLayout(m_wgtSNAndJob);
    snJob->setContentsMargins(0, 0, 0, 0);
    m_tableSystems = makeTable(QStringLiteral("tableSystems"),
                               {QStringLiteral("Step 1: SN"), QStringLiteral("Description")}, false);
    m_tableJobs = makeTable(QStringLiteral("tableJobs"),
                            {QStringLiteral("Step 2: Job"), QStringLiteral("Disk space")}, false);
    auto *jobButtons = new QVBoxLayout;
    QPushButton *archive = button("btnArchiveJob", QStringLiteral("Archive"));
    archive->setEnabled(false);
    jobButtons->addWidget(archive);
    jobButtons->addWidget(button("btnDeleteJob", QStringLiteral("Delete entire job")));
    jobButtons->addStretch(1);
    m_tableSystems->setMinimumHeight(130);
    m_tableJobs->setMinimumHeight(130);
    snJob->addWidget(m_tableSystems, 1);
    snJob->addWidget(m_tableJobs, 1);
    snJob->addLayout(jobButtons);
    manageLayout->addWidget(m_wgtSNAndJob, 2);

    auto *typesRow = new QHBoxLayout;
    // The only one of the three tables that allows several rows, because data can be deleted for
    // more than one file type at a time.
    m_tableFileTypes = makeTable(QStringLiteral("tableFileTypes"),
                                 {QStringLiteral("File type"), QStringLiteral("Date range"),
                                  QStringLiteral("On disk"), QStringLiteral("Selected")},
                                 true);
    auto *dates = new QVBoxLayout;
    auto *instruction = new QLabel(
        QStringLiteral(
            "Select file types on the left, then select your start and end dates. Format: (YYYY-MM-DD)"),
        grpManage);
    instruction->setObjectName(QStringLiteral("lblDateInstruction"));
    instruction->setWordWrap(true);
    dates->addWidget(instruction);
    auto dateField = [&](const char *name, const QString &label) {
        auto *row = new QHBoxLayout;
        auto *l = new QLabel(label, grpManage);
        auto *edit = new QLineEdit(grpManage);
        edit->setObjectName(QLatin1String(name));
        edit->setInputMask(QStringLiteral("9999-99-99")); // digits only: "#" would take signs
        row->addWidget(l);
        row->addWidget(edit, 1);
        dates->addLayout(row);
        return edit;
    };
    m_txtStartDate = dateField("txtStartDate", QStringLiteral("Start"));
    m_txtEndDate = dateField("txtEndDate", QStringLiteral("End"));
    auto *dateButtons = new QHBoxLayout;
    m_btnSelectAllDates = button("btnSelectAllDates", QStringLiteral("All dates"));
    m_btnPickDates = button("btnPickDates", QStringLiteral("Pick dates"));
    dateButtons->addWidget(m_btnSelectAllDates);
    dateButtons->addWidget(m_btnPickDates);
    dates->addLayout(dateButtons);
    dates->addStretch(1);
    m_tableFileTypes->setMinimumHeight(170);
    typesRow->addWidget(m_tableFileTypes, 3);
    typesRow->addLayout(dates, 1);
    manageLayout->addLayout(typesRow, 3);
    m_lblUnreadableFolders = new QLabel(grpManage);
    m_lblUnreadableFolders->setObjectName(QStringLiteral("lblUnreadableFolders"));
    m_lblUnreadableFolders->setTextFormat(Qt::PlainText);
    m_lblUnreadableFolders->setWordWrap(true);
    m_lblUnreadableFolders->setStyleSheet(QStringLiteral("color: rgb(170, 0, 0)"));
    m_lblUnreadableFolders->hide();
    manageLayout->addWidget(m_lblUnreadableFolders);

    auto *actions = new QHBoxLayout;
    m_btnDeleteSelectedData = button("btnDeleteSelectedData", QStringLiteral("Delete selected data"));
    actions->addWidget(m_btnDeleteSelectedData);
    actions->addWidget(button("btnUpdateThumbnails", QStringLiteral("Update thumbnails")));
    actions->addWidget(button("btnDeleteInvalidDiagnostics", QStringLiteral("Delete invalid diagnostics")));
    actions->addWidget(button("btnAdvancedExport", QStringLiteral("Export to CSV")));
    actions->addStretch(1);
    QPushButton *viewer = button("btnDataViewer", QStringLiteral("DATA\nVIEWER"));
    viewer->setMinimumHeight(50);
    viewer->setMinimumWidth(110);
    viewer->setStyleSheet(ButtonStyles::mainAction());
    actions->addWidget(viewer);
    manageLayout->addLayout(actions);
    m_lblActionResult = new QLabel(grpManage);
    m_lblActionResult->setObjectName(QStringLiteral("lblActionResult"));
    m_lblActionResult->setTextFormat(Qt::PlainText);
    m_lblActionResult->setWordWrap(true);
    manageLayout->addWidget(m_lblActionResult);
    layout->addWidget(grpManage, 1);

    auto *grpMore = new QGroupBox(QStringLiteral("Additional data processing options"), this);
    grpMore->setObjectName(QStringLiteral("grpAdditionalOptions"));
    auto *more = new QGridLayout(grpMore);
    int at = 0;
    for (auto [name, text] : {std::pair{"btnExportToCSV", "Export GDF files to CSV individually"},
                              std::pair{"btnExportSingleToCSV", "Export a single GDF file to CSV"},
                              std::pair{"btnExportOneFilePerGauge", "Export one file per gauge"},
                              std::pair{"btnCorrectTimestamps", "Correct timestamps"},
                              std::pair{"btnReprocess", "Reprocess individual raw data files"},
                              std::pair{"btnTolvar150Recalc", "Tolvar150 reprocess"},
                              std::pair{"btnTestDecode", "Calibration calculator"},
                              std::pair{"btnTestView", "Correlation decoder test"},
                              std::pair{"btnReprocessSwappedCOE", "Reprocess swapped COE"}}) {
        // Fills the grid three to a row: index 4 goes to row 1, column 1. A new entry in the list
        // shifts the ones after it.
        more->addWidget(button(name, QLatin1String(text)), at / 3, at % 3);
        ++at;
    }
    // The loop keeps no pointers, so this button is fetched by name; setConnection() needs it to
    // show it only while a unit is connected.
    m_btnExportToCSV = findChild<QPushButton *>(QStringLiteral("btnExportToCSV"));
    layout->addWidget(grpMore);

    // Slots named after their widgets.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        // The button "btnBack" looks for the slot "on_btnBack_clicked()". If there is no such slot
        // the index is -1 and the button is left unconnected without a message, so a misspelt name
        // shows only as a button that does nothing.
        const QByteArray slot = "on_" + b->objectName().toLatin1() + "_clicked()";
        const int index = metaObject()->indexOfSlot(slot.constData());
        if (index >= 0)
            connect(b, &QPushButton::clicked, this,
                    [this, index] { metaObject()->method(index).invoke(this); });
    }
    connect(m_tableSystems, &QTableWidget::itemSelectionChanged, this,
            &wgtManageData::on_tableSystems_itemSelectionChanged);
    connect(m_tableJobs, &QTableWidget::itemSelectionChanged, this,
            &wgtManageData::on_tableJobs_itemSelectionChanged);
    connect(m_tableFileTypes, &QTableWidget::itemSelectionChanged, this,
            &wgtManageData::on_tableFileTypes_itemSelectionChanged);
    connect(m_txtStartDate, &QLineEdit::returnPressed, this, &wgtManageData::on_txtStartDate_returnPressed);
    connect(m_txtEndDate, &QLineEdit::returnPressed, this, &wgtManageData::on_txtEndDate_returnPressed);
    // The slot takes the text, not an index, so it is connected to currentTextChanged in spite of
    // its name.
    connect(m_cbxDataFolder, &QComboBox::currentTextChanged, this,
            &wgtManageData::on_cbxDataFolder_currentIndexChanged);
    connect(m_cbxDataFolder, &QComboBox::editTextChanged, this,
            &wgtManageData::on_cbxDataFolder_editTextChanged);
}

// ---- binding ----

void wgtManageData::setConnection(SCADAConnection *connection)
{
    // Cuts the old connection off from this page. Otherwise its closing would later throw the page
    // out of the unit that has been set since.
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (connection) {
        // Both the closing and the destruction of the connection lead back to browsing, so the
        // page does not go on using an object that is gone.
        connect(connection, &SCADAConnection::connectionClosed, this, &wgtManageData::connectionGone);
        connect(connection, &QObject::destroyed, this, &wgtManageData::connectionGone);
        m_dataFolder = deskHost() ? deskHost()->dataLocation() : m_dataFolder;
        // Changing the text of the current row emits the box's text signals, whose slots would
        // reload the folder; the guard makes them return at once.
        ++m_comboGuard;
        m_cbxDataFolder->setItemText(m_cbxDataFolder->currentIndex(), QDir::toNativeSeparators(m_dataFolder));
        --m_comboGuard;
        m_lblManageLocalDataDesc->setText(QStringLiteral("SN: %1 (%2)\nJob: %3\n")
                                              .arg(UnitNames::shown(connection->serialNumber()),
                                                   UnitNames::shown(connection->comments()),
                                                   UnitNames::shown(connection->job())));
        // The tables are emptied as well as hidden, so that no row of an earlier browsing session
        // can be selected or acted on while the unit is connected.
        m_wgtSNAndJob->hide();
        m_tableSystems->clearContents();
        m_tableSystems->setRowCount(0);
        m_tableJobs->clearContents();
        m_tableJobs->setRowCount(0);
        m_btnExportToCSV->show();
        for (QWidget *w : m_dataFolderRow)
            w->hide();
        // The serial number to preselect matters only to the list built while browsing.
        m_pendingSerial.clear();
    } else {
        m_lblManageLocalDataDesc->setText(QStringLiteral("Select a SN in the upper left, then a Job in the "
                                                         "upper right, then select file types to manage.\n"));
        m_wgtSNAndJob->show();
        m_btnExportToCSV->hide();
        for (QWidget *w : m_dataFolderRow)
            w->show();
    }
    m_initialised = false;
    // Loading waits for the timer's first tick. Several calls in quick succession restart the
    // timer and so end in a single load for the last connection.
    m_initTimer->start();
}

// Runs from the destroyed signal too, when the connection is already being taken down. The pointer
// is therefore cleared first, which makes setConnection() skip its disconnect on that object.
void wgtManageData::connectionGone()
{
    // The unit went away: the page browses again.
    m_connection = nullptr;
    setConnection(nullptr);
}

// Does the load once per setConnection(). Flag and timer are settled before the work, because
// loadSystems() processes events and another tick could otherwise enter here again.
void wgtManageData::initTimer()
{
    if (m_initialised)
        return;
    m_initialised = true;
    m_initTimer->stop();
    // Called without reload, since loadSystems() follows directly; with it, the folder would be
    // listed twice.
    consolidateDataFolders(false);
    loadSystems();
}

void wgtManageData::on_btnTestView_clicked()
{
    // The QPointer notices if the dialog has already deleted the decoder; the delete after the run
    // then acts on null and does nothing.
    QPointer<wgtCorrelationDecoder> decoder = new wgtCorrelationDecoder(this);
    auto *dialog = new WidgetDialog(this, QStringLiteral("Correlation Decoder"), decoder, 400, 450);
    dialog->setWindowState(dialog->windowState() | Qt::WindowMaximized);
    WidgetDialog::run(dialog);
    delete decoder.data();
}

// While browsing this leaves for the main screen. With a unit connected it first returns the page
// to browsing and then shows the connection window if the host has one, otherwise the main screen.
void wgtManageData::on_btnBack_clicked()
{
    if (!m_connection) {
        if (deskHost())
            deskHost()->showMainScreen();
        return;
    }
    setConnection(nullptr);
    if (deskHost()) {
        if (deskHost()->hasConnectionWindow())
            deskHost()->showConnectionWindow();
        else
            deskHost()->showMainScreen();
    }
}

// ---- paths ----

QString wgtManageData::serialFolder(const QString &serial)
{
    // An empty result means the serial number cannot serve as a folder name. Callers have to test
    // for it before they append to the path, or they would build one from the root.
    const QString folder = LocalDataListing::serialFolder(m_dataFolder, serial);
    if (folder.isEmpty()) {
        DeskLog::line(QStringLiteral("Unusable serial number: ") + UnitNames::shown(serial));
        return folder;
    }
    // A missing folder is created only below the host's own data location; a folder the user
    // merely browses is not changed.
    if (deskHost() && m_dataFolder == deskHost()->dataLocation() && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
    return folder;
}

// Empty if either the unit or the job gives no usable folder name, so callers need one test for
// both.
QString wgtManageData::selectedJobFolder()
{
    const QString serial = serialFolder(m_selectedSerial);
    if (serial.isEmpty() || !UnitNames::isSafe(m_selectedJob))
        return QString();
    return serial + QLatin1Char('/') + m_selectedJob;
}

// Each job has at most one export file, in its own folder. Unlike serialFolder() this creates no
// folder, so it can be used just to look whether the file exists.
QString wgtManageData::exportFilePath() const
{
    const QString job = LocalDataListing::jobFolder(m_dataFolder, m_selectedSerial, m_selectedJob);
    return job.isEmpty() ? QString() : job + QStringLiteral("/export.csv");
}

// ---- data folder and history ----

void wgtManageData::loadHistory()
{
    QFile file(historyPath());
    // A history that cannot be opened, as on a first start, is no error: the list keeps the
    // default folder.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Reads at most 4 MB (4194304 bytes). A longer file is cut off, no longer parses as an array
    // and is ignored with a log line.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(4 * 1024 * 1024));
    if (!doc.isArray()) {
        DeskLog::line(QStringLiteral("Ignoring an unreadable data folder history: ") + file.fileName());
        return;
    }
    for (const QJsonValue &value : doc.array()) {
        // An entry that is not a string becomes empty here and is skipped, as are folders already
        // in the list.
        const QString folder = value.toString();
        if (!folder.isEmpty() && !m_history.contains(folder))
            m_history.append(folder);
    }
}

void wgtManageData::saveHistory() const
{
    QJsonArray array;
    for (const QString &folder : m_history)
        array.append(folder);
    // The configuration folder may not exist yet, and writing does not rely on it being there. A
    // failure is only logged, since this runs while the page is being destroyed.
    QDir().mkpath(QFileInfo(historyPath()).path());
    QString error;
    if (!StagedFile::writeAll(historyPath(), QJsonDocument(array).toJson(), &error))
        DeskLog::line(QStringLiteral("Cannot save the data folder history: ") + error);
}

// Rebuilds the folder box as the current text followed by the history. With reload it also takes
// the current text as the new data folder and lists its units.
void wgtManageData::consolidateDataFolders(bool reload)
{
    // The guard is a counter and not a flag because callers already hold it; a flag reset at the
    // end here would open it too early for them.
    ++m_comboGuard;
    const QString current = m_cbxDataFolder->currentText();
    DeskLog::line(QStringLiteral("Consolidate: text = ") + current);
    // Removes rows around the current one until it is alone. With three rows and row 1 current,
    // row 0 goes first, the current row becomes 0, and then row 1 goes.
    while (m_cbxDataFolder->count() > 1)
        m_cbxDataFolder->removeItem(m_cbxDataFolder->currentIndex() == 0 ? 1 : 0);
    m_cbxDataFolder->setItemText(0, current);
    for (const QString &folder : m_history) {
        const QString shown = QDir::toNativeSeparators(folder);
        // The exact, case-sensitive match keeps the current folder from appearing twice, while two
        // paths that differ in case stay separate rows.
        if (m_cbxDataFolder->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            m_cbxDataFolder->addItem(shown);
    }
    if (reload) {
        m_dataFolder = QDir::fromNativeSeparators(current);
        loadSystems();
    }
    // Checked after the reload above, which can create the host's data folder. For a folder that
    // does not exist, such as a half-typed path, the buttons that work on its data are disabled.
    const bool exists = QFileInfo(m_dataFolder).isDir();
    for (const char *name :
         {"btnAdvancedExport", "btnUpdateThumbnails", "btnDataViewer", "btnDeleteJob",
          "btnDeleteInvalidDiagnostics", "btnDeleteSelectedData", "btnExportSingleToCSV", "btnExportToCSV",
          "btnPickDates", "btnReprocess", "btnSelectAllDates", "btnTestDecode", "btnTestView"})
        findChild<QPushButton *>(QLatin1String(name))->setEnabled(exists);
    // The host's own data location cannot be forgotten; without a host the button stays enabled.
    m_btnForgetDataFolder->setEnabled(!deskHost() || m_dataFolder != deskHost()->dataLocation());
    --m_comboGuard;
}

void wgtManageData::on_cbxDataFolder_currentIndexChanged(const QString &text)
{
    // Changes made by the page itself arrive here as well, and are dropped while the guard is up.
    if (m_comboGuard)
        return;
    ++m_comboGuard;
    DeskLog::line(QStringLiteral("Selected ") + text);
    m_cbxDataFolder->setItemText(m_cbxDataFolder->currentIndex(), text);
    consolidateDataFolders(true);
    --m_comboGuard;
}

// Fires on each change of the typed text, so intermediate paths are loaded too. They leave no
// trace in the history, because loadSystems() adds a folder only if it holds units.
void wgtManageData::on_cbxDataFolder_editTextChanged(const QString &text)
{
    if (m_comboGuard)
        return;
    ++m_comboGuard;
    // Writes the typed text into the current row, which is the row consolidateDataFolders() keeps.
    m_cbxDataFolder->setItemText(m_cbxDataFolder->currentIndex(), text);
    consolidateDataFolders(true);
    --m_comboGuard;
}

void wgtManageData::on_btnDataFolderBrowse_clicked()
{
    const QString folder = askExistingDirectory(this, QStringLiteral("Select Data Folder"),
                                                m_cbxDataFolder->currentText(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // A folder picked in the dialog is remembered at once, even if it holds no units yet, unlike
    // one that was typed.
    if (!m_history.contains(folder)) {
        m_history.append(folder);
        m_history.sort(Qt::CaseSensitive);
    }
    ++m_comboGuard;
    m_cbxDataFolder->setItemText(m_cbxDataFolder->currentIndex(), QDir::toNativeSeparators(folder));
    consolidateDataFolders(true);
    --m_comboGuard;
}

void wgtManageData::on_btnForgetDataFolder_clicked()
{
    const QString current = QDir::fromNativeSeparators(m_cbxDataFolder->currentText());
    const QString home = deskHost() ? deskHost()->dataLocation() : m_history.value(0);
    if (current == home)
        return;
    ++m_comboGuard;
    // Both spellings are removed: the one with forward slashes, as the history normally stores it,
    // and the one with native separators, as the box shows it.
    m_history.removeAll(current);
    m_history.removeAll(m_cbxDataFolder->currentText());
    // After forgetting, the page moves to the home folder and reloads, so it does not stay on a
    // folder that is no longer listed.
    m_cbxDataFolder->setItemText(m_cbxDataFolder->currentIndex(), QDir::toNativeSeparators(home));
    consolidateDataFolders(true);
    --m_comboGuard;
}

// ---- units and jobs ----

void wgtManageData::setSystemRow(int row, const SystemEntry &entry)
{
    // Both cells carry the serial number as key, so a click on the description selects the same
    // unit.
    setCell(m_tableSystems, row, 0, entry.serial, entry.serial);
    setCell(m_tableSystems, row, 1, entry.description, entry.serial);
}

// Lists the units of the data folder and selects one. With a unit connected the table stays empty
// and only the selection that follows has an effect.
void wgtManageData::loadSystems()
{
    {
        WaitCursor wait;
        // Signals are off while the rows are built; otherwise selecting a row would run
        // selectSystem() on a table still in progress. It is called once by hand below.
        m_tableSystems->blockSignals(true);
        m_tableSystems->clearContents();
        m_tableSystems->setRowCount(0);
        const bool advanced = deskHost() && deskHost()->hasPermission(QStringLiteral("advancedFunctions"));
        findChild<QPushButton *>(QStringLiteral("btnTestDecode"))->setVisible(advanced);
        if (!m_connection) {
            if (deskHost() && m_dataFolder == deskHost()->dataLocation())
                QDir().mkpath(m_dataFolder);
            m_systems = LocalDataListing::listSystems(m_dataFolder);
            // Only folders in which units were found are remembered, so a typing error does not
            // enter the history.
            if (!m_systems.isEmpty() && !m_history.contains(m_dataFolder))
                m_history.append(m_dataFolder);
            for (const SystemEntry &entry : m_systems) {
                const int row = m_tableSystems->rowCount();
                m_tableSystems->insertRow(row);
                setSystemRow(row, entry);
            }
        }
        if (m_tableSystems->rowCount() > 0) {
            int row = 0;
            // Looks for the unit that was asked for in advance. With none asked for the loop does
            // not run, and if it is not in the list row 0 is taken.
            for (int r = 0; r < m_tableSystems->rowCount() && !m_pendingSerial.isEmpty(); ++r)
                if (m_tableSystems->item(r, 0)->text() == m_pendingSerial)
                    row = r;
            m_tableSystems->selectRow(row);
            m_tableSystems->resizeColumnsToContents();
        }
        m_tableSystems->blockSignals(false);
    }
    // Called outside the block, so the wait cursor is already gone; loadJobs() sets its own.
    selectSystem();
    QTimer::singleShot(50, this, &wgtManageData::clearDelayedStart);
}

void wgtManageData::on_tableSystems_itemSelectionChanged()
{
    selectSystem();
}

// Clears the selected unit and job and both lower tables before anything else. Whatever returns
// early below then leaves no job of the previous unit selected.
void wgtManageData::selectSystem()
{
    m_selectedSerial.clear();
    m_selectedJob.clear();
    m_tableJobs->blockSignals(true);
    m_tableJobs->clearContents();
    m_tableJobs->setRowCount(0);
    m_tableJobs->blockSignals(false);
    m_tableFileTypes->clearContents();
    m_tableFileTypes->setRowCount(0);
    if (m_connection) {
        m_selectedSerial = m_connection->serialNumber();
        // The serial number comes from the device and is about to be part of a path. If it does
        // not pass, it is cleared, and loadJobs() and selectJob() then have nothing to open.
        if (!UnitNames::isSafe(m_selectedSerial)) {
            DeskLog::line(QStringLiteral("The unit's serial number names no folder: ") +
                          UnitNames::shown(m_selectedSerial));
            m_selectedSerial.clear();
        }
    } else {
        if (m_tableSystems->rowCount() == 0) {
            // Still needed with no unit: it drops the jobs and the scans of the previous folder
            // and empties the panel.
            loadJobs();
            return;
        }
        m_selectedSerial = selectedKey(m_tableSystems);
    }
    loadJobs();
}

// The map is cleared right after, so that no lookup by job name can return a deleted set.
void wgtManageData::deleteAllJobSets()
{
    qDeleteAll(m_jobSets);
    m_jobSets.clear();
}

DataFileJobSet *wgtManageData::startJobSet(const QString &job, const QString &folder)
{
    // Replaces an earlier set for the same job. take() gives null if there was none, and deleting
    // null does nothing.
    delete m_jobSets.take(job);
    auto *set = new DataFileJobSet(folder, this);
    connect(set, &DataFileJobSet::fileListComplete, this, &wgtManageData::jobSetFileListComplete);
    m_jobSets.insert(job, set);
    // Started last: jobSetFileListComplete() looks the set up in m_jobSets, so signal and map
    // entry have to be in place before the scan can report.
    set->startScan();
    return set;
}

// The pointer leads into m_jobs and holds only until the list changes. storeJob() may append and
// sort, so a record needed longer has to be copied.
wgtManageData::JobRecord *wgtManageData::findJob(const QString &name)
{
    for (JobRecord &record : m_jobs)
        if (record.name == name)
            return &record;
    return nullptr;
}

// Updates the record of a known job in place, else adds it and sorts the list. The order is by
// character code, so "Beta" comes before "alpha".
void wgtManageData::storeJob(const JobRecord &record)
{
    if (JobRecord *existing = findJob(record.name)) {
        existing->folder = record.folder;
        existing->size = record.size;
        existing->archived = record.archived;
        return;
    }
    m_jobs.append(record);
    std::sort(m_jobs.begin(), m_jobs.end(),
              [](const JobRecord &a, const JobRecord &b) { return a.name < b.name; });
}

void wgtManageData::setJobRow(int row, const JobRecord &record)
{
    QString size;
    // An archived job is tested first, since it is not scanned and its size is already known. For
    // the others a negative size means that the scan has not finished.
    if (record.archived)
        size = QStringLiteral("%1 (archived)").arg(formatByteSize(record.size, true));
    else if (record.size < 0)
        size = QStringLiteral("<calculating>");
    else
        size = formatByteSize(record.size, true);
    setCell(m_tableJobs, row, 0, record.name, record.name);
    setCell(m_tableJobs, row, 1, size, record.name);
}

// Drops the jobs of the previous unit together with their scans, then lists those of the selected
// one. With a unit connected no rows are made, and selectJob() sets up the single job instead.
void wgtManageData::loadJobs()
{
    {
        WaitCursor wait;
        m_tableJobs->blockSignals(true);
        m_tableJobs->clearContents();
        m_tableJobs->setRowCount(0);
        m_jobs.clear();
        // Ends the old scans before the new list is built, so that none of them reports into it.
        deleteAllJobSets();
        if (!m_selectedSerial.isEmpty() && !m_connection) {
            const QString folder = serialFolder(m_selectedSerial);
            for (const JobRecord &record : LocalDataListing::listJobs(folder)) {
                storeJob(record);
                // Archived jobs are listed but not scanned.
                if (!record.archived)
                    startJobSet(record.name, record.folder);
            }
            // A second loop, because storeJob() keeps m_jobs sorted while it is being filled; only
            // now is the order of the rows final.
            for (const JobRecord &record : m_jobs) {
                const int row = m_tableJobs->rowCount();
                m_tableJobs->insertRow(row);
                setJobRow(row, record);
            }
            if (m_tableJobs->rowCount() > 0) {
                // Prefers a named job over "Default" when that is the first row. With "Default"
                // and "Job7" row 1 is selected; with "Default" alone it is row 0.
                const bool defaultFirst = m_tableJobs->rowCount() >= 2 &&
                                          m_tableJobs->item(0, 0)->text().compare(QLatin1String("Default"),
                                                                                  Qt::CaseInsensitive) == 0;
                m_tableJobs->selectRow(defaultFirst ? 1 : 0);
                m_tableJobs->resizeColumnsToContents();
            }
        }
        m_tableJobs->blockSignals(false);
    }
    selectJob();
}

void wgtManageData::on_tableJobs_itemSelectionChanged()
{
    selectJob();
}

// Sets the selected job, from the connection or from the table, and refreshes the export line and
// the file types. Each way out calls refreshJobPanel(), so the panel does not keep showing the
// previous job.
void wgtManageData::selectJob()
{
    m_selectedJob.clear();
    m_tableFileTypes->clearContents();
    m_tableFileTypes->setRowCount(0);
    if (m_connection) {
        const QString job = m_connection->job();
        if (m_selectedSerial.isEmpty() || !UnitNames::isSafe(job)) {
            DeskLog::line(QStringLiteral("The unit's job names no folder: ") + UnitNames::shown(job));
            refreshJobPanel();
            return;
        }
        m_selectedJob = job;
        JobRecord record;
        record.name = job;
        // The same path goes into the record and into the scan, because jobSetFileListComplete()
        // finds the record by comparing folders.
        record.folder = serialFolder(m_selectedSerial) + QLatin1Char('/') + job;
        storeJob(record);
        // The date fields and the delete button stay off until the scan is done;
        // showJobFileTypes() turns them on.
        setDateControlsEnabled(false);
        startJobSet(job, record.folder);
    } else {
        if (m_tableJobs->rowCount() == 0) {
            updateExportFileStatus();
            refreshJobPanel();
            return;
        }
        m_selectedJob = selectedKey(m_tableJobs);
    }
    updateExportFileStatus();
    refreshJobPanel();
}

// Called when a job's scan ends. Each job gets its size, but only the selected one fills the file
// type table.
void wgtManageData::jobSetFileListComplete(const QString &jobFolder)
{
    JobRecord *record = nullptr;
    for (JobRecord &r : m_jobs)
        if (r.folder == jobFolder)
            record = &r;
    // No record means that the job list has been replaced since the scan began; the result is then
    // dropped.
    if (!record)
        return;
    DataFileJobSet *set = m_jobSets.value(record->name);
    if (!set)
        return;
    record->size = qint64(qMin<quint64>(set->totalSize(), quint64(std::numeric_limits<qint64>::max())));
    const JobRecord copy = *record;
    // With a unit connected the job table is empty, so there is no row to update and the file
    // types are shown directly.
    if (m_connection) {
        if (copy.name == m_selectedJob)
            showJobFileTypes();
        return;
    }
    for (int row = 0; row < m_tableJobs->rowCount(); ++row) {
        if (m_tableJobs->item(row, 0)->text() == copy.name) {
            setJobRow(row, copy);
            if (copy.name == m_selectedJob)
                showJobFileTypes();
            break;
        }
    }
}

// ---- file types and dates ----

void wgtManageData::setDateControlsEnabled(bool enabled)
{
    // The delete button is switched together with the date controls, so nothing can be deleted
    // before the files of the job are known.
    for (QWidget *w : std::initializer_list<QWidget *>{m_btnDeleteSelectedData, m_btnSelectAllDates,
                                                       m_btnPickDates, m_txtStartDate, m_txtEndDate})
        w->setEnabled(enabled);
}

// Empties the file type table and fills it again if the selected job has a scan. A finished scan
// is shown at once, a running one as "Loading..." until its signal arrives.
void wgtManageData::refreshJobPanel()
{
    m_tableFileTypes->blockSignals(true);
    m_tableFileTypes->clearContents();
    m_tableFileTypes->setRowCount(0);
    m_tableFileTypes->blockSignals(false);
    m_lblUnreadableFolders->hide();
    const JobRecord *record = findJob(m_selectedJob);
    // A connected unit's job counts as active whatever its record says; a browsed job only if it
    // is not archived.
    const bool active = !m_selectedSerial.isEmpty() && !m_selectedJob.isEmpty() &&
                        (m_connection || !record || !record->archived);
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    if (active && set) {
        m_tableFileTypes->setRowCount(1);
        // The key 0 marks the row as no real type, and updateFileTypeTable() leaves such a row out
        // of the selection.
        setCell(m_tableFileTypes, 0, 3, QStringLiteral("Loading..."), 0);
        if (set->isComplete())
            showJobFileTypes();
        return;
    }
    setDateControlsEnabled(false);
}

// Fills the table from a finished scan, sets the date fields to the whole span of the job and
// works out the selection for it.
void wgtManageData::showJobFileTypes()
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    if (!set)
        return;
    m_tableFileTypes->blockSignals(true);
    m_tableFileTypes->clearContents();
    m_tableFileTypes->setRowCount(0);
    setDateControlsEnabled(true);
    for (const DataFileJobSet::TypeRecord &record : set->fileTypes()) {
        // updateFileTypeTable() skips the same records. The two tests have to stay alike, as that
        // method rewrites the rows by position.
        if (record.fileCount == 0 || record.type == 64)
            continue;
        const int row = m_tableFileTypes->rowCount();
        m_tableFileTypes->insertRow(row);
        setFileTypeRow(row, record);
    }
    m_tableFileTypes->resizeColumnsToContents();
    m_tableFileTypes->blockSignals(false);
    const QStringList unreadable = set->unreadableFolders();
    if (!unreadable.isEmpty()) {
        QStringList shown;
        for (const QString &folder : unreadable)
            shown.append(UnitNames::shown(folder));
        // The number goes in first and takes %1, the texts then fill the rest. One folder reads "1
        // folder ... the files in it", two read "2 folders ... the files in them".
        m_lblUnreadableFolders->setText(
            QStringLiteral("Could not read %1 folder%2 of this job, so the files in %3 are not counted: %4")
                .arg(unreadable.size())
                .arg(unreadable.size() == 1 ? "" : "s", unreadable.size() == 1 ? "it" : "them",
                     shown.join(QStringLiteral(", "))));
    }
    m_lblUnreadableFolders->setVisible(!unreadable.isEmpty());
    m_txtStartDate->setText(day(set->firstDate()));
    m_txtEndDate->setText(day(set->lastDate()));
    // Has to follow the date fields, since it reads the range from them.
    updateFileTypeTable();
}

// The date range takes one of three forms: "<N/A>" without a valid first date, a single day if
// first and last are equal, otherwise "2024-03-01 to 2024-03-09".
void wgtManageData::setFileTypeRow(int row, const DataFileJobSet::TypeRecord &record)
{
    QString range;
    if (!record.firstDate.isValid())
        range = QStringLiteral("<N/A>");
    else if (record.firstDate == record.lastDate)
        range = day(record.firstDate);
    else
        range = QStringLiteral("%1 to %2").arg(day(record.firstDate), day(record.lastDate));
    setCell(m_tableFileTypes, row, 0, DownloadManager::downloadTypeName(record.type), record.type);
    setCell(m_tableFileTypes, row, 1, range, record.type);
    setCell(m_tableFileTypes, row, 2, filesText(record.fileCount, record.totalBytes), record.type);
    // With no file selected the cell is left empty instead of showing "0 files".
    setCell(m_tableFileTypes, row, 3,
            record.selectedCount ? filesText(record.selectedCount, record.selectedBytes) : QString(),
            record.type);
}

// Writes both dates even if it returns false, so that datesForAction() can see which of the two is
// invalid.
bool wgtManageData::readDateFields(QDate *first, QDate *last) const
{
    *first = DayName::dateOf(m_txtStartDate->text());
    *last = DayName::dateOf(m_txtEndDate->text());
    return first->isValid() && last->isValid();
}

// The check for actions that change files. Where updateFileTypeTable() passes over an invalid date
// in silence, this one warns and tells the user what was not done.
bool wgtManageData::datesForAction(const QString &outcome, QDate *first, QDate *last)
{
    if (readDateFields(first, last))
        return true;
    const bool startBad = !first->isValid();
    const QString text = (startBad ? m_txtStartDate : m_txtEndDate)->text();
    // The outcome completes the sentence, as in "Enter dates as YYYY-MM-DD; nothing was deleted."
    // If both dates are invalid, only the start date is named.
    UserPrompt::warning(
        this, QStringLiteral("Invalid Date"),
        plain(QStringLiteral("The %1 date \"%2\" is not a valid date. Enter dates as YYYY-MM-DD; %3.")
                  .arg(startBad ? QStringLiteral("start") : QStringLiteral("end"), text, outcome)));
    return false;
}

// Hands the date range and the selected types to the job set and shows the resulting counts. With
// an invalid date it returns early, and the set keeps the selection it had before.
void wgtManageData::updateFileTypeTable()
{
    QDate first, last;
    if (!readDateFields(&first, &last))
        return;
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    if (!set)
        return;
    QList<int> types;
    // A selected row delivers one item per column, all with the same type, so four cells add the
    // type only once.
    for (QTableWidgetItem *item : m_tableFileTypes->selectedItems()) {
        const int type = item->data(Qt::UserRole).toInt();
        if (type && !types.contains(type))
            types.append(type);
    }
    // The set marks the files itself, and deletion later works on these marks. The table only
    // displays them.
    set->selectFiles(first, last, types);
    m_tableFileTypes->blockSignals(true);
    int row = 0;
    for (const DataFileJobSet::TypeRecord &record : set->fileTypes()) {
        if (record.fileCount == 0 || record.type == 64)
            continue;
        // Existing rows are overwritten in place, which keeps the user's row selection. Rows are
        // added only if there are too few, and the surplus is cut off after the loop.
        if (row >= m_tableFileTypes->rowCount())
            m_tableFileTypes->insertRow(row);
        setFileTypeRow(row++, record);
    }
    m_tableFileTypes->setRowCount(row);
    m_tableFileTypes->resizeColumnsToContents();
    m_tableFileTypes->blockSignals(false);
}

void wgtManageData::on_tableFileTypes_itemSelectionChanged()
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    // Until the scan is complete the table holds only the "Loading..." row, and a click on that
    // selects nothing.
    if (set && set->isComplete())
        updateFileTypeTable();
}

void wgtManageData::on_txtStartDate_returnPressed()
{
    updateFileTypeTable();
}

void wgtManageData::on_txtEndDate_returnPressed()
{
    updateFileTypeTable();
}

// Leaving a date field has the same effect as pressing Enter in it. The event is passed on to the
// base class and still reaches the field.
bool wgtManageData::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && (watched == m_txtStartDate || watched == m_txtEndDate))
        updateFileTypeTable();
    return QWidget::eventFilter(watched, event);
}

// Takes the earliest first and the latest last date over the listed types. Types of 2024-01-05 to
// 2024-01-20 and 2024-01-02 to 2024-01-10 give 2024-01-02 to 2024-01-20.
void wgtManageData::on_btnSelectAllDates_clicked()
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    if (!set)
        return;
    QDate first, last;
    for (const DataFileJobSet::TypeRecord &record : set->fileTypes()) {
        if (record.type == 64 || !record.firstDate.isValid())
            continue;
        if (!first.isValid() || record.firstDate < first)
            first = record.firstDate;
        if (!last.isValid() || record.lastDate > last)
            last = record.lastDate;
    }
    // If no type has a date, both fields become empty and updateFileTypeTable() returns without
    // touching the selection.
    m_txtStartDate->setText(day(first));
    m_txtEndDate->setText(day(last));
    updateFileTypeTable();
}

void wgtManageData::on_btnPickDates_clicked()
{
    QDate first, last;
    if (tools().pickDates) {
        if (!tools().pickDates(this, &first, &last))
            return;
    } else {
        QPointer<dlgManageDataDatePicker> picker = new dlgManageDataDatePicker(this);
        // The picker is tested again after exec(), because it can be destroyed while its event
        // loop runs. The dates are read before the delete that follows.
        const bool accepted = picker->exec() == QDialog::Accepted && picker;
        if (picker) {
            first = picker->startDate;
            last = picker->endDate;
        }
        delete picker.data();
        // A cancelled picker leaves the two date fields as they were.
        if (!accepted)
            return;
    }
    m_txtStartDate->setText(day(first));
    m_txtEndDate->setText(day(last));
    updateFileTypeTable();
}

// Gives an invalid date if no set exists for the selected job. The three getters that follow
// return the same or an empty list in that case.
QDate wgtManageData::selectedJobFirstDate() const
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    return set ? set->firstDate() : QDate();
}

QDate wgtManageData::selectedJobLastDate() const
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    return set ? set->lastDate() : QDate();
}

QList<DataFileJobSet::FileRecord> wgtManageData::selectedJobFileList() const
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    return set ? set->files() : QList<DataFileJobSet::FileRecord>();
}

QStringList wgtManageData::selectedJobDateList() const
{
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    return set ? set->dates() : QStringList();
}

// ---- maintenance ----

void wgtManageData::on_btnDeleteSelectedData_clicked()
{
    QDate first, last;
    if (!datesForAction(QStringLiteral("nothing was deleted"), &first, &last))
        return; // nothing is deleted on a stale selection
    // Brings the marks in the set up to date with the fields and rows as they are now, so that the
    // count in the question is the count that gets deleted.
    updateFileTypeTable();
    DataFileJobSet *set = m_jobSets.value(m_selectedJob);
    const QString serial = serialFolder(m_selectedSerial);
    if (!set || serial.isEmpty())
        return;
    int count = 0;
    quint64 bytes = 0;
    for (const DataFileJobSet::TypeRecord &record : set->fileTypes()) {
        count += record.selectedCount;
        bytes += record.selectedBytes;
    }
    const QString range = first == last ? day(first) : QStringLiteral("%1 to %2").arg(day(first), day(last));
    // An empty selection is reported with its range, unit and job, so that the user can see which
    // of them ruled the files out.
    if (count == 0) {
        UserPrompt::information(
            this, QStringLiteral("Delete Data?"),
            plain(QStringLiteral("No files of the selected types lie within %1 for SN %2, job %3.")
                      .arg(range, m_selectedSerial, m_selectedJob)));
        return;
    }
    if (UserPrompt::question(this, QStringLiteral("Delete Data?"),
                             plain(QStringLiteral("Delete %1 of %2 for SN %3, job %4?")
                                       .arg(filesText(count, bytes), range, m_selectedSerial, m_selectedJob)),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    {
        WaitCursor wait;
        JobMaintenance::deleteSelectedFiles(*set, serial);
    }
    if (JobRecord *record = findJob(m_selectedJob)) {
        // The set's total is read again after the deletion, and the row in the job table follows
        // it without a new scan.
        record->size = qint64(set->totalSize());
        const JobRecord copy = *record;
        if (!m_connection) {
            for (int row = 0; row < m_tableJobs->rowCount(); ++row)
                if (m_tableJobs->item(row, 0)->text() == copy.name)
                    setJobRow(row, copy);
        }
    }
    // Shows the reduced counts. As the set is complete, this refills the file types at once and
    // sets the dates to the whole span again.
    refreshJobPanel();
}

// Takes the job from the selected row of the table. With a unit connected that table is empty, so
// nothing is deleted.
void wgtManageData::on_btnDeleteJob_clicked()
{
    const QList<QTableWidgetItem *> selected = m_tableJobs->selectedItems();
    if (selected.isEmpty())
        return;
    const QString job = selected.first()->data(Qt::UserRole).toString();
    const JobRecord *record = findJob(job);
    // Read now, because loadJobs() below clears the list this record lives in.
    const bool archived = record && record->archived;
    const QTableWidgetItem *sizeItem = m_tableJobs->item(selected.first()->row(), 1);
    const QString sizeText = sizeItem ? sizeItem->text() : QString();
    if (UserPrompt::question(
            this, QStringLiteral("Delete Job?"),
            plain(QStringLiteral("Are you SURE you want to delete all %1 of data for job \"%2\"?")
                      .arg(sizeText, job)),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString serial = serialFolder(m_selectedSerial);
    QString error;
    bool ok = false;
    {
        WaitCursor wait;
        delete m_jobSets.take(job); // its scan must not run on while the folder goes
        ok = !serial.isEmpty() && JobMaintenance::deleteJob(serial, job, archived, &error);
    }
    // Reloads after a failure as well, because part of the folder may be gone and the scan of this
    // job was already removed.
    loadJobs();
    if (!ok)
        UserPrompt::critical(this, QStringLiteral("Delete Job"), QStringLiteral("Failed to delete the job."));
}

void wgtManageData::on_btnDeleteInvalidDiagnostics_clicked()
{
    const QString folder = selectedJobFolder();
    // A job without a folder gives the same message as a job in which nothing invalid was found.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        UserPrompt::information(this, QStringLiteral("No Invalid Diagnostics Found"),
                                QStringLiteral("No invalid diagnostic files were found."));
        return;
    }
    int count = 0;
    {
        WaitCursor wait;
        count = JobMaintenance::cleanDiagnostics(folder);
    }
    if (count > 0)
        UserPrompt::information(this, QStringLiteral("Deleted Invalid Diagnostics"),
                                QStringLiteral("%1 invalid diagnostic files were deleted.").arg(count));
    else
        UserPrompt::information(this, QStringLiteral("No Invalid Diagnostics Found"),
                                QStringLiteral("No invalid diagnostic files were found."));
}

void wgtManageData::on_btnUpdateThumbnails_clicked()
{
    QDate first, last;
    // Invalid dates end the action with a warning before the rebuild object is created.
    if (!datesForAction(QStringLiteral("no thumbnails were updated"), &first, &last))
        return;
    const QString serial = serialFolder(m_selectedSerial);
    if (serial.isEmpty() || !UnitNames::isSafe(m_selectedJob))
        return;
    JobMaintenance::ThumbnailRebuild rebuild(serial, m_selectedJob);
    // The rebuild runs in this thread; processing events after each day keeps the window painted
    // during a long range.
    rebuild.setAfterDay([] { QApplication::processEvents(); });
    bool ok = false;
    QString error;
    {
        WaitCursor wait;
        ok = rebuild.run(first, last, &error);
    }
    if (!ok) {
        m_lblActionResult->setText(QStringLiteral("The thumbnails were not updated."));
        UserPrompt::critical(this, QStringLiteral("Update thumbnails"),
                             error.isEmpty() ? QStringLiteral("Failed to update thumbnails.")
                                             : QStringLiteral("Failed to update thumbnails: %1").arg(error));
        return;
    }
    // A run can succeed and still leave some month files unbuilt. They are counted in the result
    // line and listed by name in the warning below.
    const QStringList unrebuilt = rebuild.unrebuilt();
    const int days = int(rebuild.days().size());
    const QString range =
        QStringLiteral("%1 to %2").arg(first.toString(Qt::ISODate), last.toString(Qt::ISODate));
    // Two days with one failed file read "Updated the thumbnails of 2 days (2024-05-01 to
    // 2024-05-02); 1 month file could not be rebuilt."
    m_lblActionResult->setText(
        days == 0 ? QStringLiteral("No day of %1 holds data: no thumbnails were updated.").arg(range)
                  : QStringLiteral("Updated the thumbnails of %1 day%2 (%3)%4.")
                        .arg(days)
                        .arg(days == 1 ? "" : "s", range,
                             unrebuilt.isEmpty() ? QString()
                                                 : QStringLiteral("; %1 month file%2 could not be rebuilt")
                                                       .arg(unrebuilt.size())
                                                       .arg(unrebuilt.size() == 1 ? "" : "s")));
    if (!unrebuilt.isEmpty()) {
        QStringList shown;
        for (const QString &path : unrebuilt)
            shown.append(UnitNames::shown(path));
        UserPrompt::warning(
            this, QStringLiteral("Update thumbnails"),
            QStringLiteral("%1 thumbnail file%2 could not be read, and no day file of %3 month could "
                           "build %4 anew:\n%5")
                .arg(unrebuilt.size())
                .arg(unrebuilt.size() == 1 ? "" : "s", unrebuilt.size() == 1 ? "its" : "their",
                     unrebuilt.size() == 1 ? "it" : "them", shown.join(QLatin1Char('\n'))));
    }
}

void wgtManageData::on_btnDataViewer_clicked()
{
    const QString serial = serialFolder(m_selectedSerial);
    // The viewer is opened by the host, so without one there is nothing to do.
    if (serial.isEmpty() || !UnitNames::isSafe(m_selectedJob) || !deskHost())
        return;
    deskHost()->showDataExplorer(serial + QLatin1Char('/') + m_selectedJob, m_selectedSerial, m_selectedJob,
                                 DayName::dateOf(m_txtStartDate->text()),
                                 DayName::dateOf(m_txtEndDate->text()));
}

// ---- export file ----

void wgtManageData::updateExportFileStatus()
{
    const QString path = exportFilePath();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        m_wgtExportFileOptions->hide();
        return;
    }
    m_wgtExportFileOptions->show();
    const double size = double(info.size());
    // Switches to MB above 0.9 MB rather than at 1 MB: 1000000 bytes read "0.95MB" and 500000
    // bytes read "488.28KB".
    const QString sizeText = size > 0.9 * 1048576.0 ? QStringLiteral("%1MB").arg(size / 1048576.0, 0, 'f', 2)
                                                    : QStringLiteral("%1KB").arg(size / 1024.0, 0, 'f', 2);
    m_lblExportFileStatus->setText(QStringLiteral("Exported data CSV file is %1").arg(sizeText));
}

void wgtManageData::on_btnAdvancedExport_clicked()
{
    // Both names are checked before the export starts, since it builds its paths from them.
    if (m_selectedSerial.isEmpty() || m_selectedJob.isEmpty() || !UnitNames::isSafe(m_selectedSerial) ||
        !UnitNames::isSafe(m_selectedJob))
        return;
    if (tools().exportDialog) {
        tools().exportDialog(this, m_dataFolder, m_selectedSerial, m_selectedJob);
    } else {
        QPointer<wgtExportData> exporter =
            new wgtExportData(m_dataFolder, m_selectedSerial, m_selectedJob, this);
        WidgetDialog::run(this, QStringLiteral("Export Data"), exporter, 400, 450);
        delete exporter.data();
    }
    // The dialog may have written the export file, so its line is shown or updated now.
    updateExportFileStatus();
}

void wgtManageData::on_btnQuickViewExportedData_clicked()
{
    const QString path = exportFilePath();
    if (path.isEmpty())
        return;
    // The view gets its file name first, is then placed in the dialog and loads the file before
    // the dialog runs.
    QPointer<wgtQuickViewCSV> view = new wgtQuickViewCSV(this);
    view->fileName = path;
    auto *dialog = new WidgetDialog(this, QStringLiteral("Export Data Quick View"), view, 400, 450);
    view->loadFile();
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMaximizeButtonHint);
    if (dialog->layout())
        dialog->layout()->setContentsMargins(0, 0, 0, 0);
    if (view)
        dialog->setMinimumSize(view->minimumSize());
    dialog->setWindowState(dialog->windowState() | Qt::WindowMaximized);
    WidgetDialog::run(dialog);
    delete view.data();
}

void wgtManageData::on_btnOpenExportedData_clicked()
{
    const QString path = exportFilePath();
    // fromLocalFile() turns the path into a proper file URL, with spaces and special characters
    // escaped, and the system opens it with the program set for it.
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void wgtManageData::on_btnSaveExportedData_clicked()
{
    const QString path = exportFilePath();
    if (path.isEmpty())
        return;
    const QString target = askSaveFileName(this, QStringLiteral("Save Export CSV File As..."),
                                           QFileInfo(path).path(), QStringLiteral("*.csv"));
    if (target.isEmpty())
        return;
    QFile in(path);
    QString error;
    bool ok = in.open(QIODevice::ReadOnly);
    if (ok) {
        // The copy goes through a StagedFile and is committed only when reading and writing have
        // both succeeded to the end.
        StagedFile out(target);
        ok = out.open();
        while (ok && !in.atEnd()) {
            // Copies in blocks of 1 MiB (1 << 20 bytes), so a file of 2.5 MiB takes three rounds
            // and is never held in memory whole. An empty block before the end means a read error
            // and stops the loop.
            const QByteArray block = in.read(1 << 20);
            ok = !block.isEmpty() && out.write(block);
        }
        // A read error can also end the loop, so the source is checked before the commit.
        ok = ok && in.error() == QFileDevice::NoError && out.commit();
        if (!ok)
            DeskLog::line(QStringLiteral("Saving the export file failed: ") + out.errorString());
    }
    if (ok)
        UserPrompt::information(this, QStringLiteral("Success!"),
                                plain(QStringLiteral("Saved the exported CSV data to \"%1\"").arg(target)));
    else
        UserPrompt::critical(
            this, QStringLiteral("Failed!"),
            plain(QStringLiteral("FAILED to save the exported CSV data to \"%1\"").arg(target)));
}

void wgtManageData::on_btnDeleteExportedData_clicked()
{
    if (UserPrompt::question(this, QStringLiteral("Really Delete Export Data?"),
                             QStringLiteral("Are you sure you want to delete your export CSV file?"),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString path = exportFilePath();
    if (!path.isEmpty())
        QFile::remove(path);
    // With the file gone this hides the line of export buttons.
    updateExportFileStatus();
}

void wgtManageData::on_btnEmailExportedData_clicked()
{
    const QString path = exportFilePath();
    if (path.isEmpty())
        return;
    // 26214400 bytes are 25 * 1024 * 1024. A file of exactly that size still passes.
    if (QFileInfo(path).size() > 26214400) {
        UserPrompt::critical(this, QStringLiteral("File Too Large"),
                             QStringLiteral("The export file must be under 25MB to email."));
        return;
    }
    QFile file(path);
    QByteArray bytes;
    // Asks for one byte more than the limit. If the file has grown since its size was checked, the
    // extra byte shows it and the mail is not prepared.
    if (!file.open(QIODevice::ReadOnly) || (bytes = file.read(26214400 + 1)).size() > 26214400 ||
        file.error() != QFileDevice::NoError) {
        UserPrompt::critical(this, QStringLiteral("Failed To Read File"),
                             QStringLiteral("Failed to read the export file data!"));
        return;
    }
    file.close();
    const TLIdentity identity = TLCloudEngine::engine().identity();
    QString sender = identity.email();
    // Without a signed-in address the sender is made up from the configured mail host, so the
    // field is not left empty.
    if (sender.isEmpty())
        sender = QStringLiteral("export@") + QSettings()
                                                 .value(QStringLiteral("email/defaultServerHost"),
                                                        QStringLiteral("cloud.kestrova.example"))
                                                 .toString();
    const QString attachment = QStringLiteral("export_SN_%1.csv").arg(m_selectedSerial);
    const QString subject =
        QStringLiteral("Export file from %1 SN_%2").arg(QStringLiteral("Strovik Lite"), m_selectedSerial);
    const QString body = QStringLiteral("This is the exported CSV data from SN_%1, job %2.")
                             .arg(m_selectedSerial, m_selectedJob);
    if (tools().emailFile) {
        tools().emailFile(this, attachment, sender, identity.email(), subject, body, bytes);
        return;
    }
    auto *mail = new dlgEmailFile(this, attachment, sender, identity.email(), subject, body, bytes);
    // The dialog is not modal and outlives this method, so it deletes itself when it is closed.
    mail->setAttribute(Qt::WA_DeleteOnClose);
    mail->show();
}

// ---- per-file CSV export and tools ----

void wgtManageData::on_btnExportToCSV_clicked()
{
    exportGdfFilesToCsv();
}

// Converts the GDF files below the connected unit's folder, which covers its other jobs as well as
// the current one. The files are collected first, so that the total for the percentage is known,
// and the timer then works through them.
void wgtManageData::exportGdfFilesToCsv()
{
    if (!m_connection)
        return;
    const QString root = serialFolder(m_connection->serialNumber());
    if (root.isEmpty())
        return;
    m_exportQueue.clear();
    m_exportTotal = 0;
    exportProcessDirectory(root);
    if (tools().exportProgress) {
        tools().exportProgress(this);
    } else {
        auto *progress = new dlgExportProgress(this);
        // Connected before the timer starts, so the dialog does not miss the first results.
        connect(this, &wgtManageData::exportProgress, progress, &dlgExportProgress::exportProgress);
        connect(this, &wgtManageData::exportResults, progress, &dlgExportProgress::exportFileResults);
        connect(this, &wgtManageData::exportDone, progress, &dlgExportProgress::exportDone);
        connect(progress, &dlgExportProgress::exportCancelled, this, &wgtManageData::exportCancelled);
        progress->show();
    }
    m_exportTimer->start();
}

void wgtManageData::exportProcessDirectory(const QString &folder)
{
    DeskLog::line(QStringLiteral("exportProcessDirectory(") + folder + QLatin1Char(')'));
    // Links are left out, which keeps the recursion from following one back to a parent folder and
    // running without end.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // Names with a leading dot are passed over, files and folders alike.
        if (entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (entry.isDir()) {
            exportProcessDirectory(entry.absoluteFilePath());
        } else if (entry.fileName().endsWith(QLatin1String(".gdf"), Qt::CaseInsensitive)) {
            m_exportQueue.append(entry.absoluteFilePath());
            ++m_exportTotal;
        }
    }
}

// Each tick converts at most one file and then returns to the event loop, so the window stays
// responsive and cancelling can take effect. Files that are skipped or fail are quick and do not
// end the tick.
void wgtManageData::exportTimer()
{
    while (!m_exportQueue.isEmpty()) {
        const QString path = m_exportQueue.takeFirst();
        const int done = m_exportTotal - int(m_exportQueue.size());
        // Adding 0.5 rounds to the nearest percent: with three files the steps are 33, 67 and 100.
        emit exportProgress(int(double(done) * 100.0 / double(qMax(1, m_exportTotal)) + 0.5));
        if (exportProcessFile(path))
            break;
    }
    // Also true if no file was found at all; the first tick then ends the export.
    if (m_exportQueue.isEmpty()) {
        m_exportTimer->stop();
        emit exportDone();
    }
}

// Writes the CSV file next to its source. True is returned only when a file was converted, which
// tells exportTimer() to end the tick.
bool wgtManageData::exportProcessFile(const QString &path)
{
    const QString csv = path.left(path.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".csv");
    // The name shown is the path below the data folder. With "/data" as folder, 6 characters are
    // cut off, the slash included.
    const QString name = path.mid(QDir::cleanPath(m_dataFolder).size() + 1);
    const QFileInfo csvInfo(csv);
    // A CSV file newer than its source counts as done, so a cancelled export can be started again
    // without repeating finished files. With equal times the file is converted again.
    if (csvInfo.exists() && QFileInfo(path).lastModified() < csvInfo.lastModified()) {
        emit exportResults(name, QStringLiteral("Already processed."));
        return false;
    }
    DataFile file(QStringLiteral("gdf"));
    if (!file.openForReading(path, 8192)) {
        emit exportResults(name, QStringLiteral("Failed to open the data file!"));
        return false;
    }
    if (!file.seekToFirstRecord()) {
        emit exportResults(name, QStringLiteral("Failed to seek to the first record in the data file!"));
        return false;
    }
    // The output is opened only after the source has proved readable, so a damaged source creates
    // no CSV file.
    StagedFile out(csv);
    if (!out.open()) {
        DeskLog::line(out.errorString());
        emit exportResults(name, QStringLiteral("Failed to create the CSV file!"));
        return false;
    }
    int records = 0;
    int lines = 0;
    const bool converted = convertGdfToCsv(
        &file, [&out](const QByteArray &text) { return out.write(text); }, records, lines);
    file.close();
    // Commits only after a complete conversion. In both failure cases the staged output is
    // cancelled and the next file is tried.
    if (!converted || !out.commit()) {
        DeskLog::line(QStringLiteral("CSV file not written: ") + out.errorString());
        out.cancel();
        emit exportResults(name, QStringLiteral("Failed to create the CSV file!"));
        return false;
    }
    emit exportResults(
        name,
        QStringLiteral("%1 records processed, %2 data lines written to CSV file.").arg(records).arg(lines));
    return true;
}

void wgtManageData::exportCancelled()
{
    // The queue is left as it is; the next export clears it before collecting files again.
    m_exportTimer->stop();
}

void wgtManageData::on_btnExportSingleToCSV_clicked()
{
    // This tool and the next two get only the parent window, so the unit, job and dates selected
    // on this page are not handed to them.
    exportGDFFileToCSV(QApplication::activeWindow());
}

void wgtManageData::on_btnExportOneFilePerGauge_clicked()
{
    convertGdfFilesToCsv(QApplication::activeWindow());
}

void wgtManageData::on_btnReprocess_clicked()
{
    reprocessGDFFileWithNewCOE(QApplication::activeWindow());
}

void wgtManageData::on_btnCorrectTimestamps_clicked()
{
    // The page works on the folder of one job, so both names must be present and usable as folder
    // names.
    if (m_selectedSerial.isEmpty() || m_selectedJob.isEmpty() || !UnitNames::isSafe(m_selectedSerial) ||
        !UnitNames::isSafe(m_selectedJob))
        return;
    auto *page = new wgtTimeCorrection;
    // The fields tell the page which job to work on and are filled before its load is triggered.
    page->dataFolder = m_dataFolder;
    page->serialNumber = m_selectedSerial;
    page->jobName = m_selectedJob;
    page->on_btnLoad_clicked();
    page->firstLoad = false;
    // Modal without an event loop of its own: the dialog and its page go when it closes, and
    // a correction still running is dropped with them.
    auto *dialog = new WidgetDialog(this, QStringLiteral("Time Correction"), page, 400, 450);
    // open() returns at once, so nothing can be deleted at the end of this method; the dialog is
    // removed when it reports that it has finished.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
}

void wgtManageData::on_btnReprocessSwappedCOE_clicked()
{
    if (!UnitNames::isSafe(m_selectedSerial) || !UnitNames::isSafe(m_selectedJob))
        return;
    QPointer<wgtReprocessSwappedCOE> tool =
        new wgtReprocessSwappedCOE(m_dataFolder, m_selectedSerial, m_selectedJob);
    WidgetDialog::run(this, QStringLiteral("Reprocess COE Swap"), tool, 400, 450);
    // The tool is created without a parent. If the dialog has not deleted it by now, this does;
    // otherwise the pointer is null.
    delete tool.data();
}
