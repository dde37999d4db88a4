// A view's request for one frame of data and its answer. The request carries everything the
// frame needs, copied on the GUI thread: the plans of the data files in range and the part of
// the fragments that hold their samples in memory, already in columns; the answer holds per
// series the columns of the frame and the exact statistics of the window.
#pragma once

#include "DEDataFilePlan.h"
#include "DEDataSet.h"
#include "DESummary.h"

#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <memory>

class DECoarseSummary;

// What a frame shows: the same window asked again (for new data) is the same frame.
struct DEFrameWindow {
    QStringList mnemonics;
    // The range read, the window plus margins.
    quint32 start = 0;
    quint32 end = 0;
    // The window whose statistics the answer gives.
    quint32 viewStart = 0;
    quint32 viewEnd = 0;
    quint32 columnOrigin = 0;
    double columnsPerSecond = 0.0;

    bool operator==(const DEFrameWindow &o) const
    {
        return mnemonics == o.mnemonics && start == o.start && end == o.end && viewStart == o.viewStart &&
               viewEnd == o.viewEnd && columnOrigin == o.columnOrigin &&
               columnsPerSecond == o.columnsPerSecond;
    }
    bool operator!=(const DEFrameWindow &o) const { return !(*this == o); }
};

struct DEFrameRequest : DEFrameWindow {
    // Increases with every request of one view; older answers are not shown over newer ones.
    quint64 generation = 0;
    QVector<std::shared_ptr<const DEDataFilePlan>> files;
    // The in-memory fragments' part: columns of [start, end] and statistics of the window.
    DEDataSet memory;
    QHash<QString, DEWindowStatistics> memoryStatistics;
    // The source's coarse levels merged across its files (every file's plan, shared by the
    // source's views); null when the source has none.
    std::shared_ptr<DECoarseSummary> coarse;
};

struct DEFrameAnswer {
    quint64 generation = 0;
    DEFrameWindow window;
    // Set when a newer request stopped the work: nothing of it may be shown.
    bool cancelled = false;
    // One series per requested mnemonic, in columns.
    DEDataSet data;
    QHash<QString, DEWindowStatistics> statistics;
    // Files that could not be read, with the reason; summary files found damaged.
    QVector<QPair<QString, QString>> unreadable;
    QStringList damagedSummaries;
    // Bucket seconds of the summary level read, 0 when every sample was read.
    quint32 bucketSeconds = 0;
};
