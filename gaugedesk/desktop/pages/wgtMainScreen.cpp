/*
 * Runs the start screen: a saved tree of devices, a poll that keeps their rows current, and the
 * steps from a typed address to an open connection. The entries in m_devices are owned here and
 * tree items only carry pointers to them, so edits change the list first and the tree afterwards.
 * Polling asks one entry per second through the search dialog, whose replies reach deviceResponse.
 * Connecting runs through an optional name lookup to startConnect, and a timer retries until the
 * link opens or the user cancels. An opened connection is handed to its own window.
 */
#include "wgtMainScreen.h"

#include "ButtonStyles.h"
#include "DeskLog.h"
#include "DeviceListFile.h"
#include "ElidedLabel.h"
#include "FileChoosers.h"
#include "IdentityInUse.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "TLCloudEngine.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "dlgChangeNameForHost.h"
#include "dlgConnectionStatus.h"
#include "dlgDeviceSearch.h"
#include "wgtCertificateManager.h"
#include "wgtDiagnosticAnalysis.h"
#include "wgtFindDevice.h"
#include "wgtMainSettings.h"
#include "wgtManageData.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtNetwork/QHostInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Column positions in the tree. The order must match the header labels set in buildForm, and
// rebuildTree counts on StatusColumn being the last one.
enum Column {
    PollColumn,
    NameColumn,
    AddressColumn,
    DescriptionColumn,
    SerialColumn,
    VersionColumn,
    StatusColumn
};

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// The text before ":port" of a typed address, and the port (the link port when none is given;
// 0 when the text after ":" is no port).
void splitHostPort(const QString &typed, QString *host, int *port)
{
    *host = typed;
    *port = SCADAConnection::linkPort();
    // The first colon separates host and port. "unit7:8000" gives "unit7" and 8000, "unit7" alone
    // keeps the link port, and "unit7:" or "unit7:abc" gives "unit7" with port 0, which
    // on_btnConnect_clicked refuses.
    const int colon = typed.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    bool ok = false;
    const int value = typed.mid(colon + 1).toInt(&ok);
    *port = ok ? value : 0;
    host->truncate(colon);
}

// Shared by the context menu, which builds the action text from it, and moveToFolder, which strips
// it off again to get the folder's name.
const char *const MoveToFolderPrefix = "Move to folder \"";
} // namespace

// The order matters: the search dialog exists before polling can use it, buildForm creates the
// buttons that updateRights looks up, and the device list is loaded before the timers start to
// work on it.
wgtMainScreen::wgtMainScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtMainScreen"));
    m_search = new dlgDeviceSearch(this);
    m_search->hide();
    connect(m_search, &dlgDeviceSearch::deviceResponse, this, &wgtMainScreen::deviceResponse);

    buildForm();
    updateRights();
    // Rights follow the identity: recounted once the caller has added the implied ones.
    m_identityListener = TLCloudEngine::engine().addIdentityListener([this] {
        // Several identity changes in a row lead to one queued updateRights call. The flag stays
        // set until that call runs and clears it.
        if (!m_rightsQueued)
            QMetaObject::invokeMethod(this, "updateRights", Qt::QueuedConnection);
        m_rightsQueued = true;
    });
    if (mainWindow)
        m_txtDevice->setText(mainWindow->lastHost());
    loadDeviceList(mainWindow ? mainWindow->deviceListFilename() : QStringLiteral("default.dl"));

    m_connectTimer = new QTimer(this);
    // Checks four times a second whether a connection attempt has run out of time; onTimeout holds
    // the actual limits.
    m_connectTimer->setInterval(250);
    connect(m_connectTimer, &QTimer::timeout, this, &wgtMainScreen::onTimeout);
    m_attemptClock.start();
    m_connectTimer->start();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(1000);
    connect(m_pollTimer, &QTimer::timeout, this, &wgtMainScreen::pollTimeout);
    m_pollTimer->start();

    DeskLog::linef("ComputerName: %s", qUtf8Printable(TLCloudEngine::findComputerName()));
    DeskLog::linef("LoginName: %s", qUtf8Printable(TLCloudEngine::findLoggedInUser()));
    // Delayed so that the automatic connect starts from the event loop, after this constructor has
    // returned.
    QTimer::singleShot(100, this, &wgtMainScreen::checkAutoConnect);
}

// The listener goes first, since its lambda uses this object. The list is saved before
// clearDeviceList empties it; the other way round an empty list would be written over the user's
// file. A connection that was opened is no longer in m_connection, because connectionOpened handed
// it over.
wgtMainScreen::~wgtMainScreen()
{
    TLCloudEngine::engine().removeIdentityListener(m_identityListener);
    autoSave();
    if (m_connection && !m_connection->isOpen)
        delete m_connection.data();
    delete m_statusWindow.data();
    clearDeviceList();
}

