/*
 * Turns the clock changes in a job's message log into corrected data files in three steps, each
 * started by a button: the log is read into treeLog, its rows become segments in tree, and the
 * segments become corrections for a DataFileRewriter. The two lists are the only store between the
 * steps; each step reads the rows' text back, so what the user toggled or deleted there counts.
 * The rewriting runs on the GUI thread, one slice per tick of m_slices, and the rewriter's signals
 * update the bar, the messages and the final result.
 */
#include "wgtTimeCorrection.h"

#include "DataFileRewriter.h"
#include "TimeCorrectionLog.h"
#include "UserPrompt.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// Milliseconds given to each step; a larger value means fewer ticks but a slower answer to Cancel.
constexpr int SliceBudgetMs = 20;

// The object name is functional: connectSlotsByName() finds the on_..._clicked slot through it.
QPushButton *button(QWidget *parent, const char *name, const char *text)
{
    auto *b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QTreeWidget *list(QWidget *parent, const char *name, const QStringList &columns,
                  QAbstractItemView::SelectionMode mode)
{
    auto *t = new QTreeWidget(parent);
    t->setObjectName(QLatin1String(name));
    t->setHeaderLabels(columns);
    t->setRootIsDecorated(false);
    t->setSelectionMode(mode);
    return t;
}

void fitColumns(QTreeWidget *t)
{
    for (int c = 0; c < t->columnCount(); ++c)
        t->resizeColumnToContents(c);
}
} // namespace

wgtTimeCorrection::wgtTimeCorrection(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(780, 464);
    setMinimumWidth(780);
    auto *layout = new QVBoxLayout(this);

    auto *row1 = new QHBoxLayout;
    btnLoad = button(this, "btnLoad", "Load events from system log");
    btnToggle = button(this, "btnToggle", "Toggle valid");
    chkTrustFirst = new QCheckBox(QStringLiteral("Trust initial timestamp"), this);
    chkTrustFirst->setObjectName(QStringLiteral("chkTrustFirst"));
    row1->addWidget(btnLoad);
    row1->addWidget(btnToggle);
    row1->addWidget(chkTrustFirst);
    row1->addStretch();
    layout->addLayout(row1);

    treeLog = list(this, "treeLog",
                   {QStringLiteral("Time"), QStringLiteral("New time"), QStringLiteral("Valid?"),
                    QStringLiteral("User")},
                   QAbstractItemView::MultiSelection);
    layout->addWidget(treeLog);

    auto *row3 = new QHBoxLayout;
    btnProcessLog = button(this, "btnProcessLog", "Process log events");
    btnClear = button(this, "btnClear", "Clear");
    btnAdd = button(this, "btnAdd", "Add");
    btnDelete = button(this, "btnDelete", "Delete");
    chkFactors = new QCheckBox(QStringLiteral("Show factors"), this);
    chkFactors->setObjectName(QStringLiteral("chkFactors"));
    for (QWidget *w : {static_cast<QWidget *>(btnProcessLog), static_cast<QWidget *>(btnClear),
                       static_cast<QWidget *>(btnAdd), static_cast<QWidget *>(btnDelete),
                       static_cast<QWidget *>(chkFactors)})
        row3->addWidget(w);
    row3->addStretch();
    layout->addLayout(row3);

    tree = list(this, "tree",
                {QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("New start"),
                 QStringLiteral("New end")},
                QAbstractItemView::SingleSelection);
    layout->addWidget(tree);

    auto *row5 = new QHBoxLayout;
    btnProcess = button(this, "btnProcess", "CORRECT DATA");
    btnMakePackage = button(this, "btnMakePackage", "Prepare update package");
    btnMakePackage->setEnabled(false);
    btnCancel = button(this, "btnCancel", "Cancel");
    btnCancel->hide();
    row5->addWidget(btnProcess);
    row5->addWidget(btnMakePackage);
    row5->addWidget(btnCancel);
    row5->addStretch();
    layout->addLayout(row5);

    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->hide();
    layout->addWidget(progress);
    lblResult = new QLabel(this);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    // Plain text, so a folder name that looks like markup is shown as it is.
    lblResult->setTextFormat(Qt::PlainText);
    lblResult->setWordWrap(true);
    lblResult->hide();
    layout->addWidget(lblResult);
    txtStatus = new QTextEdit(this);
    txtStatus->setObjectName(QStringLiteral("txtStatus"));
    txtStatus->setReadOnly(true);
    layout->addWidget(txtStatus);

    m_slices = new QTimer(this);
    // An interval of 0 fires as soon as the waiting events are handled, so slices follow closely
    // yet clicks and repaints get in between.
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &wgtTimeCorrection::runSlice);
    QMetaObject::connectSlotsByName(this);
}

