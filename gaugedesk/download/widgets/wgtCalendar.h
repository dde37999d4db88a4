// A month calendar of the days that hold data: coloured cells for days with and without data
// and for the selection, letter marks and a proportion bar per day from the file records it
// is pointed at, and buttons that jump over months without data. It owns none of the lists.
#pragma once

#include "LocalFileRecord.h"

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <array>

class QLabel;
class QPushButton;
class wgtCalendar;
struct RemoteFileRecord;

class wgtCalendarDay : public QWidget
{
    Q_OBJECT
public:
    explicit wgtCalendarDay(wgtCalendar *calendar);
    void setDate(const QDate &date);
    QDate date() const { return m_date; }

signals:
    void clicked(QDate date);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    wgtCalendar *m_calendar;
    QDate m_date;
};

class wgtCalendar : public QWidget
{
    Q_OBJECT
public:
    explicit wgtCalendar(QWidget *parent = nullptr);

    void setValidDates(const QDate &first, const QDate &last);
    void setSelectedDates(const QDate &first, const QDate &last);
    void showMonth(const QDate &date, bool refresh);
    void refresh();

    void setDataDates(const QStringList *dates) { m_dataDates = dates; }
    void setUnitRecords(const QList<RemoteFileRecord *> *records);
    void setLocalRecords(const QList<LocalFileRecord> *records);
    void setTypeMask(const qint32 *mask) { m_typeMask = mask; }
    void setAllDatesHaveData(bool all) { m_allDatesHaveData = all; }

    QDate shownMonth() const { return m_shownMonth; }
    QDate validFirst() const { return m_validFirst; }
    QDate validLast() const { return m_validLast; }
    QDate selectedFirst() const { return m_selectedFirst; }
    QDate selectedLast() const { return m_selectedLast; }
    int leadingBlanks() const { return m_leadingBlanks; }
    wgtCalendarDay *cell(int index) const { return m_cells[size_t(index)]; }
    bool monthHasData() const;

    // What a cell paints: whether the day counts as having data, and the seven per-type byte
    // sums and marks (G, R, L, S, D) of its records.
    struct DaySums {
        std::array<qint64, 7> sums{};
        bool marks[5] = {false, false, false, false, false};
    };
    bool dateHasData(const QDate &date, bool inRange) const;
    // From the sums of the last refresh (one pass over the records for the shown month).
    DaySums daySums(const QDate &date) const;
    bool hasRecords() const { return m_unitRecords || m_localRecords; }

    // Dates by day number; an invalid date is earlier than every valid one.
    static qint64 dayNumber(const QDate &date) { return date.isValid() ? date.toJulianDay() : 0; }
    // The range of two clicks: the earlier day first (an invalid day is the earliest).
    static void rangeOfClicks(const QDate &previous, const QDate &clicked, QDate *first, QDate *last)
    {
        *first = *last = clicked;
        if (dayNumber(previous) > dayNumber(clicked))
            *last = previous;
        else if (dayNumber(previous) < dayNumber(clicked))
            *first = previous;
    }

signals:
    void dayClicked(QDate date);

public slots:
    void on_btnStart_clicked();
    void on_btnPrevYear_clicked();
    void on_btnPrev_clicked();
    void on_btnNext_clicked();
    void on_btnNextYear_clicked();
    void on_btnEnd_clicked();

private:
    static QDate firstOfMonth(const QDate &date) { return QDate(date.year(), date.month(), 1); }
    bool canGoBack() const;
    bool canGoOn() const;
    void sumMonth();

    const qint32 *m_typeMask = nullptr;
    bool m_allDatesHaveData = false;
    QDate m_shownMonth;
    QDate m_validFirst, m_validLast, m_selectedFirst, m_selectedLast;
    int m_leadingBlanks = 0;
    std::array<wgtCalendarDay *, 42> m_cells{};
    const QStringList *m_dataDates = nullptr;
    const QList<RemoteFileRecord *> *m_unitRecords = nullptr;
    const QList<LocalFileRecord> *m_localRecords = nullptr;
    std::array<DaySums, 31> m_monthSums{};
    QLabel *m_month = nullptr;
    QPushButton *m_buttons[6] = {};
};