// The object name is more than a label: buildForm connects the buttons and updateRights shows or
// hides them by looking up this name.
QPushButton *wgtMainScreen::makeButton(const QString &name, const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// Builds the rows from top to bottom, then connects the signals at the end, when every widget they
// refer to exists. Most buttons are kept only by object name, not in members.
void wgtMainScreen::buildForm()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(5, 5, 5, 5);

    // Banner.
    auto *banner = new QHBoxLayout;
    banner->setSpacing(0);
    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("lblLogo"));
    logo->setFixedSize(186, 72);
    logo->setStyleSheet(QStringLiteral("background-color: rgb(40,40,40);"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/LOGO - VandrelHXR.png"))
                        .scaled(186, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    auto *text = new QTextEdit(this);
    text->setObjectName(QStringLiteral("textEdit"));
    text->setReadOnly(true);
    text->setMinimumWidth(300);
    text->setFixedHeight(72);
    text->setFrameShape(QFrame::NoFrame);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setStyleSheet(QStringLiteral("color: white; background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                                       "stop:0 rgb(60,60,60), stop:1 rgb(200,200,200));"));
    text->setHtml(QStringLiteral("<p align=\"center\" style=\"font-size:10pt;\"><br>Version {PC_VERSION}</p>")
                      .replace(QStringLiteral("{PC_VERSION}"), QStringLiteral("p3.32")));
    auto *logoRight = new QLabel(this);
    logoRight->setObjectName(QStringLiteral("lblLogoRight"));
    logoRight->setFixedSize(225, 72);
    logoRight->setPixmap(QPixmap(QStringLiteral(":/images/VandrelStrovik.png"))
                             .scaled(225, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logoRight->setAlignment(Qt::AlignCenter);
    banner->addWidget(logo);
    banner->addWidget(text, 1);
    banner->addWidget(logoRight);

    // Connect row.
    auto *connectRow = new QHBoxLayout;
    connectRow->setSpacing(4);
    auto *deviceLabel = new QLabel(QStringLiteral("Host address:"), this);
    deviceLabel->setObjectName(QStringLiteral("lblDevice"));
    m_txtDevice = new QLineEdit(this);
    m_txtDevice->setObjectName(QStringLiteral("txtDevice"));
    m_btnConnect = makeButton(QStringLiteral("btnConnect"), QStringLiteral("Connect"));
    m_btnConnect->setDefault(true);
    m_btnConnect->setMinimumSize(120, 40);
    m_btnConnect->setStyleSheet(ButtonStyles::mainAction());
    QPushButton *search = makeButton(QStringLiteral("btnDeviceSearch"), QStringLiteral("Search"));
    search->setMinimumSize(100, 40);
    connectRow->addWidget(deviceLabel);
    connectRow->addWidget(m_txtDevice, 1);
    connectRow->addWidget(m_btnConnect);
    connectRow->addWidget(search);

    // List row.
    auto *listRow = new QHBoxLayout;
    listRow->setSpacing(4);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    // Without this policy the tree would not emit customContextMenuRequested, which opens the
    // device list menu.
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setAlternatingRowColors(true);
    m_tree->setDragDropMode(QAbstractItemView::NoDragDrop);
    // The Status column takes the width left over, which is why rebuildTree sizes only the columns
    // before it.
    m_tree->header()->setStretchLastSection(true);
    // One label per Column value, in the same order.
    m_tree->setHeaderLabels({QStringLiteral("Poll"), QStringLiteral("Name"), QStringLiteral("Host address"),
                             QStringLiteral("Description"), QStringLiteral("Serial No"),
                             QStringLiteral("Version"), QStringLiteral("Status")});
    m_identityInUse = new ElidedLabel(this);
    m_identityInUse->setObjectName(QStringLiteral("lblIdentityInUse"));
    m_identityInUse->setTextFormat(Qt::PlainText);
    auto *listButtons = new QVBoxLayout;
    listButtons->setSpacing(4);
    const QList<QPair<const char *, const char *>> upper = {{"btnAddDevice", "Add device"},
                                                            {"btnFindDevice", "Find device"},
                                                            {"btnRemoveDevice", "Remove from list"},
                                                            {"btnChangeName", "Change name"}};
    QList<QPushButton *> buttons;
    for (const auto &b : upper)
        listButtons->addWidget(makeButton(QLatin1String(b.first), QLatin1String(b.second)));
    listButtons->addSpacing(12);
    listButtons->addWidget(makeButton(QStringLiteral("btnTogglePolling"), QStringLiteral("Toggle polling")));
    listButtons->addSpacing(12);
    listButtons->addWidget(makeButton(QStringLiteral("btnMoveUp"), QStringLiteral("Move up")));
    listButtons->addWidget(makeButton(QStringLiteral("btnMoveDown"), QStringLiteral("Move down")));
    listButtons->addStretch(1);
    m_chkPoll = new QCheckBox(QStringLiteral("Poll devices"), this);
    m_chkPoll->setObjectName(QStringLiteral("chkPollDevices"));
    listButtons->addWidget(m_chkPoll);
    listButtons->addWidget(makeButton(QStringLiteral("btnLoadDevices"), QStringLiteral("Load device list")));
    listButtons->addWidget(makeButton(QStringLiteral("btnSaveDevices"), QStringLiteral("Save device list")));
    listRow->addWidget(m_tree, 1);
    listRow->addLayout(listButtons);

    // Tools row.
    auto *tools = new QHBoxLayout;
    tools->setSpacing(4);
    QPushButton *velmor = makeButton(QStringLiteral("btnVelmor"), QString());
    auto *toolsLeft = new QVBoxLayout;
    QPushButton *modbus = makeButton(QStringLiteral("btnMODBUS"), QStringLiteral("MODBUS map"));
    QPushButton *slaveTypes =
        makeButton(QStringLiteral("btnMODBUSSlaveTypes"), QStringLiteral("MODBUS slave types"));
    QPushButton *settings = makeButton(QStringLiteral("btnSettings"), QStringLiteral("Settings"));
    settings->setMinimumWidth(120);
    toolsLeft->addWidget(modbus);
    toolsLeft->addWidget(slaveTypes);
    toolsLeft->addWidget(settings);
    auto *toolsMiddle = new QVBoxLayout;
    QPushButton *certificates =
        makeButton(QStringLiteral("btnManageCertificates"), QStringLiteral("Manage identities"));
    QPushButton *diagnostics =
        makeButton(QStringLiteral("btnExamineDiagnostics"), QStringLiteral("Examine\nDiagostics"));
    diagnostics->setMinimumWidth(120);
    toolsMiddle->addWidget(certificates);
    toolsMiddle->addWidget(diagnostics);
    QPushButton *manageData = makeButton(QStringLiteral("btnManageData"), QStringLiteral("Manage data"));
    manageData->setMinimumSize(140, 40);
    manageData->setStyleSheet(ButtonStyles::mainAction());
    tools->addWidget(velmor);
    tools->addLayout(toolsLeft);
    tools->addLayout(toolsMiddle);
    tools->addStretch(1);
    tools->addWidget(manageData);

    layout->addLayout(banner, 1);
    layout->addLayout(connectRow, 1);
    layout->addWidget(m_identityInUse);
    // The stretch of 1000 against 1 for the other rows gives the device list nearly all the extra
    // height when the window grows.
    layout->addLayout(listRow, 1000);
    layout->addLayout(tools, 1);

    // Buttons whose windows are not part of this program, and rights.
    for (QPushButton *hidden : {slaveTypes, velmor, modbus})
        hidden->hide();

    // Connects a button by its object name. The name has to match the one given to makeButton
    // exactly; with a name that is not found there is no sender and the click leads nowhere.
    auto on = [this](const char *name, void (wgtMainScreen::*slot)()) {
        connect(findChild<QPushButton *>(QLatin1String(name)), &QPushButton::clicked, this, slot);
    };
    on("btnConnect", &wgtMainScreen::on_btnConnect_clicked);
    on("btnDeviceSearch", &wgtMainScreen::on_btnDeviceSearch_clicked);
    on("btnAddDevice", &wgtMainScreen::on_btnAddDevice_clicked);
    on("btnFindDevice", &wgtMainScreen::on_btnFindDevice_clicked);
    on("btnRemoveDevice", &wgtMainScreen::on_btnRemoveDevice_clicked);
    on("btnChangeName", &wgtMainScreen::on_btnChangeName_clicked);
    on("btnTogglePolling", &wgtMainScreen::on_btnTogglePolling_clicked);
    on("btnMoveUp", &wgtMainScreen::on_btnMoveUp_clicked);
    on("btnMoveDown", &wgtMainScreen::on_btnMoveDown_clicked);
    on("btnLoadDevices", &wgtMainScreen::on_btnLoadDevices_clicked);
    on("btnSaveDevices", &wgtMainScreen::on_btnSaveDevices_clicked);
    on("btnSettings", &wgtMainScreen::on_btnSettings_clicked);
    on("btnExamineDiagnostics", &wgtMainScreen::on_btnExamineDiagnostics_clicked);
    on("btnManageData", &wgtMainScreen::on_btnManageData_clicked);
    on("btnManageCertificates", &wgtMainScreen::on_btnManageCertificates_clicked);
    connect(m_txtDevice, &QLineEdit::returnPressed, this, &wgtMainScreen::on_btnConnect_clicked);
    // Uses clicked, which only the user's action emits, so the handler can untick the box with
    // setChecked without being called again.
    connect(m_chkPoll, &QCheckBox::clicked, this, &wgtMainScreen::on_chkPollDevices_clicked);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &wgtMainScreen::on_treeWidget_itemDoubleClicked);
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this,
            &wgtMainScreen::on_treeWidget_customContextMenuRequested);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &wgtMainScreen::on_treeWidget_itemExpanded);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, &wgtMainScreen::on_treeWidget_itemCollapsed);
}

// ---- device list ----

bool wgtMainScreen::saveDeviceList(const QString &path, QString *error)
{
    QString why;
    if (!DeviceListFile::save(path, m_devices, &why)) {
        DeskLog::linef("Could not write the device list %s: %s", qUtf8Printable(path), qUtf8Printable(why));
        if (error)
            *error = why;
        return false;
    }
    // Cleared only after a successful write, so a failed save still leads to the question about
    // lost changes before another list is loaded.
    m_modified = false;
    return true;
}

// Writes the list to the main window's current list file after an edit. Without a main window
// there is no file name and nothing is written. A failure does not stop the edit; it is passed to
// reportProblemOnce, as this runs after many small actions.
void wgtMainScreen::autoSave()
{
    if (!mainWindow)
        return;
    QString error;
    if (!saveDeviceList(mainWindow->deviceListFilename(), &error))
        mainWindow->reportProblemOnce(QStringLiteral("The device list could not be saved to %1: %2")
                                          .arg(mainWindow->deviceListFilename(), error));
}

// Reads into a separate list first, so a file that cannot be read leaves m_devices as it was.
// Unlike loadChosenDeviceList it replaces the list without asking and without writing a backup of
// it; the constructor uses it for the start-up list.
bool wgtMainScreen::loadDeviceList(const QString &path)
{
    DeviceList loaded;
    const DeviceListFile::LoadResult result =
        DeviceListFile::load(path, &loaded, SCADAConnection::linkPort());
    using R = DeviceListFile::LoadResult;
    if (!wasRead(result, path))
        return false;
    adoptDeviceList(loaded);
    if (result.status == R::Repaired) {
        // A repaired file has one of two histories: bad characters were replaced, or reading
        // stopped at an error and only the entries before it were kept. The message differs
        // accordingly, and replaced characters take precedence when both apply.
        if (result.hadNul)
            UserPrompt::information(
                this, QStringLiteral("Device List Corrupted!"),
                QStringLiteral("The device list file was corrupted!  Bad characters have been "
                               "replaced with a '?'.  A backup has been saved:\n\n%1")
                    .arg(result.backupPath));
        else
            UserPrompt::information(
                this, QStringLiteral("Device List Corrupted!"),
                QStringLiteral("The device list file could not be read past an error (%1).  The "
                               "entries before it were kept%2.  A backup has been saved:\n\n%3")
                    .arg(result.problem, droppedText(result.dropped), result.backupPath));
    }
    rebuildTree();
    return true;
}

// Gives the clause that is inserted into a longer sentence, hence the leading semicolon. 0 gives
// nothing, 1 the singular form, 3 "; 3 entries cut off by the damage were left out".
QString wgtMainScreen::droppedText(int dropped)
{
    if (dropped < 1)
        return QString();
    return dropped == 1 ? QStringLiteral("; 1 entry cut off by the damage was left out")
                        : QStringLiteral("; %1 entries cut off by the damage were left out").arg(dropped);
}

// Tells whether a load produced entries to use, which holds for Loaded and Repaired. It warns
// about a file that is too large or could not be backed up; a file that could not be opened gives
// false without a message here.
bool wgtMainScreen::wasRead(const DeviceListFile::LoadResult &result, const QString &path)
{
    if (result.status == DeviceListFile::LoadResult::TooLarge)
        UserPrompt::warning(
            this, QStringLiteral("Device List Too Large"),
            QStringLiteral("The device list file is larger than %1 MB, more than any device list "
                           "holds: it was not read.\n\n%2")
                .arg(DeviceListFile::MaxFileSize / (1024 * 1024))
                .arg(path));
    if (result.status == DeviceListFile::LoadResult::BackupFailed)
        UserPrompt::information(
            this, QStringLiteral("Device List Corrupted!"),
            QStringLiteral("The device list file is corrupted!  A backup could not be created!  "
                           "Corrupted file:\n\n%1")
                .arg(path));
    return result.status == DeviceListFile::LoadResult::Loaded ||
           result.status == DeviceListFile::LoadResult::Repaired;
}

// Takes over the entries and empties the caller's list, so that each entry keeps a single owner.
// Tree items still carry pointers to the deleted entries until rebuildTree runs, so a caller must
// rebuild the tree afterwards.
void wgtMainScreen::adoptDeviceList(DeviceList &loaded)
{
    clearDeviceList();
    m_devices = loaded;
    loaded.clear();
    m_modified = false;
}

// Replaces the list with a file the user picked. The steps run from harmless to final: read into a
// separate list, ask about a partial result, back up the current list, and only then adopt the new
// one. Each early return leaves m_devices untouched.
bool wgtMainScreen::loadChosenDeviceList(const QString &path)
{
    DeviceList loaded;
    // A damaged file's copy goes into the program's data folder, not beside the chosen file.
    const QString folder = (mainWindow ? mainWindow->applicationDataLocation() : QDir::currentPath()) +
                           QStringLiteral("/devices");
    QDir().mkpath(folder);
    const DeviceListFile::LoadResult result =
        DeviceListFile::load(path, &loaded, SCADAConnection::linkPort(), folder);
    if (!wasRead(result, path))
        return false;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString backup = folder + QStringLiteral("/replaced-%1.dl").arg(stamp);
    // Two loads within the same second would share a stamp, so a counter is added until the name
    // is free: replaced-<stamp>.dl, then replaced-<stamp>-2.dl, then replaced-<stamp>-3.dl.
    for (int n = 2; QFileInfo::exists(backup); ++n)
        backup = folder + QStringLiteral("/replaced-%1-%2.dl").arg(stamp).arg(n);
    // Only a list that holds entries is written as a backup.
    const QString kept = m_devices.isEmpty()
                             ? QString()
                             : QStringLiteral("  The current list is kept as a backup you can load "
                                              "again:\n\n%1")
                                   .arg(backup);
    // A partial read needs an explicit Yes, and No is the preselected answer. The kept clause is
    // empty when the current list holds no entries, since no backup is then written.
    if (result.partial &&
        UserPrompt::question(
            this, QStringLiteral("Device List Damaged"),
            QStringLiteral("The device list file could not be read whole (%1): only %2 entries, up "
                           "to the damage, were read%3.  A copy of the file has been saved:\n\n%4\n\n"
                           "Replace the current device list with the entries read?%5")
                .arg(result.problem)
                .arg(loaded.size())
                .arg(droppedText(result.dropped), result.backupPath, kept),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        // The entries read are still owned by this function, because adoptDeviceList has not taken
        // them; they are deleted on each refusal.
        qDeleteAll(loaded);
        return false;
    }
    QString error;
    // The backup must be on disk before the list is replaced. The folder is made again here, and
    // if that fails save is not called, error stays empty and the message names the folder
    // instead.
    if (!m_devices.isEmpty() &&
        (!QDir().mkpath(folder) || !DeviceListFile::save(backup, m_devices, &error))) {
        qDeleteAll(loaded);
        UserPrompt::warning(
            this, QStringLiteral("Device List Not Loaded"),
            QStringLiteral("The current device list could not be kept as a backup (%1): it was not "
                           "replaced.")
                .arg(error.isEmpty() ? folder : error));
        return false;
    }
    adoptDeviceList(loaded);
    if (result.hadNul)
        UserPrompt::information(
            this, QStringLiteral("Device List Corrupted!"),
            QStringLiteral("The device list file was corrupted!  Bad characters have been "
                           "replaced with a '?'.  A backup has been saved:\n\n%1")
                .arg(result.backupPath));
    rebuildTree();
    return true;
}

// m_lastPolled points into the list being deleted, so it is reset as well; otherwise the next
// pollTimeout would read a deleted entry.
void wgtMainScreen::clearDeviceList()
{
    m_lastPolled = nullptr;
    qDeleteAll(m_devices);
    m_devices.clear();
}

// Throws away the tree items and makes new ones from m_devices. Item pointers held from before are
// invalid afterwards and the current row is lost, so callers that want to keep the selection look
// the entry up again.
void wgtMainScreen::rebuildTree()
{
    m_tree->clear();
    for (DeviceListEntry *entry : m_devices)
        addTreeItem(nullptr, entry);
    m_tree->setColumnWidth(PollColumn, 120);
    for (int c = NameColumn; c < StatusColumn; ++c)
        m_tree->resizeColumnToContents(c);
}

// Adds one row and, by recursion, the rows of its children. The item carries the address of its
// entry as a number, which entryOf turns back into a pointer.
void wgtMainScreen::addTreeItem(QTreeWidgetItem *parent, DeviceListEntry *entry)
{
    auto *item = new QTreeWidgetItem;
    item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(entry)));
    item->setSizeHint(0, QSize(120, 50));
    // The item has to be in the tree before updateRow is called, because updateRow finds it by
    // searching the tree.
    if (parent)
        parent->addChild(item);
    else
        m_tree->addTopLevelItem(item);
    updateRow(entry);
    for (DeviceListEntry *child : entry->children)
        addTreeItem(item, child);
    // Done after the children are added. A folder keeps its open state in serialNumber, "e"
    // meaning expanded. Expanding emits itemExpanded, but that handler finds "e" already there and
    // does not save.
    if (entry->isFolder())
        item->setExpanded(entry->serialNumber == QLatin1String("e"));
}

