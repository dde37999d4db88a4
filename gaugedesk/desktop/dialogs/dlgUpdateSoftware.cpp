// The software update dialog.
#include "dlgUpdateSoftware.h"

#include "ButtonStyles.h"
#include "FileChoosers.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "UserPrompt.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

// Sets up the dialog for an update in three steps: on_btnApply_clicked() uploads the package,
// fileSuccess() asks the unit to quit its program, and quitAnswered() reports the outcome.
dlgUpdateSoftware::dlgUpdateSoftware(QWidget *parent, SCADAConnection *connection)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgUpdateSoftware"));
    setWindowTitle(QStringLiteral("Software Update"));
    resize(505, 338);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *fileRow = new QHBoxLayout;
    fileRow->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("Update package"), this);
    label->setObjectName(QStringLiteral("lblFilename"));
    m_filename = new QLineEdit(this);
    m_filename->setObjectName(QStringLiteral("txtFilename"));
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QStringLiteral("btnBrowse"));
    m_browse->setStyleSheet(ButtonStyles::common());
    fileRow->addWidget(label, 1);
    fileRow->addWidget(m_filename, 1000);
    fileRow->addWidget(m_browse, 1);
    layout->addLayout(fileRow);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttonRow->setSpacing(4);
    m_apply = new QPushButton(QStringLiteral("APPLY SOFTWARE UPDATE"), this);
    m_apply->setObjectName(QStringLiteral("btnApply"));
    m_apply->setStyleSheet(ButtonStyles::mainAction());
    m_cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_cancel->setStyleSheet(ButtonStyles::close());
    for (QPushButton *button : {m_apply, m_cancel})
        button->setMinimumHeight(40);
    buttonRow->addWidget(m_apply, 4);
    buttonRow->addWidget(m_cancel, 2);
    layout->addLayout(buttonRow);

    m_note = new QPlainTextEdit(this);
    m_note->setObjectName(QStringLiteral("plainTextEdit"));
    m_note->setReadOnly(true);
    m_note->setStyleSheet(QStringLiteral("background: #cccccc;"));
    m_note->setFrameShape(QFrame::Box);
    m_note->setFrameShadow(QFrame::Plain);
    m_note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_note->setPlainText(
        QStringLiteral("Applying a software update will disconnect from the SCADA unit.  An update "
                       "will apply quickly, but if a reboot is required it may be a few minutes "
                       "before the unit can be connected to again."));
    layout->addWidget(m_note);
    setTabOrder(m_filename, m_browse);
    setTabOrder(m_browse, m_apply);
    setTabOrder(m_apply, m_cancel);
    setTabOrder(m_cancel, m_note);

    connect(m_filename, &QLineEdit::editingFinished, this,
            &dlgUpdateSoftware::on_txtFilename_editingFinished);
    connect(m_browse, &QPushButton::clicked, this, &dlgUpdateSoftware::on_btnBrowse_clicked);
    connect(m_apply, &QPushButton::clicked, this, &dlgUpdateSoftware::on_btnApply_clicked);
    connect(m_cancel, &QPushButton::clicked, this, &dlgUpdateSoftware::on_btnCancel_clicked);
    if (m_connection) {
        // The unit answers the restart, or ends the link to install the package.
        connect(m_connection, &SCADAConnection::quitProgramAnswered, this, &dlgUpdateSoftware::quitAnswered);
        // A link that ends while the answer is awaited counts as acceptance. This connection must
        // stand before the one to reject(), so that the message is put up before the dialog
        // closes.
        connect(m_connection, &SCADAConnection::connectionClosed, this,
                [this] { quitAnswered(true, QString()); });
        connect(m_connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
    }

    // Propose the newest local package when it is newer than the unit's software.
    double packageVersion = 0;
    const QString package = mainWindow ? mainWindow->newestUpdatePackage(&packageVersion) : QString();
    const double unitVersion = m_connection ? m_connection->firmwareVersion() : 0;
    // The margin of 0.001 keeps rounding in the doubles from making an equal version look newer:
    // for unit 2.5 and package 2.5 the test 2.501 < 2.5 fails, while package 2.51 passes. Without
    // a connection the unit counts as version 0.
    if (!package.isEmpty() && unitVersion + 0.001 < packageVersion) {
        m_filename->setText(package);
    } else {
        // Nothing to propose: the button waits until a file is typed or chosen.
        m_apply->setEnabled(false);
    }
}

