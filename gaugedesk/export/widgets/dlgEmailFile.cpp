/*
 * Builds a form for mailing one file already held in memory, and reports how the sending goes. The
 * constructor fills in recipient, subject and body. A press of SEND checks the address and, if it
 * passes, connects a new TLSendEmail to the three handlers and gives it the form's current
 * contents. The handlers share one progress bar and one status label, and they leave the dialog
 * open after success or failure, so SEND can be pressed again.
 */
#include "dlgEmailFile.h"

#include "ButtonStyles.h"
#include "DialogButtons.h"
#include "TLSendEmail.h"
#include "UserPrompt.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Covers tab, CR, LF and the rest of Unicode category Cc, so a recipient cannot carry a line break
// into the mail. Empty text gives false.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}
} // namespace

QString dlgEmailFile::sizeText(qint64 bytes)
{
    // The limit is 0.9 * 1048576, so 943718 bytes give "921.60KB" and 943719 bytes give "0.90MB".
    if (double(bytes) > 943718.4)
        return QStringLiteral("%1MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
    return QStringLiteral("%1KB").arg(double(bytes) / 1024.0, 0, 'f', 2);
}

dlgEmailFile::dlgEmailFile(QWidget *parent, QString attachmentName, QString sender, QString recipient,
                           QString subject, QString body, QByteArray attachment)
    : QDialog(parent), m_attachmentName(attachmentName), m_sender(sender), m_attachment(attachment)
{
    setObjectName(QStringLiteral("dlgEmailFile"));
    setWindowTitle(tr("Send EMail"));
    auto *layout = new QVBoxLayout(this);
    m_filename = new QLabel(tr("Filename: "), this);
    m_filename->setObjectName(QStringLiteral("lblFilename"));
    m_filename->setTextFormat(Qt::PlainText);
    layout->addWidget(m_filename);
    auto *grid = new QGridLayout;
    auto *recipientLabel = new QLabel(tr("Receipient:"), this);
    recipientLabel->setObjectName(QStringLiteral("label_2"));
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("txtEmail"));
    auto *send = new QPushButton(tr("SEND"), this);
    send->setObjectName(QStringLiteral("btnSend"));
    send->setStyleSheet(ButtonStyles::common());
    grid->addWidget(recipientLabel, 0, 0);
    grid->addWidget(m_email, 0, 1);
    grid->addWidget(send, 0, 2);
    auto *subjectLabel = new QLabel(tr("Subject:"), this);
    subjectLabel->setObjectName(QStringLiteral("label_3"));
    m_subject = new QLineEdit(this);
    m_subject->setObjectName(QStringLiteral("txtSubject"));
    grid->addWidget(subjectLabel, 1, 0);
    grid->addWidget(m_subject, 1, 1, 1, 2);
    layout->addLayout(grid);
    auto *bodyLabel = new QLabel(tr("Message body:"), this);
    bodyLabel->setObjectName(QStringLiteral("label"));
    layout->addWidget(bodyLabel);
    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(QStringLiteral("plainTextEdit"));
    layout->addWidget(m_body, 1);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    layout->addWidget(m_progress);
    m_status = new QLabel(tr("Status: Press SEND to start."), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    layout->addWidget(m_status);
    auto *buttons = greyButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The slot's name also fits Qt's connect-by-name pattern for btnSend, so calling
    // connectSlotsByName as well would send each mail twice.
    connect(send, &QPushButton::clicked, this, &dlgEmailFile::on_btnSend_clicked);
    setTabOrder(m_email, send);
    setTabOrder(send, m_subject);
    setTabOrder(m_subject, m_body);

    // Both values go into one arg() call, so a "%2" inside the file name stays as it is instead of
    // being replaced by the size.
    m_filename->setText(tr("Filename: %1 (%2)").arg(attachmentName, sizeText(attachment.size())));
    m_email->setText(recipient);
    m_subject->setText(subject);
    m_body->setPlainText(body);
    m_progress->hide();
}

void dlgEmailFile::on_btnSend_clicked()
{
    const QString recipient = m_email->text();
    // A coarse check only: an empty field and "@b" are refused, while "a@" passes.
    if (!recipient.contains(QLatin1Char('@')) || recipient.startsWith(QLatin1Char('@')) ||
        hasControlCharacter(recipient)) {
        UserPrompt::critical(this, tr("Bad Email Address"), tr("The email address is invalid!"));
        return;
    }
    auto *mail = new TLSendEmail(this);
    // Connected before sendEmail, so a signal emitted during that call still reaches the dialog.
    connect(mail, &TLSendEmail::uploadProgress, this, &dlgEmailFile::handleUploadProgress);
    connect(mail, &TLSendEmail::completed, this, &dlgEmailFile::handleEmailCompleted);
    connect(mail, &TLSendEmail::error, this, &dlgEmailFile::handleEmailError);
    // Line breaks in the subject would start new header lines.
    QString subject = m_subject->text();
    // The pair goes first so that it becomes one space; replacing CR and LF singly would turn it
    // into two.
    subject.replace(QLatin1String("\r\n"), QLatin1String(" "));
    subject.replace(QLatin1Char('\r'), QLatin1Char(' '));
    subject.replace(QLatin1Char('\n'), QLatin1Char(' '));
    mail->sendEmail(m_sender, recipient, subject, m_body->toPlainText().toUtf8(), m_attachment,
                    m_attachmentName);
    // The attachment's size is the first estimate of the total, and handleUploadProgress replaces
    // it with the reported one. QProgressBar counts in int, hence the cap. An empty attachment
    // gives the range 0 to 0, which Qt draws as a busy bar.
    m_progress->setRange(0, int(qMin<qint64>(m_attachment.size(), INT_MAX)));
    m_progress->setValue(0);
    m_progress->show();
}

void dlgEmailFile::handleUploadProgress(int, qint64 bytesSent, qint64 bytesTotal)
{
    m_status->setText(tr("Send status: %1/%2").arg(bytesSent).arg(bytesTotal));
    const int total = int(qMin<qint64>(bytesTotal, INT_MAX));
    if (total != m_progress->maximum())
        m_progress->setRange(0, total);
    // Capped like the maximum: of 3000000000 bytes the bar is full at 2147483647, while the label
    // goes on counting the real bytes.
    m_progress->setValue(int(qMin<qint64>(bytesSent, INT_MAX)));
}

void dlgEmailFile::handleEmailCompleted()
{
    m_progress->hide();
    m_status->setText(tr("Send status: File sent!"));
}

void dlgEmailFile::handleEmailError()
{
    m_progress->hide();
    m_status->setText(tr("Send status: Failed to send file!"));
}