// Copies an entry's fields into its row, and does nothing if the entry has no row. A folder shows
// a fixed mark under Name and its own name under Description, which is the column where Find
// device meets it.
void wgtMainScreen::updateRow(DeviceListEntry *entry)
{
    QTreeWidgetItem *item = findItemForEntry(entry);
    if (!item)
        return;
    item->setText(PollColumn, yesNo(entry->poll));
    if (entry->isFolder()) {
        item->setText(NameColumn, QStringLiteral("<FOLDER>"));
        item->setText(AddressColumn, entry->address);
        item->setText(DescriptionColumn, entry->name);
        item->setText(SerialColumn, QString());
    } else {
        item->setText(NameColumn, entry->name);
        item->setText(AddressColumn, entry->address);
        item->setText(DescriptionColumn, entry->description);
        item->setText(SerialColumn, entry->serialNumber);
    }
    item->setText(VersionColumn, entry->version);
    item->setText(StatusColumn, entry->status);
}

// Turns the number stored by addTreeItem back into the entry. The result is valid only while the
// entry lives, so entries and their items have to disappear together. A null item gives null.
DeviceListEntry *wgtMainScreen::entryOf(QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    return reinterpret_cast<DeviceListEntry *>(quintptr(item->data(0, Qt::UserRole).toULongLong()));
}

