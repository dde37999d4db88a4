// Builds a frame's answer from its request, reading the data files itself: stored summary
// buckets of the window's range where a file holds 16 samples or more per pixel column and keeps a
// level of two buckets a column or finer, the samples elsewhere, folded into columns as they are
// read (no copy of the samples is kept).
// Where the request carries merged coarse levels and the columns take 2^9 s buckets or more,
// a series' files that are merged come from there instead of from their own summaries.
// The window's statistics are exact: whole buckets inside it, the samples of the buckets cut by
// its edges. A builder touches no fragment, source or budget, so it may run on any thread; one
// builder belongs to one thread.
#pragma once

#include "DEFrame.h"
#include "DESummaryReader.h"

#include <atomic>
#include <vector>

class DEFrameBuilder
{
public:
    DEFrameAnswer build(const DEFrameRequest &request, const std::atomic<bool> *cancel = nullptr);

    // Files a builder opened so far (data and summary reads), for tests.
    qint64 fileOpens() const { return m_fileOpens; }

private:
    struct Wanted;
    // Folds a series' merged coarse buckets of the range; the samples of buckets cut by the
    // window's edges count one by one.
    void foldCoarse(Wanted &w, int level, const DEFrameRequest &request, DEFrameAnswer &answer,
                    const std::atomic<bool> *cancel);
    void readFile(const DEDataFilePlan &plan, const DEFrameRequest &request, std::vector<Wanted> &wanted,
                  DEFrameAnswer &answer, const std::atomic<bool> *cancel);
    bool decode(const DEDataFilePlan &plan, quint32 from, quint32 to, const DEFrameRequest &request,
                const QVector<Wanted *> &series, bool fold, DEFrameAnswer &answer,
                const std::atomic<bool> *cancel);

    DESummaryReader m_summaries;
    qint64 m_fileOpens = 0;
};
