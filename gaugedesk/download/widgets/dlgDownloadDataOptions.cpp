/*
 * Builds a dialog with one check box per download type and stores the choice back in the
 * connection when OK is pressed. The constructor reads the connection's type mask and leaves a
 * pointer to each box in the type's status entry; the accept slot finds the boxes through those
 * pointers, and the destructor clears them. The status entries belong to the connection's download
 * data and are shared state, so the pointers must not outlive the dialog. Without a connection the
 * dialog still opens, but has no type boxes and stores nothing.
 */
#include "dlgDownloadDataOptions.h"

#include "ButtonStyles.h"
#include "DeskLog.h"
#include "DialogButtons.h"
#include "DownloadData.h"
#include "DownloadFormat.h"
#include "DownloadManager.h"
#include "SCADAConnection.h"

#include <QtCore/QLocale>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

dlgDownloadDataOptions::dlgDownloadDataOptions(SCADAConnection *connection, QWidget *parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("dlgDownloadDataOptions"));
    setWindowTitle(tr("Download Options"));
    auto *layout = new QVBoxLayout(this);
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("wgtTypeList"));
    auto *list = new QVBoxLayout(area);
    m_autoDownload = new QCheckBox(tr("Automatically download the last 3 days data (needed for plot)"), area);
    m_autoDownload->setObjectName(QStringLiteral("chkAutoDownload3Days"));
    list->addWidget(m_autoDownload);
    list->addSpacing(8);
    auto *line = new QFrame(area);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    list->addWidget(line);
    auto *label = new QLabel(tr("Select the types of data to download from the Strovik Lite\n"), area);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    list->addWidget(label);
    layout->addWidget(area);

    auto *buttons = greyButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // Connected before QDialog::accept because slots run in the order of their connection: the
    // choice is stored before the dialog finishes.
    connect(buttons, &QDialogButtonBox::accepted, this, &dlgDownloadDataOptions::on_buttonBox_accepted);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    if (!connection)
        return;
    // Closing this way does not pass through the accept slot, so changes not yet confirmed are
    // dropped.
    connect(connection, &SCADAConnection::connectionClosed, this, &QWidget::close);
    // A copy, used just for the initial ticks; the accept slot binds a reference instead in order
    // to write.
    const qint32 mask = connection->downloadSettingsMask();
    if (DownloadData *data = connection->downloadData()) {
        for (DownloadTypeStatus *status : data->typeStatus()) {
            const QString name = DownloadManager::downloadTypeName(status->type);
            const bool enabled = (status->type & mask) != 0;
            DeskLog::line(QStringLiteral("File type \"%1\" enabled %2").arg(name).arg(enabled ? 1 : 0));
            auto *box = new QCheckBox(tr("%1 data (%2 files, %3)")
                                          .arg(name, QLocale().toString(status->filesAvailable),
                                               formatByteSize(status->bytesAvailable, true)),
                                      area);
            box->setObjectName(QStringLiteral("chkType%1").arg(status->type));
            box->setChecked(enabled);
            list->addWidget(box);
            // Links the type to its box for the accept slot and the destructor.
            status->view = box;
        }
    }
    m_autoDownload->setChecked(connection->downloadSettingsAutoDownloadLast3Days());
    // The type boxes were added after the fixed part, so the size is worked out again at the end.
    adjustSize();
}

// Runs before the base class deletes the child boxes, so no status entry is left pointing at a
// deleted one. m_connection is a QPointer and reads as null if the connection went first.
dlgDownloadDataOptions::~dlgDownloadDataOptions()
{
    if (m_connection && m_connection->downloadData())
        for (DownloadTypeStatus *status : m_connection->downloadData()->typeStatus())
            status->view = nullptr;
}

void dlgDownloadDataOptions::on_buttonBox_accepted()
{
    if (!m_connection || !m_connection->downloadData())
        return;
    // A reference into the connection, so the loop edits the stored mask directly.
    qint32 &mask = m_connection->downloadSettingsMask();
    for (DownloadTypeStatus *status : m_connection->downloadData()->typeStatus()) {
        auto *box = static_cast<QCheckBox *>(status->view);
        // A type without a box keeps its bit as it was.
        if (!box)
            continue;
        // Changes just this type's bits: with mask 5, unticking type 4 gives 1, and ticking type 2
        // then gives 3.
        if (box->isChecked())
            mask |= status->type;
        else
            mask &= ~status->type;
    }
    // The accessor returns a reference, so this assigns the connection's own setting; saving comes
    // last to include both changes.
    m_connection->downloadSettingsAutoDownloadLast3Days() = m_autoDownload->isChecked();
    m_connection->saveDownloadSettings();
}
