/*
 * Lets the user choose a span of days within one job by clicking on a calendar of its data. The
 * manager constructor gathers the job's dates and files and delegates to the second one, which
 * builds the widgets, points the calendar at the dialog's own copies and starts with the whole job
 * selected. After that a calendar click or the All dates button sets startDate and endDate, and
 * showRange copies them to the calendar and the two read-only fields. Cancel does not restore the
 * dates, so the caller must check the dialog's result.
 */
#include "dlgManageDataDatePicker.h"

#include "ButtonStyles.h"
#include "DataFileJobSet.h"
#include "DialogButtons.h"
#include "SCADAConnection.h"
#include "wgtCalendar.h"
#include "wgtManageData.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace
{
QList<LocalFileRecord> calendarRecords(const QList<DataFileJobSet::FileRecord> &files)
{
    QList<LocalFileRecord> records;
    records.reserve(files.size());
    // Sizes are capped, not cut, to 32 bits: 5000000000 bytes become 4294967295, where a plain
    // cast would wrap to 705032704 and shrink the day's share of the bar.
    for (const DataFileJobSet::FileRecord &file : files)
        records.append({quint32(qMin<quint64>(file.size, 0xFFFFFFFFu)), file.type, file.date, false});
    return records;
}
} // namespace

// A null manager gives a picker with invalid dates, empty lists and no connection, so each
// argument is guarded separately before the delegation.
dlgManageDataDatePicker::dlgManageDataDatePicker(wgtManageData *manager)
    : dlgManageDataDatePicker(manager, manager ? manager->selectedJobFirstDate() : QDate(),
                              manager ? manager->selectedJobLastDate() : QDate(),
                              manager ? manager->selectedJobDateList() : QStringList(),
                              manager ? calendarRecords(manager->selectedJobFileList())
                                      : QList<LocalFileRecord>(),
                              manager ? manager->connection() : nullptr)
{
}

dlgManageDataDatePicker::dlgManageDataDatePicker(QWidget *parent, const QDate &first, const QDate &last,
                                                 const QStringList &dates,
                                                 const QList<LocalFileRecord> &files,
                                                 SCADAConnection *connection)
    : QDialog(parent), m_first(first), m_last(last), m_dates(dates), m_files(files)
{
    setObjectName(QStringLiteral("dlgManageDataDatePicker"));
    setWindowTitle(tr("Pick Date Range"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(tr("Select a date range by clicking on two dates.  The last two dates clicked "
                                "will define the date range."),
                             this);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_calendar = new wgtCalendar(this);
    m_calendar->setObjectName(QStringLiteral("calendar"));
    m_calendar->setMinimumSize(420, 300);
    layout->addWidget(m_calendar, 1);
    auto *grid = new QGridLayout;
    auto field = [this, grid](const char *labelName, const QString &text, const char *name, int row) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(labelName));
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setReadOnly(true);
        edit->setStyleSheet(QStringLiteral("background: #e8e8e8"));
        grid->addWidget(l, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    m_start = field("label_3", tr("Start"), "txtStartDate", 0);
    m_end = field("label_4", tr("End"), "txtEndDate", 1);
    layout->addLayout(grid);
    auto *all = new QPushButton(tr("All dates"), this);
    all->setObjectName(QStringLiteral("btnSelectAllDates"));
    all->setStyleSheet(ButtonStyles::common());
    layout->addWidget(all);
    auto *buttons = greyButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(all, &QPushButton::clicked, this, &dlgManageDataDatePicker::on_btnSelectAllDates_clicked);

    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
    // The calendar stores these addresses and reads through them at each refresh, so the mask and
    // lists must stay members and outlive its use of them. The pointer setters do not redraw;
    // showMonth with true does, once everything is attached.
    m_calendar->setTypeMask(&m_typeMask);
    m_calendar->setValidDates(m_first, m_last);
    m_calendar->setDataDates(&m_dates);
    m_calendar->setLocalRecords(&m_files);
    connect(m_calendar, &wgtCalendar::dayClicked, this, &dlgManageDataDatePicker::dayClicked);
    m_calendar->showMonth(m_last, true);
    // Fills startDate and endDate, so pressing OK without a click returns the whole job.
    on_btnSelectAllDates_clicked();
}

void dlgManageDataDatePicker::showRange()
{
    m_calendar->setSelectedDates(startDate, endDate);
    m_start->setText(startDate.toString(QStringLiteral("yyyy-MM-dd")));
    m_end->setText(endDate.toString(QStringLiteral("yyyy-MM-dd")));
}

void dlgManageDataDatePicker::on_btnSelectAllDates_clicked()
{
    // m_lastClickedDate is left alone, so the next click still pairs with the day clicked before
    // this.
    startDate = m_first;
    endDate = m_last;
    showRange();
}

void dlgManageDataDatePicker::dayClicked(QDate date)
{
    // Must run before m_lastClickedDate is overwritten. Clicks on the 10th, 20th and 5th give 10
    // to 20, then 5 to 20. On the very first click the previous day is invalid and counts as
    // earliest, so startDate is invalid and the Start field blank until a second click.
    wgtCalendar::rangeOfClicks(m_lastClickedDate, date, &startDate, &endDate);
    m_lastClickedDate = date;
    showRange();
}