// Runs when the field loses focus or Enter is pressed, not on each key. Only an empty text is
// refused here; whether the file exists is checked on Apply.
void dlgUpdateSoftware::on_txtFilename_editingFinished()
{
    m_apply->setEnabled(!m_filename->text().isEmpty());
}

void dlgUpdateSoftware::on_btnBrowse_clicked()
{
    const QString folder = (mainWindow ? mainWindow->applicationDataLocation() : QString()) +
                           QStringLiteral("/SoftwareUpdates/");
    const QString chosen =
        askOpenFileName(this, QStringLiteral("Select Software Update Package"), folder, QString(), nullptr,
                        mainWindow ? mainWindow->fileDialogOptions() : 0);
    if (chosen.isEmpty())
        return;
    m_filename->setText(chosen);
    // setText() does not emit editingFinished, so the slot is called by hand to enable the button.
    on_txtFilename_editingFinished();
}

// Locks the path, Apply and Cancel while a package is on its way; fileSuccess() and fileFailed()
// unlock them.
void dlgUpdateSoftware::setControlsEnabled(bool enabled)
{
    m_filename->setEnabled(enabled);
    m_apply->setEnabled(enabled);
    m_cancel->setEnabled(enabled);
}

void dlgUpdateSoftware::on_btnApply_clicked()
{
    const QString file = m_filename->text();
    // The path may be typed by hand, or the file may have gone since it was chosen, so it is
    // tested just before the upload.
    if (!QFileInfo(file).isFile()) {
        UserPrompt::critical(this, QStringLiteral("File Not Found"),
                             QStringLiteral("The selected file does not exist!"));
        return;
    }
    if (!m_connection)
        return;
    setControlsEnabled(false);
    m_connection->uploadFile(file, unitPackagePath(), this, &uploadId);
}

// A finished upload alone installs nothing: the unit is then asked to quit its program. The
// controls are freed because a refusal leaves the dialog open for another try.
void dlgUpdateSoftware::fileSuccess(int id)
{
    if (id != uploadId || !m_connection)
        return;
    setControlsEnabled(true);
    m_connection->disconnectFileSignals(this);
    m_connection->quitProgram();
    // From here on an answer or the end of the link tells the outcome of the update. Without the
    // flag, a link lost during the upload would be reported as "Update Sent!".
    m_quitAwaited = true;
}

// Takes the first of the two possible signals and drops the other: once an accepted answer has put
// up the box, the flag is cleared, so the link closing afterwards brings no second box and only
// closes the dialog.
void dlgUpdateSoftware::quitAnswered(bool accepted, const QString &refusal)
{
    if (!m_quitAwaited)
        return;
    m_quitAwaited = false;
    if (!accepted) {
        UserPrompt::critical(
            this, QStringLiteral("Update Refused"),
            QStringLiteral("The package was sent, but the unit will not install it now. %1").arg(refusal));
        return;
    }
    // Not waited for: the end of the link closes this dialog. A test's script takes it instead.
    if (UserPrompt::activeScript()) {
        UserPrompt::information(this, QStringLiteral("Software Update"), QStringLiteral("Update Sent!"));
        return;
    }
    // Belongs to the main window, or to this dialog's parent, because the dialog itself is about
    // to close. It is opened with show(), which returns at once; a waiting box would hold up the
    // reject() that follows when the link ends.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                                QStringLiteral("Update Sent!"), QMessageBox::Ok,
                                mainWindow ? static_cast<QWidget *>(mainWindow) : parentWidget());
    box->setObjectName(QStringLiteral("promptBox"));
    box->setInformativeText(
        QStringLiteral("The update has been sent to the SCADA unit and it will apply the update now."));
    // No pointer to the box is kept, so it has to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setObjectName(QStringLiteral("promptButtonOk"));
    box->show();
}

// The package did not arrive, so the unit is not asked to quit, and the user can press Apply
// again.
void dlgUpdateSoftware::fileFailed(int id)
{
    if (id != uploadId || !m_connection)
        return;
    setControlsEnabled(true);
    m_connection->disconnectFileSignals(this);
    UserPrompt::critical(this, QStringLiteral("Update Failed!"),
                         QStringLiteral("There was a problem sending the update to the SCADA unit."));
}

void dlgUpdateSoftware::fileProgress(int, double) {}

// close() ends a visible QDialog by way of reject().
void dlgUpdateSoftware::on_btnCancel_clicked()
{
    close();
}
