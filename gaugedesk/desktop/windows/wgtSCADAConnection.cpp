// The connected-unit window: construction, login and version reactions, the header, the
// System page's commands and the closing sequence.
#include "wgtSCADAConnection.h"

#include "ButtonStyles.h"
#include "DeskLog.h"
#include "DownloadManager.h"
#include "MainWindow.h"
#include "UnitLogin.h"
#include "UnitNames.h"
#include "UserPrompt.h"
#include "dlgSaveLoadConfig.h"
#include "dlgSetDescription.h"
#include "dlgUpdateSoftware.h"
#include "wgtDownloadManager.h"
#include "wgtNotification.h"
#include "wgtShellPage.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// A firmware notification stays in the unit's strip for as long as the window lives.
constexpr int FirmwareNotificationSeconds = 1000000;

bool hasPermission(const char *name)
{
    return mainWindow && mainWindow->hasPermission(QString::fromLatin1(name));
}

QLabel *headerLabel(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // The texts come from the unit: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *commandButton(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setStyleSheet(ButtonStyles::common());
    button->setMinimumSize(180, 36);
    return button;
}
} // namespace

wgtSCADAConnection::wgtSCADAConnection(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtSCADAConnection"));
    if (m_connection) {
        // From here on the window decides when the connection goes.
        m_connection->setParent(nullptr);
        m_connection->setConnectionWindow(this);
        // A login dialog for each challenge; a refusal asks the unit for a new one.
        new UnitLogin(m_connection, mainWindow ? static_cast<QWidget *>(mainWindow) : this);
        connect(m_connection, &SCADAConnection::loginComplete, this,
                &wgtSCADAConnection::handleLoginComplete);
        connect(m_connection, &SCADAConnection::requestVersionUpdate, this,
                &wgtSCADAConnection::requestVersionUpdate);
        connect(m_connection, &SCADAConnection::connectionClosed, this,
                &wgtSCADAConnection::connectionClosed);
        connect(m_connection, qOverload<QString>(&SCADAConnection::job), this,
                &wgtSCADAConnection::handleJob);
        connect(m_connection, &SCADAConnection::systemInfo, this, &wgtSCADAConnection::handleSystemInfo);
        connect(m_connection, &SCADAConnection::systemTime, this, &wgtSCADAConnection::handleSystemTime);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    buildHeader(layout);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setStyleSheet(QStringLiteral("QTabBar:scroller{width:50pix;}"));
    m_systemPage = buildSystemPage();
    m_tabs->addTab(m_systemPage, QStringLiteral("System"));
    m_shellPage = new wgtShellPage(m_connection, this);
    if (hasPermission("shell"))
        m_tabs->addTab(m_shellPage, QStringLiteral("Shell"));
    else
        m_shellPage->hide();
    layout->addWidget(m_tabs, 1);

    m_downloadManagerWidget = new wgtDownloadManager(this, m_connection);
    layout->addWidget(m_downloadManagerWidget);
    if (m_connection)
        m_connection->setTransferListWidget(m_downloadManagerWidget->listWidget());

    m_notificationStrip = new wgtNotification(m_connection, this);
    layout->insertWidget(0, m_notificationStrip);

    if (!hasPermission("control"))
        m_config->setText(QStringLiteral("Save config"));
    if (!hasPermission("viewSystemTab"))
        m_tabs->removeTab(m_tabs->indexOf(m_systemPage));
    m_tabs->setCurrentIndex(0);
}

void wgtSCADAConnection::buildHeader(QVBoxLayout *layout)
{
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("wgtConnectionInfo"));
    header->setStyleSheet(
        QStringLiteral("#wgtConnectionInfo { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       " stop:0 #f4f6f8, stop:1 #dde3ea); border: 1px solid #b8c0c8;"
                       " border-radius: 6px; }"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(12);
    m_logo = new QLabel(header);
    m_logo->setObjectName(QStringLiteral("lblLogo"));
    m_logo->setFixedSize(100, 49);
    m_logo->setScaledContents(true);
    m_logo->setPixmap(QPixmap(QStringLiteral(":/images/LOGO - VandrelHXRSmall.png")));
    row->addWidget(m_logo, 0, Qt::AlignTop);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(2);
    m_systemName = headerLabel(QStringLiteral("lblSystemName"), QStringLiteral("System: "), header);
    m_sid = headerLabel(QStringLiteral("lblSID"), QStringLiteral("SID: "), header);
    m_serialNumber = headerLabel(QStringLiteral("lblSN"), QStringLiteral("SN: "), header);
    m_version = headerLabel(QStringLiteral("lblVersion"), QStringLiteral("Ver: "), header);
    m_systemTime = headerLabel(QStringLiteral("lblSystemTime"), QStringLiteral("System time: "), header);
    m_comments = headerLabel(QStringLiteral("lblComments"), QStringLiteral("Description: "), header);
    m_job = headerLabel(QStringLiteral("lblJob"), QStringLiteral("Job: "), header);
    QFont strong = m_serialNumber->font();
    strong.setBold(true);
    strong.setPointSizeF(strong.pointSizeF() * 1.15);
    for (QLabel *label : {m_serialNumber, m_comments})
        label->setFont(strong);
    m_comments->setWordWrap(true);
    grid->addWidget(m_serialNumber, 0, 0);
    grid->addWidget(m_version, 0, 1);
    grid->addWidget(m_systemName, 0, 2);
    grid->addWidget(m_comments, 1, 0, 1, 2);
    grid->addWidget(m_sid, 1, 2);
    grid->addWidget(m_job, 2, 0, 1, 2);
    grid->addWidget(m_systemTime, 2, 2);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 2);
    row->addLayout(grid, 1);

    m_disconnect = new QPushButton(QStringLiteral("Disconnect"), header);
    m_disconnect->setObjectName(QStringLiteral("btnDisconnect"));
    m_disconnect->setStyleSheet(ButtonStyles::close());
    m_disconnect->setMinimumSize(130, 44);
    connect(m_disconnect, &QPushButton::clicked, this, &wgtSCADAConnection::on_btnDisconnect_clicked);
    row->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    layout->addWidget(header);
}

QWidget *wgtSCADAConnection::buildSystemPage()
{
    auto *page = new QWidget(m_tabs);
    page->setObjectName(QStringLiteral("tabSystem"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto *box = new QGroupBox(QStringLiteral("Unit commands"), page);
    box->setObjectName(QStringLiteral("grpUnitCommands"));
    auto *grid = new QGridLayout(box);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    struct Row {
        QPushButton **button;
        const char *name;
        const char *caption;
        const char *explanation;
    };
    const Row rows[] = {
        {&m_setDescription, "btnSetDescription", "Set description",
         "Change the description this unit shows in its information and in search answers."},
        {&m_config, "btnConfig", "Save/load config",
         "Save the gauges, their configuration, the MODBUS settings and the job to a ConfigBackup file, or "
         "load "
         "one back."},
        {&m_uploadTest, "btnUploadTest", "Update firmware",
         "Send a software update package to the unit; the unit program restarts to apply it."},
    };
    int line = 0;
    for (const Row &row : rows) {
        *row.button = commandButton(QLatin1String(row.name), QLatin1String(row.caption), box);
        auto *explanation = new QLabel(QLatin1String(row.explanation), box);
        explanation->setObjectName(QLatin1String(row.name) + QStringLiteral("Note"));
        explanation->setWordWrap(true);
        explanation->setStyleSheet(QStringLiteral("color: #444444;"));
        grid->addWidget(*row.button, line, 0);
        grid->addWidget(explanation, line, 1);
        ++line;
    }
    grid->setColumnStretch(1, 1);
    layout->addWidget(box);
    layout->addStretch(1);

    connect(m_setDescription, &QPushButton::clicked, this, &wgtSCADAConnection::on_btnSetDescription_clicked);
    connect(m_config, &QPushButton::clicked, this, &wgtSCADAConnection::on_btnConfig_clicked);
    connect(m_uploadTest, &QPushButton::clicked, this, &wgtSCADAConnection::on_btnUploadTest_clicked);
    return page;
}

wgtSCADAConnection::~wgtSCADAConnection()
{
    if (mainWindow && mainWindow->connectionWindow() && m_connection)
        m_connection->disconnectFileSignals(this);
    if (mainWindow && mainWindow->connectionWindow() == this)
        mainWindow->setConnectionWindow(nullptr);
    if (m_connection) {
        m_connection->setConnectionWindow(nullptr);
        m_connection->deleteLater();
        m_connection = nullptr;
    } else {
        DeskLog::line(QStringLiteral("CONNECTION ALREADY DELETED!"));
    }
}

QString wgtSCADAConnection::configBackupFolder(const QString &dataLocation, const QString &serialNumber,
                                               const QString &job, bool *unitFolderUsable)
{
    const bool usable = UnitNames::isSafe(serialNumber) && UnitNames::isSafe(job);
    if (unitFolderUsable)
        *unitFolderUsable = usable;
    if (!usable)
        return dataLocation;
    return dataLocation + QStringLiteral("/SN_") + serialNumber + QLatin1Char('/') + job;
}

QString wgtSCADAConnection::loginNotificationText(double firmware, int serialNumber, double packageVersion)
{
    if (firmware >= 1.995 && firmware <= 2.005)
        return QStringLiteral(
            "The firmware version 2.00 on this unit has a known problem and must be updated to at "
            "least 2.01 as soon as possible!");
    if (serialNumber >= 838 && serialNumber <= 981) {
        if (firmware < 2.005)
            return QStringLiteral(
                "This unit has a security vulnerability and must be updated to at least 2.01 as "
                "soon as possible!");
        return QString();
    }
    if (firmware + 0.001 < packageVersion)
        return QStringLiteral("A firmware update is available for this unit.");
    return QString();
}

void wgtSCADAConnection::requestVersionUpdate()
{
    UserPrompt::critical(
        this, QStringLiteral("Incorrect Strovik Lite Software Version"),
        QStringLiteral("Please update Strovik Lite to the latest software version to use this "
                       "interface software."));
    m_tabs->setCurrentIndex(0);
}

void wgtSCADAConnection::handleBadCustomerType()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Strovik Lite"),
                                QStringLiteral("Strovik Lite Handshake Failed!"), QMessageBox::Ok,
                                mainWindow ? static_cast<QWidget *>(mainWindow) : this);
    box->setInformativeText(QStringLiteral("The Strovik Lite can't be recognized."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void wgtSCADAConnection::handleLoginComplete()
{
    if (!m_connection)
        return;
    double packageVersion = 0;
    if (mainWindow)
        mainWindow->newestUpdatePackage(&packageVersion);
    const QString text = loginNotificationText(m_connection->firmwareVersion(),
                                               m_connection->serialNumber().toInt(), packageVersion);
    if (!text.isEmpty())
        m_notificationStrip->addNotification(m_notificationStrip->takeLocalId(), text,
                                             FirmwareNotificationSeconds);
}

void wgtSCADAConnection::handleSystemInfo(QString hostName, int systemID, QString serialNumber,
                                          QString version, QString comments)
{
    m_systemID = systemID;
    m_systemName->setText(QStringLiteral("System: %1").arg(hostName));
    m_sid->setText(QStringLiteral("SID: %1").arg(systemID));
    m_serialNumber->setText(QStringLiteral("SN: %1").arg(serialNumber));
    m_version->setText(QStringLiteral("Ver: %1").arg(version));
    m_comments->setText(QStringLiteral("Description: %1").arg(comments));
}

void wgtSCADAConnection::handleSystemTime(time_t time)
{
    m_systemTime->setText(QStringLiteral("System time: %1")
                              .arg(QDateTime::fromSecsSinceEpoch(qint64(time)).toLocalTime().toString()));
}

void wgtSCADAConnection::handleJob(QString jobName)
{
    m_job->setText(QStringLiteral("Job: %1").arg(jobName));
}

void wgtSCADAConnection::connectionClosed()
{
    // The connection reports its end twice (the Disconnect and then the socket); one sequence.
    if (m_closed)
        return;
    m_closed = true;
    hide();
    if (m_connection && m_connection->downloadManager())
        m_connection->downloadManager()->cancelAll();
    if (mainWindow) {
        mainWindow->showMainScreen();
        mainWindow->closeConnectionWindowLater();
    }
    m_systemID = 0;
    deleteLater();
}

void wgtSCADAConnection::on_btnDisconnect_clicked()
{
    if (m_connection)
        m_connection->closeMessageReceived();
    if (mainWindow && mainWindow->autoQuit())
        QApplication::quit();
}

void wgtSCADAConnection::on_btnSetDescription_clicked()
{
    // On the heap: the end of the link may take the window, and the dialog with it, while it runs.
    QPointer<dlgSetDescription> dialog = new dlgSetDescription(m_connection, this);
    dialog->exec();
    delete dialog;
}

void wgtSCADAConnection::on_btnConfig_clicked()
{
    if (!m_connection)
        return;
    const QString dataLocation = mainWindow ? mainWindow->dataLocation() : m_connection->dataLocation();
    bool unitFolderUsable = false;
    const QString startFolder = configBackupFolder(dataLocation, m_connection->serialNumber(),
                                                   m_connection->job(), &unitFolderUsable);
    if (unitFolderUsable)
        QDir().mkpath(dataLocation + QStringLiteral("/SN_") + m_connection->serialNumber());
    QPointer<dlgSaveLoadConfig> dialog = new dlgSaveLoadConfig(m_connection, startFolder, this);
    dialog->exec();
    delete dialog;
}

dlgUpdateSoftware *wgtSCADAConnection::updateDialog() const
{
    return m_updateDialog;
}

void wgtSCADAConnection::on_btnUploadTest_clicked()
{
    delete m_updateDialog;
    m_updateDialog = new dlgUpdateSoftware(this, m_connection);
    m_updateDialog->show();
}
