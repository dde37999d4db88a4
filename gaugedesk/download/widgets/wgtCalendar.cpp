/*
 * Draws one month as 42 day cells and moves between months, passing over those without data.
 * Setters store the valid range, the selection and pointers to lists held elsewhere; refresh then
 * adds up the shown month's records, gives each cell its date and enables the buttons. Cells keep
 * little themselves: when painting they ask the calendar for range, selection, data and sums. A
 * press on a cell goes out as dayClicked, and the owner answers it by calling setSelectedDates.
 * Setting a list or the mask does not redraw, so refresh must follow.
 */
#include "wgtCalendar.h"

#include "ButtonStyles.h"
#include "DownloadData.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Which of the seven sums a download type adds to.
int sumIndex(int type)
{
    // Matches whole values, not bits: a type not listed, or a combination such as 3, falls into
    // the last sum. The order must agree with the colours table in paintEvent.
    switch (type) {
    case 1:
        return 0; // gauge calculated
    case 2:
        return 1; // gauge error
    case 4:
        return 2; // gauge raw
    case 4096:
        return 3; // line
    case 16:
        return 4; // system
    case 2048:
        return 5; // diagnostic
    default:
        return 6;
    }
}

void raiseMark(wgtCalendar::DaySums &sums, int type)
{
    // Types 1 and 2 share the first mark though they have separate sums. A type that sumIndex puts
    // in the last sum raises no mark, so it shows in the bar alone. The order here must match the
    // letters G, R, L, S, D.
    if (type == 1 || type == 2)
        sums.marks[0] = true;
    else if (type == 4)
        sums.marks[1] = true;
    else if (type == 4096)
        sums.marks[2] = true;
    else if (type == 16)
        sums.marks[3] = true;
    else if (type == 2048)
        sums.marks[4] = true;
}
} // namespace

// ---- One day ----

wgtCalendarDay::wgtCalendarDay(wgtCalendar *calendar) : QWidget(calendar), m_calendar(calendar)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(35);
}

void wgtCalendarDay::setDate(const QDate &date)
{
    m_date = date;
    const qint64 day = wgtCalendar::dayNumber(date);
    // Qt sends no mouse presses to a disabled widget, so this is what keeps clicks inside the
    // valid range. Once a range is set, a blank cell counts as day 0, lies before it and is
    // disabled.
    setEnabled(wgtCalendar::dayNumber(m_calendar->validFirst()) <= day &&
               day <= wgtCalendar::dayNumber(m_calendar->validLast()));
    // Repaints even when the date is unchanged, because the selection, the sums or the data days
    // behind it may have changed.
    update();
}

void wgtCalendarDay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit clicked(m_date);
}

