// Sends a software update package to the connected unit, then makes the unit program restart
// so that the unit's start-up installs it; says "Update Sent!" once the unit takes the
// restart, and shows its refusal otherwise.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SCADAConnection;

class dlgUpdateSoftware : public QDialog
{
    Q_OBJECT
public:
    dlgUpdateSoftware(QWidget *parent, SCADAConnection *connection);

    int uploadId = -1;
    // The unit path every package is sent to, whatever its local name.
    static QString unitPackagePath() { return QStringLiteral("/root/data/updates/update.pkg"); }

public slots:
    void on_txtFilename_editingFinished();
    void on_btnBrowse_clicked();
    void on_btnApply_clicked();
    void fileSuccess(int id);
    void fileFailed(int id);
    void fileProgress(int id, double percent);
    void on_btnCancel_clicked();

private:
    void setControlsEnabled(bool enabled);
    // The unit's answer to the restart after an upload (or the end of the link).
    void quitAnswered(bool accepted, const QString &refusal);

    QPointer<SCADAConnection> m_connection;
    QLineEdit *m_filename;
    QPushButton *m_browse;
    QPushButton *m_apply;
    QPushButton *m_cancel;
    QPlainTextEdit *m_note;
    bool m_quitAwaited = false;
};
