/*
 * Calls a step function from a zero-interval timer inside a nested event loop, so input and
 * repaints are handled between slices. runInSlices adds a progress window around runSlices. A
 * cancel only passes the request on; the loop still runs until step answers true.
 */
#include "SliceRunner.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

void runSlices(const std::function<bool(int budgetMs)> &step, int budgetMs)
{
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&]() {
        if (step(budgetMs)) {
            timer.stop();
            loop.quit();
        }
    });
    timer.start();
    loop.exec();
}

bool runInSlices(QWidget *parent, const QString &title, const QString &label, const SliceWork &work,
                 int budgetMs)
{
    // On the heap and watched: its parent may go while the slices run.
    QPointer<QProgressDialog> progress = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 100, parent);
    progress->setObjectName(QStringLiteral("sliceProgress"));
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(500);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    bool cancelled = false;
    QObject::connect(progress, &QProgressDialog::canceled, progress, [&]() {
        // Only the first cancel is forwarded; a repeated signal finds the flag already set.
        if (!cancelled && work.cancel)
            work.cancel();
        cancelled = true;
    });
    runSlices(
        [&](int budget) {
            if (work.step(budget))
                return true;
            // Capped at 99, so a reported 100 shows as 99 and the bar does not look full before
            // step has ended.
            if (work.percent && progress)
                progress->setValue(qBound(0, work.percent(), 99));
            return false;
        },
        budgetMs);
    if (progress) {
        progress->disconnect(); // closing the window would report a cancel
        progress->close();
        delete progress.data();
    }
    return !cancelled;
}
