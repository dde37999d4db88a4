// Picks a range of days of the job selected in the data manager by clicking two days on the
// data calendar; the caller reads startDate and endDate after OK.
#pragma once

#include "LocalFileRecord.h"

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QLineEdit;
class SCADAConnection;
class wgtCalendar;
class wgtManageData;

class dlgManageDataDatePicker : public QDialog
{
    Q_OBJECT
public:
    explicit dlgManageDataDatePicker(wgtManageData *manager);
    // The same for a job given by its first and last data day, its days with data and its
    // files; the connection, when given, rejects the picker when it closes.
    dlgManageDataDatePicker(QWidget *parent, const QDate &first, const QDate &last, const QStringList &dates,
                            const QList<LocalFileRecord> &files, SCADAConnection *connection);

    QDate startDate, endDate;
    wgtCalendar *calendar() const { return m_calendar; }

public slots:
    void dayClicked(QDate date);
    void on_btnSelectAllDates_clicked();

private:
    void showRange();

    QDate m_first, m_last;
    QStringList m_dates;
    QList<LocalFileRecord> m_files;
    QDate m_lastClickedDate;
    qint32 m_typeMask = 0x1FFFFF;
    wgtCalendar *m_calendar = nullptr;
    QLineEdit *m_start, *m_end;
};