DeviceListEntry *wgtMainScreen::currentEntry() const
{
    return entryOf(m_tree->currentItem());
}

// Walks the whole tree, nested items included, and compares the stored address only. The entry
// itself is not read.
QTreeWidgetItem *wgtMainScreen::findItemForEntry(DeviceListEntry *entry) const
{
    const qulonglong key = reinterpret_cast<quintptr>(entry);
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toULongLong() == key)
            return *it;
    }
    return nullptr;
}

// Searches depth-first and returns the first match, ignoring case. An entry matches by its typed
// address, a folder also by its name. The address includes a typed port, so "unit7" does not find
// an entry stored as "unit7:8000".
DeviceListEntry *wgtMainScreen::findEntry(const QString &text, const DeviceList &list) const
{
    for (DeviceListEntry *entry : list) {
        if ((entry->isFolder() && entry->name.compare(text, Qt::CaseInsensitive) == 0) ||
            entry->address.compare(text, Qt::CaseInsensitive) == 0)
            return entry;
        if (DeviceListEntry *inner = findEntry(text, entry->children))
            return inner;
    }
    return nullptr;
}

// Finds the entry a poll reply belongs to. The reply brings a host text and no port, so only
// entries on the link port are considered, and the host must be equal character for character.
DeviceListEntry *wgtMainScreen::findEntryByPollHost(const QString &host, const DeviceList &list) const
{
    for (DeviceListEntry *entry : list) {
        if (entry->host == host && entry->port == SCADAConnection::linkPort())
            return entry;
        if (DeviceListEntry *inner = findEntryByPollHost(host, entry->children))
            return inner;
    }
    return nullptr;
}

// Counts the entries a polling round visits. Folders are not counted themselves, but one with
// polling off leaves out everything inside it, whatever the flags of its children.
int wgtMainScreen::countPolledEntries(const DeviceList &list) const
{
    int count = 0;
    for (const DeviceListEntry *entry : list) {
        if (!entry->poll)
            continue;
        if (!entry->isFolder())
            ++count;
        count += countPolledEntries(entry->children);
    }
    return count;
}

// Takes a polled folder holding A (polled) and B (not polled), followed by C (polled), as an
// example. The count is 2; index 0 gives A, and index 1 passes A, skips B and gives C. An index
// past the end or below zero gives null.
DeviceListEntry *wgtMainScreen::polledEntryAt(const DeviceList &list, int index) const
{
    // Depth-first in the order countPolledEntries counts.
    std::function<DeviceListEntry *(const DeviceList &, int &)> walk = [&](const DeviceList &l,
                                                                           int &left) -> DeviceListEntry * {
        // left is passed by reference, so entries passed inside a folder also count towards the
        // index when the walk goes on behind that folder.
        for (DeviceListEntry *entry : l) {
            if (!entry->poll)
                continue;
            if (!entry->isFolder()) {
                if (left == 0)
                    return entry;
                --left;
            }
            if (DeviceListEntry *inner = walk(entry->children, left))
                return inner;
        }
        return nullptr;
    };
    int left = index;
    return index < 0 ? nullptr : walk(list, left);
}

// Returns the entry that owns the given one. Null is returned both for a top-level entry and for
// one not in the list, so *found tells the two apart. The pointer is only compared, not followed.
DeviceListEntry *wgtMainScreen::parentOfEntry(DeviceListEntry *entry, bool *found)
{
    std::function<DeviceListEntry *(DeviceListEntry *, const DeviceList &)> walk =
        [&](DeviceListEntry *owner, const DeviceList &l) -> DeviceListEntry * {
        for (DeviceListEntry *e : l) {
            if (e == entry) {
                *found = true;
                return owner;
            }
            DeviceListEntry *inner = walk(e, e->children);
            if (*found)
                return inner;
        }
        return nullptr;
    };
    *found = false;
    return walk(nullptr, m_devices);
}