// m_rewriter is destroyed after this body, while the connections would last until the QObject base
// goes. Cutting them here keeps a late signal from reaching a partly destroyed page.
wgtTimeCorrection::~wgtTimeCorrection()
{
    if (m_rewriter)
        m_rewriter->disconnect(this);
}

void wgtTimeCorrection::handleMessage(QString text)
{
    txtStatus->append(text);
}

// The rewriter is kept after the run, since showResult() reads its counts; the next
// on_btnProcess_clicked replaces it.
void wgtTimeCorrection::handleProcessFinished()
{
    m_slices->stop();
    setControlsEnabled(true);
    progress->hide();
    btnCancel->hide();
    showResult(false);
}

void wgtTimeCorrection::handleProcessCancelled()
{
    m_slices->stop();
    setControlsEnabled(true);
    progress->hide();
    btnCancel->hide();
    showResult(true);
}

// Only asks the rewriter to stop; the controls come back in handleProcessCancelled.
void wgtTimeCorrection::on_btnCancel_clicked()
{
    if (m_rewriter && m_rewriter->isRunning())
        m_rewriter->cancel();
}

// Puts the outcome in the label and the message log. One file without errors reads "Finished: 1
// corrected file written to" and the folder; any other count adds the plural s. A cancelled run
// still reports the files it wrote, and an error summary follows in either case when there were
// errors.
void wgtTimeCorrection::showResult(bool cancelled)
{
    if (!m_rewriter)
        return;
    const int files = m_rewriter->filesWritten(), errors = m_rewriter->errorCount();
    // The folder is filled in last, so a percent sign and digit in its path are not taken for a
    // placeholder.
    const QString written = QStringLiteral("%1 corrected file%2 written to %3.corrected")
                                .arg(files)
                                .arg(files == 1 ? "" : "s")
                                .arg(m_rewriter->jobFolder());
    QString text =
        cancelled ? QStringLiteral("Cancelled: %1 before the cancel; the day file being written was dropped.")
                        .arg(written)
                  : QStringLiteral("Finished: %1.").arg(written);
    if (errors > 0)
        text += QStringLiteral(" %1: see the messages below.")
                    .arg(DataFileRewriter::errorSummary(errors, m_rewriter->missingDayFileCount()));
    lblResult->setText(text);
    lblResult->show();
    handleMessage(text);
}

void wgtTimeCorrection::handleProgress()
{
    if (m_rewriter)
        progress->setValue(m_rewriter->progressValue());
}

// Without a job or a readable messages.txt it returns before clearing, so the rows of an earlier
// load stay. firstLoad only silences the message boxes; the file is read all the same.
void wgtTimeCorrection::on_btnLoad_clicked()
{
    if (dataFolder.isEmpty() || serialNumber.isEmpty() || jobName.isEmpty()) {
        if (!firstLoad)
            UserPrompt::critical(this, QStringLiteral("No Job Selected"), QStringLiteral("No Job!"));
        return;
    }
    QFile log(QStringLiteral("%1/SN_%2/%3/messages.txt").arg(dataFolder, serialNumber, jobName));
    if (!log.open(QIODevice::ReadOnly)) {
        if (!firstLoad)
            UserPrompt::critical(
                this, QStringLiteral("No System Log File"),
                QStringLiteral("No System Log found! (Check Download Settings, download, and try again)"));
        return;
    }
    treeLog->clear();
    // The trust box is read at this moment only; changing it later has no effect until the log is
    // loaded again.
    for (const TimeEvent &e : TimeCorrectionLog::readEvents(log.readAll(), chkTrustFirst->isChecked()))
        new QTreeWidgetItem(
            treeLog, {e.time, e.newTime, e.valid ? QStringLiteral("Yes") : QStringLiteral("No"), e.user});
    fitColumns(treeLog);
}

void wgtTimeCorrection::on_btnClear_clicked()
{
    tree->clear();
}

