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

struct DEFrameRequest {
    // Increases with every request of one view; an answer is shown only for the latest.
    quint64 generation = 0;
    QStringList mnemonics;
    // The range read, the window plus margins.
    quint32 start = 0;
    quint32 end = 0;
    // The window whose statistics the answer gives.
    quint32 viewStart = 0;
    quint32 viewEnd = 0;
    quint32 columnOrigin = 0;
    double columnsPerSecond = 0.0;
    QVector<std::shared_ptr<const DEDataFilePlan>> files;
    // The in-memory fragments' part: columns of [start, end] and statistics of the window.
    DEDataSet memory;
    QHash<QString, DEWindowStatistics> memoryStatistics;
};

struct DEFrameAnswer {
    quint64 generation = 0;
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
