// The data explorer page for one job and range of days. Until the explorer's graphs exist it
// names the job and dates it was opened on and leads back to the manage-data page.
#pragma once

#include <QtCore/QDate>
#include <QtWidgets/QWidget>

class QLabel;

class wgtDataExplorer : public QWidget
{
    Q_OBJECT
public:
    explicit wgtDataExplorer(QWidget *parent);

    void setJob(const QString &jobFolder, const QString &serialNumber, const QString &jobName, const QDate &firstDate,
                const QDate &lastDate);

public slots:
    void on_btnBack_clicked();

private:
    QLabel *m_lblDataViewer = nullptr;
};
