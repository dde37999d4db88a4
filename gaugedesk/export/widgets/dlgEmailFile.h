// Sends one file as the attachment of an e-mail through the identity layer's mail service and
// shows the sending's progress. Shown without waiting; every SEND starts another sending.
#pragma once

#include <QtCore/QByteArray>
#include <QtWidgets/QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;

class dlgEmailFile : public QDialog
{
    Q_OBJECT
public:
    dlgEmailFile(QWidget *parent, QString attachmentName, QString sender, QString recipient, QString subject,
                 QString body, QByteArray attachment);

    // "921.60KB" below 0.9 MB, else "0.90MB".
    static QString sizeText(qint64 bytes);

public slots:
    void on_btnSend_clicked();
    void handleUploadProgress(int id, qint64 bytesSent, qint64 bytesTotal);
    void handleEmailCompleted();
    void handleEmailError();

private:
    QString m_attachmentName;
    QString m_sender;
    QByteArray m_attachment;
    QLabel *m_filename, *m_status;
    QLineEdit *m_email, *m_subject;
    QPlainTextEdit *m_body;
    QProgressBar *m_progress;
};