void wgtCalendarDay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int W = width();
    const int H = height();
    const wgtCalendar *c = m_calendar;
    const QDate d = m_date;
    const qint64 day = wgtCalendar::dayNumber(d);
    const bool inRange = d.isValid() && wgtCalendar::dayNumber(c->validFirst()) <= day &&
                         day <= wgtCalendar::dayNumber(c->validLast());
    const bool hasData = c->dateHasData(d, inRange);

    QColor fill, text;
    if (inRange) {
        // With no selection both ends are day 0 and no valid day matches. If just the first end is
        // invalid, every day up to the last one counts as selected.
        const bool selected = day >= wgtCalendar::dayNumber(c->selectedFirst()) &&
                              day <= wgtCalendar::dayNumber(c->selectedLast());
        if (selected)
            fill = hasData ? QColor(0, 0, 225) : QColor(100, 0, 225);
        else
            fill = hasData ? QColor(125, 125, 255) : QColor(125, 0, 0);
        text = Qt::white;
    } else {
        fill = d.isValid() ? QColor(100, 100, 100) : QColor(187, 187, 187);
        text = Qt::black;
    }
    // The whole cell is painted black and the fill is inset by one pixel, which leaves the border.
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), fill);

    if (d.isValid() && c->hasRecords()) {
        const QFont saved = painter.font();
        QFont small = saved;
        small.setPointSize(10);
        painter.setFont(small);
        const QFontMetrics metrics(small);
        const int w = metrics.horizontalAdvance(QLatin1Char('X'));
        const int h = metrics.height();

        wgtCalendar::DaySums sums;
        if (hasData)
            sums = c->daySums(d);
        static const char letters[5] = {'G', 'R', 'L', 'S', 'D'};
        int markCount = 0;
        for (bool mark : sums.marks)
            markCount += mark;
        // Each box is w + 1 pixels wide, as both corners of the QRect belong to it, so boxes touch
        // without a gap. With w = 8 and three marks the total is 27; in a cell 60 wide they start
        // at x = 16, 25 and 34.
        int total = markCount * (w + 1);
        const bool noData = inRange && !hasData;
        const QString noDataText = QStringLiteral("NO DATA");
        // A day without data has no marks, so here the text alone makes up the total and is
        // centred by it.
        if (noData)
            total += metrics.horizontalAdvance(noDataText);
        int x = (W - total) / 2;
        const int top = H - h - 4;
        const int bottom = H - 5;
        for (int i = 0; i < 5; ++i) {
            if (!sums.marks[i])
                continue;
            const QRect box(QPoint(x, top), QPoint(x + w, bottom));
            const bool blue = i < 3;
            painter.fillRect(box, blue     ? QColor(0, 0, 180)
                                  : i == 3 ? QColor(220, 220, 220)
                                           : QColor(220, 220, 0));
            painter.setPen(blue ? Qt::white : Qt::black);
            painter.drawText(box, Qt::AlignCenter, QString(QLatin1Char(letters[i])));
            x += w + 1;
        }
        if (noData) {
            painter.setPen(Qt::white);
            painter.drawText(QRect(QPoint((W - total) / 2, top), QSize(total, bottom - top + 1)),
                             Qt::AlignCenter, noDataText);
        }

        qint64 sum = 0;
        for (qint64 s : sums.sums)
            sum += s;
        // The bar needs room between the day number and the marks: with h = 16 the cell must be at
        // least 56 high. The test on sum also prevents a division by zero below.
        if (H - 2 * h - 17 > 6 && sum > 0) {
            painter.fillRect(QRect(QPoint(5, H - h - 16), QPoint(W - 6, H - h - 11)), Qt::white);
            static const QColor colours[7] = {
                QColor(0, 200, 0),     QColor(220, 0, 0),   QColor(0, 0, 200),    QColor(200, 200, 0),
                QColor(200, 200, 200), QColor(180, 180, 0), QColor(120, 120, 120)};
            const qint64 inner = W - 12;
            int start = 6;
            for (int i = 0; i < 7; ++i) {
                // Worked in 64 bits, since bytes times pixels can exceed an int. With W = 112,
                // inner is 100; sums of 300 and 100 fill pixels 6 to 81 and 82 to 105, the second
                // cut from 107 to W - 7. Later segments then start at 106, have no width and paint
                // nothing. The last one is stretched to W - 7 to take up what rounding leaves
                // over.
                int end = int(start + sums.sums[size_t(i)] * inner / sum);
                if (end > W - 7 || i == 6)
                    end = W - 7;
                painter.fillRect(QRect(QPoint(start, H - h - 15), QPoint(end, H - h - 12)), colours[i]);
                start = end + 1;
            }
        }
        painter.setFont(saved);
    }

    if (d.isValid()) {
        painter.setPen(text);
        painter.drawText(rect().adjusted(3, 3, -3, -3), Qt::AlignTop | Qt::AlignHCenter | Qt::TextSingleLine,
                         d.toString(QStringLiteral("d")));
    } else {
        painter.setPen(QColor(170, 170, 170));
        painter.drawLine(2, 2, W - 3, H - 3);
        painter.drawLine(2, H - 3, W - 3, 2);
    }
}

// ---- The calendar ----

