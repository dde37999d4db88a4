// The Debug setup page: watches one of the unit's debug sources and logs its texts and the
// unit's debug message reports.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

class UnitDebugPage : public QWidget
{
    Q_OBJECT
public:
    UnitDebugPage(SCADAConnection *connection, QWidget *parent);

    // The log is cleared whole once its line count over the font's line spacing exceeds this.
    static constexpr int MaximumLines = 1024;

public slots:
    void on_chkListenForDebugMessages_clicked(bool checked);
    void handleDebugText(QString target, QString text);
    void handleDebugMessage(QString target, QByteArray msg);

private:
    void append(const QString &line);

    QPointer<SCADAConnection> m_connection;
    QCheckBox *m_listen;
    QLineEdit *m_prefix;
    QPlainTextEdit *m_log;
};