// Gives the list an entry stands in, so that callers can reorder or remove it the same way at each
// level. Null means the entry is not in m_devices at all.
DeviceList *wgtMainScreen::listHolding(DeviceListEntry *entry)
{
    bool found = false;
    DeviceListEntry *parent = parentOfEntry(entry, &found);
    if (!found)
        return nullptr;
    return parent ? &parent->children : &m_devices;
}

// Also true when both are the same entry. moveToFolder depends on this to refuse putting a folder
// into itself or into one of its own subfolders, which would cut that branch off from m_devices.
bool wgtMainScreen::contains(DeviceListEntry *outer, DeviceListEntry *inner) const
{
    if (outer == inner)
        return true;
    for (DeviceListEntry *child : outer->children) {
        if (contains(child, inner))
            return true;
    }
    return false;
}

// Takes an entry out of its list and its row out of the tree; deleting the row removes the child
// rows with it. With deleteIt false the entry survives and the caller must put it into another
// list, as moveToFolder does.
bool wgtMainScreen::removeEntry(DeviceListEntry *entry, bool deleteIt)
{
    DeviceList *list = listHolding(entry);
    if (!list)
        return false;
    list->removeAll(entry);
    m_modified = true;
    delete findItemForEntry(entry);
    // Checked before the entry is deleted, because contains walks its children. Removing a folder
    // must also drop a last-polled entry somewhere inside it.
    if (m_lastPolled && contains(entry, m_lastPolled))
        m_lastPolled = nullptr;
    if (deleteIt)
        delete entry;
    return true;
}

void wgtMainScreen::on_btnAddDevice_clicked()
{
    const QString text = m_txtDevice->text().trimmed();
    if (findEntry(text, m_devices)) {
        UserPrompt::critical(this, QStringLiteral("Device Already In List"),
                             QStringLiteral("The current device is already in the list!"));
        return;
    }
    auto *entry = new DeviceListEntry;
    entry->address = text;
    QString hostText;
    int port = 0;
    splitHostPort(text, &hostText, &port);
    // The entry is added even if the typed port is unusable, with the link port in its place:
    // "unit7:99999" is above 65535, so port becomes the link port while address keeps the text as
    // typed.
    entry->port = port > 0 && port <= 65535 ? port : SCADAConnection::linkPort();
    if (!text.startsWith(QLatin1String("serial:"))) {
        // A name needs a lookup and starts with an empty host. A literal address is stored in
        // QHostAddress's own spelling, since findEntryByPollHost compares the text exactly.
        // Entries starting with "serial:" get no host from here.
        if (QHostAddress(hostText).isNull() && !hostText.isEmpty())
            fillHostOfNewEntry(entry, hostText);
        else
            entry->host = QHostAddress(hostText).isNull() ? hostText : QHostAddress(hostText).toString();
    }
    m_devices.append(entry);
    m_modified = true;
    addTreeItem(nullptr, entry);
}

// A name typed for a new entry is looked up without blocking; the entry polls its address.
void wgtMainScreen::fillHostOfNewEntry(DeviceListEntry *entry, const QString &name)
{
    // The lookup ends later, when the entry may have been deleted, so the address text is captured
    // instead of the pointer and the entry is searched for again.
    const QString address = entry->address;
    QHostInfo::lookupHost(name, this, [this, address](const QHostInfo &info) {
        DeviceListEntry *e = findEntry(address, m_devices);
        // The answer is dropped if the entry is gone, is a folder, or has got a host in the
        // meantime. After a failed lookup the host stays empty, and pollTimeout then sends no
        // query for it.
        if (!e || e->isFolder() || !e->host.isEmpty() || info.error() != QHostInfo::NoError)
            return;
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                e->host = a.toString();
                return;
            }
        }
    });
}

void wgtMainScreen::on_btnRemoveDevice_clicked()
{
    if (DeviceListEntry *entry = currentEntry()) {
        removeEntry(entry, true);
        rebuildTree();
    }
}

void wgtMainScreen::deleteItem()
{
    on_btnRemoveDevice_clicked();
}

void wgtMainScreen::on_btnChangeName_clicked()
{
    DeviceListEntry *entry = currentEntry();
    if (!entry)
        return;
    // The dialog is watched because exec runs an event loop in which it may be destroyed. The name
    // is copied out before the dialog is deleted.
    QPointer<dlgChangeNameForHost> dialog = new dlgChangeNameForHost(entry->address, entry->name, this);
    const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
    const QString name = dialog ? dialog->name : QString();
    delete dialog.data();
    if (!accepted)
        return;
    entry->name = name;
    autoSave();
    rebuildTree();
}

void wgtMainScreen::on_btnTogglePolling_clicked()
{
    DeviceListEntry *entry = currentEntry();
    if (!entry)
        return;
    // For a folder this switches its whole content in or out of the polling round, without
    // changing the flags of the children.
    entry->poll = !entry->poll;
    if (QTreeWidgetItem *item = findItemForEntry(entry))
        item->setText(PollColumn, yesNo(entry->poll));
}

// Used after rebuildTree, when the earlier items no longer exist; the caller finds the new item
// through the entry, which did survive.
static void reselect(QTreeWidget *tree, QTreeWidgetItem *item)
{
    if (item)
        tree->setCurrentItem(item);
}

// Moves the entry within its own list, so it never leaves its folder. The first entry stays where
// it is. The entry is picked up before the rebuild, which loses the current row.
void wgtMainScreen::on_btnMoveUp_clicked()
{
    DeviceListEntry *entry = currentEntry();
    DeviceList *list = entry ? listHolding(entry) : nullptr;
    if (!list)
        return;
    const int at = list->indexOf(entry);
    if (at > 0)
        list->move(at, at - 1);
    autoSave();
    rebuildTree();
    reselect(m_tree, findItemForEntry(entry));
}

void wgtMainScreen::on_btnMoveDown_clicked()
{
    DeviceListEntry *entry = currentEntry();
    DeviceList *list = entry ? listHolding(entry) : nullptr;
    if (!list)
        return;
    const int at = list->indexOf(entry);
    // The last entry stays put: in a list of 3, position 2 is not below 2, while position 1 moves
    // to 2.
    if (at >= 0 && at < list->size() - 1)
        list->move(at, at + 1);
    autoSave();
    rebuildTree();
    reselect(m_tree, findItemForEntry(entry));
}

void wgtMainScreen::createFolder()
{
    auto *folder = new DeviceListEntry;
    folder->name = QStringLiteral("NewFolder");
    folder->host = DeviceListEntry::folderHost();
    folder->port = SCADAConnection::linkPort();
    // The folder joins the list before its name is asked for, so cancelling the dialog does not
    // undo it: it stays as "NewFolder".
    m_devices.append(folder);
    QPointer<dlgChangeNameForHost> dialog =
        new dlgChangeNameForHost(DeviceListEntry::folderHost(), folder->name, this);
    if (dialog->exec() == QDialog::Accepted && dialog)
        folder->name = dialog->name;
    delete dialog.data();
    autoSave();
    rebuildTree();
}