wgtCalendar::wgtCalendar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wgtCalendar"));
    setWindowTitle(QStringLiteral("Form"));
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // Must be a valid month before refresh runs at the end of this constructor, as the cells are
    // dated from it.
    m_shownMonth = firstOfMonth(today);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *row = new QHBoxLayout;
    static const char *const names[6] = {"btnStart", "btnPrevYear", "btnPrev",
                                         "btnNext",  "btnNextYear", "btnEnd"};
    static const char *const texts[6] = {"|<", "<<", "<", ">", ">>", ">|"};
    void (wgtCalendar::*handlers[6])() = {
        &wgtCalendar::on_btnStart_clicked,    &wgtCalendar::on_btnPrevYear_clicked,
        &wgtCalendar::on_btnPrev_clicked,     &wgtCalendar::on_btnNext_clicked,
        &wgtCalendar::on_btnNextYear_clicked, &wgtCalendar::on_btnEnd_clicked};
    for (int i = 0; i < 6; ++i) {
        m_buttons[i] = new QPushButton(QString::fromLatin1(texts[i]), this);
        m_buttons[i]->setObjectName(QString::fromLatin1(names[i]));
        m_buttons[i]->setStyleSheet(ButtonStyles::common());
        connect(m_buttons[i], &QPushButton::clicked, this, handlers[i]);
        // Puts the month label between the three back buttons and the three forward ones; refresh
        // relies on that split of indexes.
        if (i == 3) {
            m_month = new QLabel(QStringLiteral("Month"), this);
            m_month->setObjectName(QStringLiteral("lblMonth"));
            m_month->setAlignment(Qt::AlignCenter);
            row->addWidget(m_month, 1000);
        }
        row->addWidget(m_buttons[i], 1);
    }
    layout->addLayout(row);
    auto *days = new QWidget(this);
    days->setObjectName(QStringLiteral("wgtDays"));
    auto *grid = new QGridLayout(days);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // Six weeks of seven days fit every month: at most 6 leading blanks and 31 days need 37 cells.
    for (int i = 0; i < 42; ++i) {
        auto *cell = new wgtCalendarDay(this);
        // The cell is built with the calendar as argument so that it remembers it, then moved
        // under the grid's widget. Its parent is therefore not the calendar, and cells must use
        // m_calendar.
        cell->setParent(days);
        cell->setObjectName(QStringLiteral("day%1").arg(i));
        grid->addWidget(cell, i / 7, i % 7);
        connect(cell, &wgtCalendarDay::clicked, this, &wgtCalendar::dayClicked);
        m_cells[size_t(i)] = cell;
    }
    layout->addWidget(days, 1);
    refresh();
}

void wgtCalendar::setValidDates(const QDate &first, const QDate &last)
{
    m_validFirst = first;
    m_validLast = last;
    refresh();
}

void wgtCalendar::setSelectedDates(const QDate &first, const QDate &last)
{
    m_selectedFirst = first;
    m_selectedLast = last;
    refresh();
}

void wgtCalendar::showMonth(const QDate &date, bool refreshNow)
{
    // An invalid date leaves the month as it was, but the refresh still happens if asked for.
    if (date.isValid())
        m_shownMonth = firstOfMonth(date);
    if (refreshNow)
        refresh();
}

void wgtCalendar::setUnitRecords(const QList<RemoteFileRecord *> *records)
{
    // One source at a time: setting either list drops the other. The list is not copied, so it
    // must live as long as the calendar may refresh.
    m_unitRecords = records;
    m_localRecords = nullptr;
}

void wgtCalendar::setLocalRecords(const QList<LocalFileRecord> *records)
{
    m_localRecords = records;
    m_unitRecords = nullptr;
}

void wgtCalendar::refresh()
{
    m_month->setText(QLocale(QLocale::English).toString(m_shownMonth, QStringLiteral("MMMM yyyy")));
    // Qt numbers Monday 1 to Sunday 7, so the remainder makes Sunday column 0. A 31-day month that
    // begins on a Wednesday has 3 blanks and fills cells 3 to 33.
    m_leadingBlanks = m_shownMonth.dayOfWeek() % 7;
    sumMonth();
    const int days = m_shownMonth.daysInMonth();
    for (int i = 0; i < 42; ++i) {
        const int day = i - m_leadingBlanks;
        m_cells[size_t(i)]->setDate(day >= 0 && day < days ? m_shownMonth.addDays(day) : QDate());
    }
    const bool back = canGoBack();
    const bool on = dayNumber(m_validLast) >= dayNumber(m_shownMonth.addMonths(1));
    for (int i = 0; i < 3; ++i)
        m_buttons[i]->setEnabled(back);
    for (int i = 3; i < 6; ++i)
        m_buttons[i]->setEnabled(on);
}

bool wgtCalendar::canGoBack() const
{
    // True when the last day of the previous month is still within the valid range. Without a
    // valid first day there is no lower limit, so the answer is no, which also keeps the loops
    // below finite.
    return m_validFirst.isValid() && dayNumber(m_shownMonth.addDays(-1)) >= dayNumber(m_validFirst);
}

bool wgtCalendar::canGoOn() const
{
    return m_validFirst.isValid() && dayNumber(m_shownMonth.addMonths(1)) <= dayNumber(m_validLast);
}