void wgtTimeCorrection::on_btnAdd_clicked()
{
    new QTreeWidgetItem(tree, QStringList{QString(), QString(), QString(), QString()});
}

void wgtTimeCorrection::on_btnDelete_clicked()
{
    // Deleting an item also takes it out of the tree.
    qDeleteAll(tree->selectedItems());
}

void wgtTimeCorrection::on_btnMakePackage_clicked() {}

void wgtTimeCorrection::on_btnToggle_clicked()
{
    // The word in column 2 is the event's valid flag itself: on_btnProcessLog_clicked compares it
    // with "Yes", so both places must use the same text.
    for (QTreeWidgetItem *item : treeLog->selectedItems())
        item->setText(2,
                      item->text(2) == QLatin1String("Yes") ? QStringLiteral("No") : QStringLiteral("Yes"));
}

// Rebuilds the events from the rows, toggles included, and replaces the whole segment list, also
// rows added by hand.
void wgtTimeCorrection::on_btnProcessLog_clicked()
{
    QList<TimeEvent> events;
    for (int i = 0; i < treeLog->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = treeLog->topLevelItem(i);
        events << TimeEvent{item->text(0), item->text(1), item->text(2) == QLatin1String("Yes"),
                            item->text(3)};
    }
    tree->clear();
    for (const TimeSegment &s : TimeCorrectionLog::buildSegments(events))
        new QTreeWidgetItem(tree, {s.start, s.end, s.newStart, s.newEnd});
    fitColumns(tree);
}

// The order matters: the file list is built before the bar takes its range from it, the signals
// are connected before start() so that early messages are shown, and the timer starts last, once
// the rewriter has its corrections. A second click during a run is ignored.
void wgtTimeCorrection::on_btnProcess_clicked()
{
    if (m_rewriter && m_rewriter->isRunning())
        return;
    m_rewriter.reset(new DataFileRewriter(dataFolder, serialNumber, jobName));
    m_rewriter->buildFileList();
    QList<TimeSegment> segments;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = tree->topLevelItem(i);
        segments << TimeSegment{item->text(0), item->text(1), item->text(2), item->text(3)};
    }
    QStringList skipped;
    // A segment without a readable time does not stop the run: it comes back in skipped, is
    // reported, and the others are used.
    const std::vector<TimeCorrection> table = TimeCorrectionLog::corrections(segments, &skipped);
    connect(m_rewriter.get(), &DataFileRewriter::message, this, &wgtTimeCorrection::handleMessage);
    connect(m_rewriter.get(), &DataFileRewriter::processFinished, this,
            &wgtTimeCorrection::handleProcessFinished);
    connect(m_rewriter.get(), &DataFileRewriter::processCancelled, this,
            &wgtTimeCorrection::handleProcessCancelled);
    connect(m_rewriter.get(), &DataFileRewriter::progress, this, &wgtTimeCorrection::handleProgress);
    for (const QString &segment : skipped)
        handleMessage(QStringLiteral("Error: Segment %1 holds no readable time; left out").arg(segment));
    for (const TimeCorrection &c : table)
        m_rewriter->addCorrection(c);
    setControlsEnabled(false);
    progress->setRange(0, int(m_rewriter->fileList().size()));
    progress->setValue(0);
    progress->show();
    lblResult->hide();
    btnCancel->show();
    m_rewriter->start();
    m_slices->start();
}

// Ticking ends when step() answers true or in the finish and cancel handlers; stopping a stopped
// timer does nothing.
void wgtTimeCorrection::runSlice()
{
    if (!m_rewriter || m_rewriter->step(SliceBudgetMs))
        m_slices->stop();
}

// btnCancel and txtStatus are left out, so a run can be cancelled and its messages scrolled while
// the rest is disabled.
void wgtTimeCorrection::setControlsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(btnLoad), static_cast<QWidget *>(btnToggle),
                       static_cast<QWidget *>(chkTrustFirst), static_cast<QWidget *>(treeLog),
                       static_cast<QWidget *>(btnProcessLog), static_cast<QWidget *>(btnClear),
                       static_cast<QWidget *>(btnAdd), static_cast<QWidget *>(btnDelete),
                       static_cast<QWidget *>(chkFactors), static_cast<QWidget *>(tree),
                       static_cast<QWidget *>(btnProcess), static_cast<QWidget *>(btnMakePackage)})
        w->setEnabled(enabled);
}
