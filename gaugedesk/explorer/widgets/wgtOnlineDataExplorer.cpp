#include "wgtOnlineDataExplorer.h"

#include "SCADAConnection.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

wgtOnlineDataExplorer::wgtOnlineDataExplorer(QWidget *parent)
    : PlaceholderPage(QStringLiteral("wgtOnlineDataExplorerView"), QStringLiteral("Live plots"),
                      QStringLiteral("Plots of the unit's live values are not available in this version. The "
                                     "Gauges page shows the live gauge readings."),
                      parent)
{
    m_unit = new QLabel(this);
    m_unit->setObjectName(QStringLiteral("lblPlotsUnit"));
    m_unit->setTextFormat(Qt::PlainText);
    m_unit->setAlignment(Qt::AlignCenter);
    static_cast<QVBoxLayout *>(layout())->insertWidget(layout()->count() - 1, m_unit);
}

void wgtOnlineDataExplorer::setConnection(SCADAConnection *connection)
{
    m_connection = connection;
    if (!connection)
        return;
    m_serialNumber = connection->serialNumber();
    m_job = connection->job();
    showUnit();
}

void wgtOnlineDataExplorer::systemInfo(QString hostName, int systemID, QString serialNumber, QString version,
                                       QString comments)
{
    Q_UNUSED(hostName);
    Q_UNUSED(systemID);
    Q_UNUSED(version);
    Q_UNUSED(comments);
    m_serialNumber = serialNumber;
    showUnit();
}

void wgtOnlineDataExplorer::job(QString job)
{
    m_job = job;
    showUnit();
}

void wgtOnlineDataExplorer::showUnit()
{
    if (m_serialNumber.isEmpty() && m_job.isEmpty())
        m_unit->clear();
    else
        m_unit->setText(QStringLiteral("SN: %1    Job: %2").arg(m_serialNumber, m_job));
}
