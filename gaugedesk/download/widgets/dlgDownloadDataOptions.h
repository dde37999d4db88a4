// The download options: one box per download type with what the selection holds of it, and
// the automatic download of the last three days. OK stores both in the connection and in the
// program's settings; Cancel keeps them.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QCheckBox;
class SCADAConnection;

class dlgDownloadDataOptions : public QDialog
{
    Q_OBJECT
public:
    dlgDownloadDataOptions(SCADAConnection *connection, QWidget *parent);
    ~dlgDownloadDataOptions() override;

public slots:
    void on_buttonBox_accepted();

private:
    QPointer<SCADAConnection> m_connection;
    QCheckBox *m_autoDownload;
};
