/*
 * Shows the unit's jobs in a table and turns the user's choice into requests on the connection.
 * The constructor asks for the list, which comes back through the jobList signal and fills the
 * table in handleJobList. OK and a double click both end in changeJob, which reads the row, asks
 * for confirmation and sets the job; deleting has its own checks. Creating a job opens dlgNewJob,
 * which takes a name, confirms it in the same way and sets it as the job. Both dialogs are
 * rejected when the connection closes.
 */
#include "dlgSelectJob.h"

#include "ButtonStyles.h"
#include "DialogButtons.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Shared by both dialogs. An answer other than Yes leaves the job unchanged.
bool confirmChange(QWidget *parent, const QString &name)
{
    return UserPrompt::question(parent, QObject::tr("Change Job?"),
                                QObject::tr("Change the active job to \"%1\"?").arg(name),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
} // namespace

dlgSelectJob::dlgSelectJob(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgSelectJob"));
    setWindowTitle(tr("Select Job"));
    auto *layout = new QVBoxLayout(this);
    auto *buttons = greyButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    auto *description = new QLabel(
        tr("Select a job from the list below, or click \"Create new job\" to make a new one."), this);
    description->setObjectName(QStringLiteral("lblDescription"));
    description->setWordWrap(true);
    layout->addWidget(description);
    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels({tr("Job")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_table, 1);
    auto *remove = new QPushButton(tr("Delete selected job"), this);
    remove->setObjectName(QStringLiteral("btnDelete"));
    remove->setStyleSheet(ButtonStyles::close());
    layout->addWidget(remove);
    auto *create = new QPushButton(tr("Create new job"), this);
    create->setObjectName(QStringLiteral("btnCreate"));
    create->setStyleSheet(ButtonStyles::mainAction());
    layout->addWidget(create);

    // Slots run in the order they were connected, so OK first ends the dialog as accepted and
    // changeJob asks its question after that. An accepted result therefore does not prove that a
    // job was changed.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::accepted, this, &dlgSelectJob::on_buttonBox_accepted);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_table, &QTableWidget::doubleClicked, this, &dlgSelectJob::on_table_doubleClicked);
    connect(remove, &QPushButton::clicked, this, &dlgSelectJob::on_btnDelete_clicked);
    connect(create, &QPushButton::clicked, this, &dlgSelectJob::on_btnCreate_clicked);

    // Without a connection the table stays empty, so OK and delete find no row and do nothing.
    if (!connection)
        return;
    connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
    // Connected before the request goes out, so that the reply cannot come before there is a slot
    // for it.
    connect(connection, &SCADAConnection::jobList, this, &dlgSelectJob::handleJobList);
    connection->requestJobList();
}

void dlgSelectJob::handleJobList(QStringList list)
{
    // Emptying the table first makes a repeated list replace the old one instead of adding to it.
    m_table->setRowCount(0);
    for (const QString &name : list) {
        // Each name goes in at the top, so the table shows the list reversed: A, B, C appears as
        // C, B, A. The row must exist before setItem, which hands the item to the table to own.
        m_table->insertRow(0);
        auto *item = new QTableWidgetItem(name);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(0, 0, item);
    }
}

QString dlgSelectJob::rowText(int row) const
{
    // A row of -1, which currentRow gives when nothing is current, or a row without an item yields
    // an empty name, and callers take that as nothing to do.
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->text() : QString();
}

void dlgSelectJob::changeJob(int row)
{
    const QString name = rowText(row);
    if (name.isEmpty())
        return;
    if (!confirmChange(this, name))
        return;
    // Tested after the question because m_connection is a QPointer and turns null if the
    // connection is destroyed in the meantime. The dialog is accepted either way.
    if (m_connection)
        m_connection->setJob(name);
    accept();
}

void dlgSelectJob::on_buttonBox_accepted()
{
    changeJob(m_table->currentRow());
}

void dlgSelectJob::on_table_doubleClicked(QModelIndex index)
{
    changeJob(index.isValid() ? index.row() : -1);
}

void dlgSelectJob::on_btnDelete_clicked()
{
    const QString name = rowText(m_table->currentRow());
    if (name.isEmpty())
        return;
    const QString active = m_connection ? m_connection->job() : QString();
    // Case is ignored, so "Job1" is refused while "job1" is active. Without a connection the
    // active name is empty and cannot equal the non-empty name checked above.
    if (name.compare(active, Qt::CaseInsensitive) == 0) {
        UserPrompt::critical(
            this, tr("Cannot Delete Active Job"),
            tr("You cannot delete the active job. Create a new job if you wish to delete this one."));
        return;
    }
    if (UserPrompt::question(this, tr("Delete Job?"),
                             tr("Delete the job \"%1\"? THIS WILL ERASE ALL DATA FOR THIS JOB.").arg(name),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (m_connection)
        m_connection->deleteJob(name);
    // The table is not updated after a deletion; the dialog closes, and the next one made asks for
    // a new list.
    reject();
}

void dlgSelectJob::on_btnCreate_clicked()
{
    // Heap and QPointer, because exec runs an event loop in which this dialog may be destroyed
    // along with its child. The pointer is then null, delete does nothing, and exec returns
    // Rejected, so close is not called on a dead object.
    QPointer<dlgNewJob> dialog = new dlgNewJob(m_connection, this);
    const int result = dialog->exec();
    delete dialog;
    // close on a visible QDialog goes through reject, so this dialog ends as rejected even though
    // a job was created.
    if (result == QDialog::Accepted)
        close();
}

dlgNewJob::dlgNewJob(SCADAConnection *connection, QWidget *parent) : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgNewJob"));
    setWindowTitle(tr("New Job"));
    auto *layout = new QVBoxLayout(this);
    auto *label =
        new QLabel(tr("Select a new job name.  The name must be a valid filename, and no spaces are "
                      "allowed.  Valid characters: a-z, A-Z, 0-9, period, $, %, @, ~, !, ^, #, (, ), "
                      "and _"),
                   this);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *nameLabel = new QLabel(tr("Job name"), this);
    nameLabel->setObjectName(QStringLiteral("lblName"));
    layout->addWidget(nameLabel);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("txtName"));
    m_name->setMaxLength(128);
    // The validator must match the whole text, so a space or a slash cannot be typed. Empty text
    // is only an intermediate state to it, and "." and ".." match, which is why
    // on_btnCreate_clicked tests for those three.
    m_name->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[a-zA-Z0-9\\$\\%\\@\\~\\!\\^\\.\\#\\(\\)\\_]+")), this));
    layout->addWidget(m_name);
    auto *create = new QPushButton(tr("CREATE NEW JOB"), this);
    create->setObjectName(QStringLiteral("btnCreate"));
    create->setStyleSheet(ButtonStyles::mainAction());
    create->setDefault(true);
    layout->addWidget(create);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setStyleSheet(ButtonStyles::common());
    // Push buttons in a dialog become the default when focused; switching that off here keeps
    // Enter on the create button.
    cancel->setAutoDefault(false);
    layout->addWidget(cancel);
    setTabOrder(m_name, create);
    setTabOrder(create, cancel);
    connect(create, &QPushButton::clicked, this, &dlgNewJob::on_btnCreate_clicked);
    connect(cancel, &QPushButton::clicked, this, &dlgNewJob::on_btnCancel_clicked);
    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
}

void dlgNewJob::on_btnCreate_clicked()
{
    const QString name = m_name->text();
    // "." and ".." pass the validator but name directories in a file system, so they are ignored
    // just like an empty name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    if (!confirmChange(this, name))
        return;
    if (m_connection)
        m_connection->setJob(name);
    accept();
}

void dlgNewJob::on_btnCancel_clicked()
{
    close();
}
