// The local data manager page. Its form (job sets of the downloaded data, export and
// reprocessing tools, the data explorer) is not built yet; this page says so and leads back.
#pragma once

#include "PlaceholderPage.h"

#include <QtCore/QPointer>

class SCADAConnection;

class wgtManageData : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtManageData(QWidget *parent);

    // The unit whose data the page opens with (none: the local data folder).
    void setConnection(SCADAConnection *connection);
    void setPreferredSerialNumber(const QString &serialNumber) { m_preferredSerialNumber = serialNumber; }

private slots:
    void on_btnBack_clicked();

private:
    QPointer<SCADAConnection> m_connection;
    QString m_preferredSerialNumber;
};
