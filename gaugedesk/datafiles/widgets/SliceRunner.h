// Runs step-wise work on the GUI thread in short slices from a timer, with a modal progress
// window that can cancel it; returns when the work has ended. The window stays live
// throughout: no slice takes longer than its budget.
#pragma once

#include <QString>

#include <functional>

class QWidget;

struct SliceWork {
    // One slice of at most budgetMs; true once the work has ended.
    std::function<bool(int budgetMs)> step;
    // Percent done, 0..100.
    std::function<int()> percent;
    // Asked to stop; step() must then end soon.
    std::function<void()> cancel;
};

// Runs slices back to back from the event loop until step() answers true; the window and
// its other dialogs stay live meanwhile.
void runSlices(const std::function<bool(int budgetMs)> &step, int budgetMs = 20);

// Runs the work to its end. False when the user cancelled it.
bool runInSlices(QWidget *parent, const QString &title, const QString &label, const SliceWork &work,
                 int budgetMs = 20);
