// What a reader off the GUI thread needs of one data-file fragment, copied from it when a frame
// is asked for, so that the reader never touches the fragment: the file, its fields, its time
// index and range, and its stored summaries.
#pragma once

#include "DEDataFileDecode.h"
#include "DESummaryFile.h"

#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>

struct DEDataFilePlan {
    QString path;
    QVector<DEDataFileField> fields;
    QVector<DETimeIndexEntry> timeIndex;
    quint32 startTime = 0;
    quint32 endTime = 0;
    bool empty = false;
    std::shared_ptr<const DEStoredSummary> stored;
};
