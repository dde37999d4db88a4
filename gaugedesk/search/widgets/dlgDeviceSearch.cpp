// The device search dialog.
#include "dlgDeviceSearch.h"

#include "ButtonStyles.h"
#include "UserPrompt.h"

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Runs the search as a cycle: while searching is on, the timer sends a broadcast every second, and
// each reply that comes back is passed on as a signal, merged into m_results and mirrored in the
// tree. The tree and m_results are matched by row number alone, so both must add and remove rows
// in step. OK turns the current row back into a host text through that same number. Switching the
// search off stops only the timer; the sockets stay bound for the next start and for queryHost.
constexpr int RescanIntervalMs = 10000;
}

dlgDeviceSearch::dlgDeviceSearch(QWidget *parent)
    : QDialog(parent), m_sockets(new DeviceSearchSockets(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("dlgDeviceSearch"));
    setWindowTitle(QStringLiteral("SCADA System Search"));
    resize(462, 257);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    m_label = new QLabel(QStringLiteral("Searching for SCADA systems..."), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_buttonBox->setStyleSheet(ButtonStyles::common());
    top->addWidget(m_label, 1);
    top->addWidget(m_buttonBox);
    layout->addLayout(top);
    m_forceIP = new QCheckBox(QStringLiteral("Force connected Strovik Lites onto my PC's network"), this);
    m_forceIP->setObjectName(QStringLiteral("chkForceIP"));
    layout->addWidget(m_forceIP);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setColumnCount(4);
    m_tree->setHeaderLabels({QStringLiteral("IP address"), QStringLiteral("SN"), QStringLiteral("Version"),
                             QStringLiteral("Description")});
    m_tree->setRootIsDecorated(false);
    m_tree->setAlternatingRowColors(true);
    layout->addWidget(m_tree, 1);
    setTabOrder(m_buttonBox, m_forceIP);
    setTabOrder(m_forceIP, m_tree);

    // OK stays disabled until the first unit is listed, which also makes a double click do nothing
    // before then.
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Slots run in the order they were connected, so selectedHost is filled before accept() closes
    // the dialog and its caller reads it.
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &dlgDeviceSearch::on_buttonBox_accepted);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &dlgDeviceSearch::on_tree_itemDoubleClicked);

    // The check box is read when the sockets ask, so a change by the user takes effect without
    // restarting the search.
    m_sockets->setForceAddressSource([this] { return m_forceIP->isChecked(); });
    connect(m_sockets, &DeviceSearchSockets::replyReceived, this, &dlgDeviceSearch::handleReply);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &dlgDeviceSearch::onTimer);
}

bool dlgDeviceSearch::openSockets()
{
    if (m_sockets->openSockets())
        return true;
    UserPrompt::critical(
        this, QStringLiteral("Listen Failed"),
        QStringLiteral("We could not bind a local address to receive SCADA search responses. It's "
                       "possible restricted users may have this problem. Please make sure your user "
                       "account is authorized to listen to UDP ports."));
    return false;
}

bool dlgDeviceSearch::setSearching(bool on)
{
    // A repeated call returns here, before the check box is cleared, so it cannot undo the user's
    // choice in a running search.
    if (on == m_searching)
        return true;
    m_forceIP->setChecked(false);
    if (!on) {
        m_searching = false;
        m_timer->stop();
        return true;
    }
    // On failure m_searching is still false, so the next call tries to bind again instead of
    // returning early.
    if (!m_sockets->isBound() && !openSockets())
        return false;
    m_searching = true;
    m_timer->start();
    return true;
}

void dlgDeviceSearch::queryHost(const QHostAddress &address)
{
    m_sockets->queryHost(address);
}

void dlgDeviceSearch::onTimer()
{
    if (!m_searching || !m_sockets->isBound())
        return;
    // The rescan comes before the query so that the query already goes out on interfaces that have
    // just appeared.
    if (m_sockets->msSinceScan() > RescanIntervalMs)
        m_sockets->bindInterfaces();
    m_sockets->broadcastQuery();
}

void dlgDeviceSearch::handleReply(const DeviceSearchResult &reply)
{
    // Emitted for every reply, even one that leaves the list unchanged, and before the update, so
    // a directly connected slot still sees the old results().
    emit deviceResponse(reply.host, reply.hostString, reply.serialNumber, reply.version, reply.comments);
    const DeviceSearchResults::Change change = m_results.update(reply);
    // takeTopLevelItem hands over ownership, hence the delete. Each index applies to the tree as
    // the earlier removals left it, so the order of removedRows matters.
    for (int row : change.removedRows)
        delete m_tree->takeTopLevelItem(row);
    if (!change.appended)
        return;
    auto *item =
        new QTreeWidgetItem(m_tree, {reply.hostString, reply.serialNumber, reply.version, reply.comments});
    for (int column = 0; column < 4; ++column)
        m_tree->resizeColumnToContents(column);
    // The first unit becomes the current row so that OK has a target; later ones leave the user's
    // selection alone.
    if (!m_tree->currentIndex().isValid())
        m_tree->setCurrentItem(item);
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void dlgDeviceSearch::on_buttonBox_accepted()
{
    const int row =
        m_tree->currentIndex().isValid() ? m_tree->indexOfTopLevelItem(m_tree->currentItem()) : -1;
    // Without a current row the index is -1 and selectedHost keeps its value.
    if (row >= 0 && row < m_results.size())
        selectedHost = m_results.at(row).hostString;
}

void dlgDeviceSearch::on_tree_itemDoubleClicked(QTreeWidgetItem *, int)
{
    // Going through the button runs the same slots as OK, and click() is ignored while the button
    // is disabled.
    m_buttonBox->button(QDialogButtonBox::Ok)->click();
}