void wgtMainScreen::removeFolder()
{
    DeviceListEntry *folder = currentEntry();
    DeviceList *list = folder ? listHolding(folder) : nullptr;
    if (!list || !folder->isFolder())
        return;
    // The children move up into the list that holds the folder, behind the entries already there,
    // not necessarily to the top level.
    for (DeviceListEntry *child : folder->children)
        list->append(child);
    // Emptied before the folder is deleted, so that the moved entries have only their new owner,
    // and removeEntry no longer takes them for part of the folder.
    folder->children.clear();
    removeEntry(folder, true);
    autoSave();
    rebuildTree();
}

void wgtMainScreen::moveToFolder()
{
    // One slot serves all the move actions; the text of the action that was triggered tells the
    // target, so it must be worded exactly as the context menu builds it.
    auto *action = qobject_cast<QAction *>(sender());
    DeviceListEntry *entry = currentEntry();
    if (!action || !entry)
        return;
    const QString text = action->text();
    if (text == QLatin1String("Move to top level")) {
        bool found = false;
        // A top-level entry has no parent and is left alone.
        if (!parentOfEntry(entry, &found) || !found)
            return;
        removeEntry(entry, false);
        m_devices.append(entry);
    } else {
        // The prefix, 16 characters with its opening quote, is cut off in front and the closing
        // quote at the end: Move to folder "Hall 2" gives Hall 2.
        const QString name = text.mid(int(strlen(MoveToFolderPrefix))).chopped(1);
        DeviceListEntry *folder = findEntry(name, m_devices);
        // Checked before the entry is taken out of its list, so a refused move changes nothing.
        if (!folder || !folder->isFolder() || contains(entry, folder))
            return;
        removeEntry(entry, false);
        folder->children.append(entry);
    }
    autoSave();
    rebuildTree();
}

void wgtMainScreen::on_treeWidget_customContextMenuRequested(const QPoint &pos)
{
    // On the heap and watched, like every menu and dialog of the desktop.
    QPointer<QMenu> menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("deviceListMenu"));
    QTreeWidgetItem *item = m_tree->itemAt(pos);
    DeviceListEntry *entry = entryOf(item);
    if (entry) {
        // The menu's slots work on currentEntry(), so the row under the pointer has to become the
        // current one first.
        m_tree->setCurrentItem(item);
        if (entry->isFolder())
            menu->addAction(QStringLiteral("Remove folder (folder items are moved not deleted)"), this,
                            &wgtMainScreen::removeFolder);
        else
            menu->addAction(QStringLiteral("Delete entry"), this, &wgtMainScreen::deleteItem);
        bool found = false;
        // Offered only for entries inside a folder, since a top-level entry has no parent.
        if (parentOfEntry(entry, &found))
            menu->addAction(QStringLiteral("Move to top level"), this, &wgtMainScreen::moveToFolder);
        // Only folders standing beside the entry are offered as targets. Reaching a deeper folder
        // takes one move per level.
        if (DeviceList *siblings = listHolding(entry)) {
            for (DeviceListEntry *other : *siblings) {
                if (other != entry && other->isFolder())
                    menu->addAction(QLatin1String(MoveToFolderPrefix) + other->name + QLatin1Char('"'), this,
                                    &wgtMainScreen::moveToFolder);
            }
        }
    }
    menu->addAction(QStringLiteral("Create folder"), this, &wgtMainScreen::createFolder);
    // The chosen slot may rebuild the tree or delete the entry, so item and entry must not be used
    // after this call.
    menu->exec(m_tree->viewport()->mapToGlobal(pos));
    delete menu.data();
}

void wgtMainScreen::on_treeWidget_itemExpanded(QTreeWidgetItem *item)
{
    DeviceListEntry *entry = entryOf(item);
    // The comparison with "e" keeps the saved state and the file untouched when rebuildTree itself
    // expands the folder.
    if (entry && entry->isFolder() && entry->serialNumber != QLatin1String("e")) {
        entry->serialNumber = QStringLiteral("e");
        autoSave();
    }
}

void wgtMainScreen::on_treeWidget_itemCollapsed(QTreeWidgetItem *item)
{
    DeviceListEntry *entry = entryOf(item);
    if (entry && entry->isFolder() && !entry->serialNumber.isEmpty()) {
        entry->serialNumber.clear();
        autoSave();
    }
}

