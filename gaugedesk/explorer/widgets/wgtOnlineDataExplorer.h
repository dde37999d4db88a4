// The Plots page of a connected unit. The live plots are not built yet: the page says so and
// names the unit and job whose values it will plot.
#pragma once

#include "PlaceholderPage.h"

#include "SCADAConnection.h"

#include <QtCore/QPointer>

class QLabel;

class wgtOnlineDataExplorer : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtOnlineDataExplorer(QWidget *parent = nullptr);

    // Keeps the connection and takes its serial number and job.
    void setConnection(SCADAConnection *connection);
    QString serialNumber() const { return m_serialNumber; }
    QString jobName() const { return m_job; }

public slots:
    void systemInfo(QString hostName, int systemID, QString serialNumber, QString version, QString comments);
    void job(QString job);

private:
    void showUnit();

    QPointer<SCADAConnection> m_connection;
    QString m_serialNumber;
    QString m_job;
    QLabel *m_unit = nullptr;
};