bool wgtCalendar::monthHasData() const
{
    // With no list every month counts as having data, so the arrow buttons move a single month.
    if (!m_dataDates)
        return true;
    const QString prefix = m_shownMonth.toString(QStringLiteral("yyyy-MM-"));
    for (const QString &text : *m_dataDates)
        if (text.startsWith(prefix))
            return true;
    return false;
}

bool wgtCalendar::dateHasData(const QDate &date, bool inRange) const
{
    // The list is consulted for days in range; other days, and all days when there is no list,
    // follow the m_allDatesHaveData flag.
    if (inRange && m_dataDates)
        return m_dataDates->contains(date.toString(QStringLiteral("yyyy-MM-dd")));
    return m_allDatesHaveData;
}

wgtCalendar::DaySums wgtCalendar::daySums(const QDate &date) const
{
    // m_monthSums is indexed by day of month alone and holds the shown month, so another month's
    // date must not reach it.
    if (!date.isValid() || date.year() != m_shownMonth.year() || date.month() != m_shownMonth.month())
        return DaySums();
    return m_monthSums[size_t(date.day() - 1)];
}

void wgtCalendar::sumMonth()
{
    m_monthSums.fill(DaySums());
    if (!m_typeMask)
        return;
    // Read through the pointer on each pass, so a changed mask takes effect at the next refresh. A
    // mask of 5 lets types 1 and 4 through and leaves out 2.
    const qint32 mask = *m_typeMask;
    auto add = [&](const QDate &date, int type, qint64 size) {
        if (!(type & mask) || date.year() != m_shownMonth.year() || date.month() != m_shownMonth.month())
            return;
        DaySums &sums = m_monthSums[size_t(date.day() - 1)];
        // A size of zero or less adds nothing to the bar, yet the record still raises its mark.
        sums.sums[size_t(sumIndex(type))] += size > 0 ? size : 0;
        raiseMark(sums, type);
    };
    if (m_unitRecords) {
        for (const RemoteFileRecord *record : *m_unitRecords)
            if (!record->done && record->date.isValid())
                add(record->date, record->type, record->size);
    } else if (m_localRecords) {
        for (const LocalFileRecord &record : *m_localRecords)
            if (!record.excluded && record.date.isValid())
                add(record.date, record.type, qint64(record.size));
    }
}

// ---- Navigation ----

void wgtCalendar::on_btnStart_clicked()
{
    if (m_validFirst.isValid())
        m_shownMonth = firstOfMonth(m_validFirst);
    refresh();
}

void wgtCalendar::on_btnEnd_clicked()
{
    if (m_validLast.isValid())
        m_shownMonth = firstOfMonth(m_validLast);
    refresh();
}

void wgtCalendar::on_btnPrev_clicked()
{
    // Steps before testing, so it leaves the current month whenever it can. If no earlier month
    // has data it stops at the month of the first valid day.
    while (canGoBack()) {
        m_shownMonth = m_shownMonth.addMonths(-1);
        if (monthHasData())
            break;
    }
    refresh();
}

void wgtCalendar::on_btnNext_clicked()
{
    while (canGoOn()) {
        m_shownMonth = m_shownMonth.addMonths(1);
        if (monthHasData())
            break;
    }
    refresh();
}

void wgtCalendar::on_btnPrevYear_clicked()
{
    m_shownMonth = m_shownMonth.addYears(-1);
    // A jump past the start is pulled back: from March with a first valid day of 20 June the year
    // before, it lands on that June. The loop then goes further back to a month with data, or ends
    // at the first valid month.
    if (m_validFirst.isValid() && dayNumber(m_shownMonth) < dayNumber(m_validFirst))
        m_shownMonth = firstOfMonth(m_validFirst);
    while (!monthHasData() && canGoBack())
        m_shownMonth = m_shownMonth.addMonths(-1);
    refresh();
}

void wgtCalendar::on_btnNextYear_clicked()
{
    m_shownMonth = m_shownMonth.addYears(1);
    // The mirror of the previous-year step: a jump beyond the last valid day lands on that day's
    // month, and the search for data continues forwards.
    if (m_validLast.isValid() && dayNumber(m_shownMonth) > dayNumber(m_validLast))
        m_shownMonth = firstOfMonth(m_validLast);
    while (!monthHasData() && canGoOn())
        m_shownMonth = m_shownMonth.addMonths(1);
    refresh();
}