void wgtMainScreen::on_btnLoadDevices_clicked()
{
    // Asks only if there are unsaved changes and something to lose; an empty list is replaced
    // without a question.
    if (m_modified && !m_devices.isEmpty() &&
        UserPrompt::question(
            this, QStringLiteral("Lose Changes?"),
            QStringLiteral("The current device list has not been saved. If you load a different "
                           "list now, you will lose these changes. Are you sure you want to load a "
                           "different list and lose the changes to the current one?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString folder =
        (mainWindow ? mainWindow->applicationDataLocation() : QString()) + QStringLiteral("/devices");
    const QString path = askOpenFileName(this, QStringLiteral("Select Device List File"), folder,
                                         QStringLiteral("Device lists (*.dl)"), nullptr,
                                         mainWindow ? mainWindow->fileDialogOptions() : 0);
    if (path.isEmpty())
        return;
    if (!QFileInfo(path).isReadable())
        UserPrompt::warning(this, QStringLiteral("Failed To Load Device List"),
                            QStringLiteral("There was an error load the device list file."));
    else
        loadChosenDeviceList(path);
    rebuildTree();
}

void wgtMainScreen::on_btnSaveDevices_clicked()
{
    const QString folder =
        (mainWindow ? mainWindow->applicationDataLocation() : QString()) + QStringLiteral("/devices");
    QString path = askSaveFileName(this, QStringLiteral("Select Device List File To Write"), folder,
                                   QStringLiteral("Device lists (*dl)"), nullptr,
                                   mainWindow ? mainWindow->fileDialogOptions() : 0);
    if (path.isEmpty())
        return;
    // Completes a name typed without the ending, so "plant" is written as "plant.dl" and matches
    // the filter used for loading.
    if (!path.endsWith(QLatin1String(".dl")))
        path += QStringLiteral(".dl");
    if (!saveDeviceList(path))
        UserPrompt::warning(this, QStringLiteral("Failed To Save Device List"),
                            QStringLiteral("There was an error writing the device list file."));
}

void wgtMainScreen::on_btnFindDevice_clicked()
{
    auto *find = new wgtFindDevice(this);
    QString text;
    {
        WidgetDialog::run(this, QStringLiteral("Find Device"), find, 640, 100);
        text = find->searchText;
    }
    if (text.isEmpty())
        return;
    QList<QTreeWidgetItem *> matches;
    // Goes through the whole Name column before it looks at Description. If row 1 has "pump" in
    // its description and row 3 in its name, row 3 is selected. Only top-level rows are searched,
    // and the first match wins.
    for (int column : {int(NameColumn), int(DescriptionColumn)}) {
        for (int i = 0; i < m_tree->topLevelItemCount() && matches.isEmpty(); ++i) {
            QTreeWidgetItem *item = m_tree->topLevelItem(i);
            if (item->text(column).contains(text, Qt::CaseInsensitive))
                matches << item;
        }
        if (!matches.isEmpty())
            break;
    }
    if (matches.isEmpty()) {
        UserPrompt::information(this, QStringLiteral("Not Found"),
                                QStringLiteral("The text was not found in the Name or Description columns."));
        return;
    }
    m_tree->setCurrentItem(matches.first());
}

// ---- polling ----

void wgtMainScreen::on_chkPollDevices_clicked(bool checked)
{
    m_polling = checked;
    // Polling sends its queries through the search dialog's sockets. If they cannot be opened, the
    // box is unticked again so that it does not show a poll that is not running.
    if (checked && !m_search->openSockets()) {
        m_polling = false;
        m_chkPoll->setChecked(false);
    }
}

// connectionOpened stops polling but leaves the box ticked; the box therefore remembers the user's
// wish and decides here whether polling goes on.
void wgtMainScreen::resumePolling()
{
    if (m_chkPoll->isChecked())
        m_polling = true;
}

// Handles one entry per tick: first it closes the previous query, then it sends the next. With 3
// polled entries each one is asked every 3 seconds.
void wgtMainScreen::pollTimeout()
{
    if (!m_polling)
        return;
    // awaitingReply is still set only if deviceResponse has not come for that entry since the last
    // tick.
    if (m_lastPolled && m_lastPolled->awaitingReply && findItemForEntry(m_lastPolled)) {
        m_lastPolled->status = QStringLiteral("No response");
        m_lastPolled->awaitingReply = false;
        updateRow(m_lastPolled);
    }
    const int count = countPolledEntries(m_devices);
    // The count is taken afresh on each tick because entries may have been added, removed or
    // switched off. With 3 entries the index runs 0, 1, 2, and 3 starts over at 0.
    if (m_pollIndex >= count)
        m_pollIndex = 0;
    DeviceListEntry *entry = polledEntryAt(m_devices, m_pollIndex);
    if (!entry) {
        m_pollIndex = 0;
        return;
    }
    ++m_pollIndex;
    entry->awaitingReply = true;
    m_lastPolled = entry;
    // An entry without a usable host sends nothing, but it still waits for a reply and so shows
    // "No response" one tick later.
    const QHostAddress address(entry->host);
    if (!address.isNull())
        m_search->queryHost(address);
}

// Fills in the entry whose host matches the reply and ignores replies from other devices. Clearing
// awaitingReply keeps pollTimeout from marking the entry as silent. The new values are not saved
// here; they reach the file with the next save.
void wgtMainScreen::deviceResponse(QHostAddress, QString hostString, QString serialNumber, QString version,
                                   QString comments)
{
    DeviceListEntry *entry = findEntryByPollHost(hostString, m_devices);
    if (!entry)
        return;
    entry->awaitingReply = false;
    entry->serialNumber = serialNumber;
    entry->version = version;
    entry->description = comments;
    entry->status = QStringLiteral("last polled %1").arg(now());
    updateRow(entry);
}

// ---- connecting ----

void wgtMainScreen::checkAutoConnect()
{
    if (!mainWindow || mainWindow->autoConnectHost().isEmpty())
        return;
    m_txtDevice->setText(mainWindow->autoConnectHost());
    on_btnConnect_clicked();
}

void wgtMainScreen::on_btnConnect_clicked()
{
    // Double-clicks, the Enter key, the device search and the automatic connect also end up here,
    // so the disabled button set by closingConnection must be respected in code too.
    if (!m_btnConnect->isEnabled())
        return;
    const QString typed = m_txtDevice->text().trimmed();
    if (typed.isEmpty())
        return;
    // This program reaches units over the network only.
    if (typed.startsWith(QLatin1String("serial:"))) {
        UserPrompt::critical(
            this, QStringLiteral("Serial Connections Not Supported"),
            QStringLiteral("This program connects to units over the network only. Enter the "
                           "unit's network address, optionally followed by \":\" and a port."));
        return;
    }
    QString hostText;
    int port = 0;
    splitHostPort(typed, &hostText, &port);
    if (port < 1 || port > 65535) {
        UserPrompt::critical(this, QStringLiteral("Invalid Port"),
                             QStringLiteral("The port after \":\" must be a number from 1 to 65535."));
        return;
    }
    const QHostAddress address(hostText);
    // A literal address needs no lookup and is used at once.
    if (!address.isNull()) {
        startConnect(typed, hostText, address, port);
        return;
    }
    // Names are looked up without blocking; a newer Connect replaces a lookup still running.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    // Kept until the answer arrives, because the text field may have been edited by then.
    m_lookupTyped = typed;
    m_lookupHostText = hostText;
    m_lookupPort = port;
    m_lookupId = QHostInfo::lookupHost(hostText, this, &wgtMainScreen::hostLookedUp);
}

void wgtMainScreen::hostLookedUp(const QHostInfo &info)
{
    // An answer to an earlier lookup is ignored; only the latest id counts.
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    QHostAddress address;
    for (const QHostAddress &a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            address = a;
            break;
        }
    }
    // IPv4 is preferred: from an IPv6 address followed by an IPv4 one, the second is taken. Only
    // when there is no IPv4 address does the first of the list serve.
    if (address.isNull() && !info.addresses().isEmpty())
        address = info.addresses().first();
    if (info.error() != QHostInfo::NoError || address.isNull()) {
        UserPrompt::critical(
            this, QStringLiteral("Host Lookup Failed"),
            QStringLiteral("Host Lookup failed: %1")
                .arg(info.error() != QHostInfo::NoError ? info.errorString() : QStringLiteral("no address")));
        return;
    }
    startConnect(m_lookupTyped, m_lookupHostText, address, m_lookupPort);
}

void wgtMainScreen::startConnect(const QString &typed, const QString &hostText, const QHostAddress &address,
                                 int port)
{
    // The same object serves repeated attempts, so its signals are connected once. After a link
    // has opened m_connection is null, and the next Connect creates a new object.
    if (!m_connection) {
        m_connection = new SCADAConnection(mainWindow ? mainWindow->dataLocation() : QString(), this);
        if (mainWindow) {
            m_connection->setLocalUserInfo(mainWindow->pcLogin(), mainWindow->pcComputerName(),
                                           mainWindow->currentUserName(), mainWindow->currentUserCompany(),
                                           mainWindow->currentUserGroup());
            connect(mainWindow, &MainWindow::localUserInfo, m_connection.data(),
                    &SCADAConnection::handleLocalUserInfo);
        }
        connect(m_connection.data(), &SCADAConnection::connectionOpened, this,
                &wgtMainScreen::connectionOpened);
        connect(m_connection.data(), &SCADAConnection::connectionError, this,
                &wgtMainScreen::connectionError);
        connect(m_connection.data(), &SCADAConnection::systemInfo, this, &wgtMainScreen::systemInfo);
    }
    // Address, port and typed text are kept so that onTimeout can repeat the same attempt.
    m_connectHostText = hostText;
    m_connectText = typed;
    m_connectAddress = address;
    m_connectPort = port;
    if (mainWindow)
        mainWindow->setLastHost(typed);
    m_connection->abort();
    // The typed text, port included, becomes the connection's name. connectionOpened later
    // searches the list with it, and it matches an entry's address only if both were typed alike.
    m_connection->setHostName(typed);
    m_connection->connectToHost(address, port);

    // Each Connect starts with a fresh status window and clock. While this window exists onTimeout
    // keeps retrying.
    delete m_statusWindow.data();
    m_statusWindow = new dlgConnectionStatus(this);
    m_statusWindow->setTarget(hostText, port);
    m_statusWindow->show();
    m_attemptClock.restart();
    m_attemptInProgress = true;
    connect(m_statusWindow.data(), &dlgConnectionStatus::connectionCancelled, this,
            &wgtMainScreen::connectionCancelled);
}

void wgtMainScreen::onTimeout()
{
    if (!m_statusWindow || !m_connection)
        return;
    // An attempt still in progress gets 30 seconds. Once connectionError has cleared the flag, the
    // limit is 3 seconds from the restarted clock, so after an error the next try comes at the
    // first 250 ms tick beyond that.
    const qint64 limit = m_attemptInProgress ? 30000 : 3000;
    if (m_attemptClock.elapsed() <= limit)
        return;
    m_connection->abort();
    m_connection->setHostName(m_connectText);
    m_connection->connectToHost(m_connectAddress, m_connectPort);
    m_statusWindow->nextAttempt();
    m_attemptClock.restart();
}

void wgtMainScreen::connectionError(QAbstractSocket::SocketError err)
{
    if (m_statusWindow)
        m_statusWindow->showResult(int(err));
    // Switches onTimeout to the short wait, counted from this moment.
    m_attemptInProgress = false;
    m_attemptClock.restart();
}

void wgtMainScreen::connectionCancelled()
{
    if (m_statusWindow) {
        m_statusWindow->hide();
        // The signal comes from this very window, so it must not be deleted while it is still
        // emitting; deleteLater leaves that to the event loop. Clearing the pointer also ends the
        // retries.
        m_statusWindow->deleteLater();
        m_statusWindow = nullptr;
    }
    m_attemptInProgress = false;
    if (m_connection)
        m_connection->abort();
}

void wgtMainScreen::connectionOpened()
{
    auto *connection = qobject_cast<SCADAConnection *>(sender());
    // Accepts only the connection this screen is waiting for.
    if (!connection || connection != m_connection)
        return;
    if (m_statusWindow) {
        m_statusWindow->hide();
        m_statusWindow->deleteLater();
        m_statusWindow = nullptr;
    }
    m_attemptInProgress = false;
    if (DeviceListEntry *entry = findEntry(connection->hostName(), m_devices)) {
        entry->status = QStringLiteral("last connected %1").arg(now());
        updateRow(entry);
        autoSave();
    }
    // Hands the connection over to its own window. Setting m_connection to null keeps a later
    // Connect or the destructor from touching the open link. The systemInfo signal stays
    // connected, so this screen goes on updating the list entry.
    auto *window = new wgtSCADAConnection(connection, this);
    connection->setConnectionWindow(window);
    m_connection = nullptr;
    if (mainWindow) {
        mainWindow->setConnectionWindow(window);
        mainWindow->showConnectionWindow();
    }
    // Stops the poll while a unit is connected; the tick box is left alone for resumePolling.
    m_polling = false;
}

void wgtMainScreen::systemInfo(QString hostName, int, QString serialNumber, QString version, QString comments)
{
    DeviceListEntry *entry = findEntry(hostName, m_devices);
    if (!entry)
        return;
    // Unchanged information ends here, so the list file is not rewritten for each message.
    if (entry->serialNumber == serialNumber && entry->version == version && entry->description == comments)
        return;
    entry->serialNumber = serialNumber;
    entry->version = version;
    entry->description = comments;
    autoSave();
    updateRow(entry);
}

void wgtMainScreen::closingConnection()
{
    // Blocks new connections while the old one is closing, until closingTimeout enables the button
    // again.
    m_btnConnect->setEnabled(false);
}

void wgtMainScreen::closingTimeout()
{
    if (mainWindow)
        mainWindow->setClosing(false);
    m_btnConnect->setEnabled(true);
}

// ---- tools ----

void wgtMainScreen::on_btnDeviceSearch_clicked()
{
    // Without a running search the dialog would have nothing to show, so it is not opened. Either
    // way out of the dialog switches the search off again, before any connect starts.
    if (!m_search->setSearching(true))
        return;
    if (m_search->exec() == QDialog::Accepted) {
        m_search->setSearching(false);
        m_txtDevice->setText(m_search->selectedHost);
        on_btnConnect_clicked();
    } else {
        m_search->setSearching(false);
    }
}

void wgtMainScreen::on_btnManageData_clicked()
{
    if (!mainWindow)
        return;
    mainWindow->showManageData(nullptr, true);
    if (DeviceListEntry *entry = currentEntry())
        mainWindow->setManageDataSerialNumber(entry->serialNumber);
}

void wgtMainScreen::on_btnExamineDiagnostics_clicked()
{
    auto *analysis = new wgtDiagnosticAnalysis(this);
    auto *dialog = new WidgetDialog(this, QStringLiteral("Diagnostic File Analysis"), analysis, 400, 450);
    // The dialog is created separately from run so that it can be maximized before it is shown.
    dialog->setWindowState(dialog->windowState() | Qt::WindowMaximized);
    WidgetDialog::run(dialog);
}

void wgtMainScreen::on_btnSettings_clicked()
{
    auto *settings = new wgtMainSettings(this);
    WidgetDialog::run(this, QStringLiteral("Global Settings"), settings, 400, 450);
}

void wgtMainScreen::on_treeWidget_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    DeviceListEntry *entry = entryOf(item);
    // A double-click on a folder only opens or closes it; it has no unit to connect to.
    if (!entry || entry->isFolder())
        return;
    m_txtDevice->setText(entry->address);
    on_btnConnect_clicked();
}

void wgtMainScreen::updateRights()
{
    // Cleared first, so that an identity change arriving from now on queues a new call.
    m_rightsQueued = false;
    const auto show = [this](const char *button, const char *right) {
        // The lookup result is used unchecked, so the named button must exist. Without a main
        // window the three buttons stay hidden.
        findChild<QPushButton *>(QLatin1String(button))
            ->setVisible(mainWindow && mainWindow->hasPermission(QLatin1String(right)));
    };
    show("btnManageCertificates", "authorizeUsers");
    show("btnExamineDiagnostics", "diagnostics");
    show("btnManageData", "viewData");
    const QString inUse = IdentityInUse::describe(TLCloudEngine::engine().identity());
    m_identityInUse->setText(inUse);
    m_identityInUse->setToolTip(inUse);
}

void wgtMainScreen::on_btnManageCertificates_clicked()
{
    // Asked again at the click, in addition to the button's visibility, before the manager is
    // created.
    if (!wgtCertificateManager::mayManage(this))
        return;
    // Guarded because the manager may already be gone when run returns; deleting a null pointer
    // does nothing.
    QPointer<wgtCertificateManager> manager = new wgtCertificateManager(this);
    WidgetDialog::run(this, QStringLiteral("Certificate Manager"), manager, 400, 450, true);
    delete manager.data();
}
