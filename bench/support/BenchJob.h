// The benchmarks' generated job: "wellA" from 1 January 2025, 4 gauges recording every second.
#pragma once

#include "JobTree.h"

#include <cstdio>

// Writes the job of `days` days under the unit root `root`; false with a line on stderr.
inline bool writeBenchJob(const QString &root, int days, JobTreeSpec *written = nullptr)
{
    JobTreeSpec spec;
    spec.root = root;
    spec.firstDay = QDate(2025, 1, 1);
    spec.days = days;
    spec.gauges = 4;
    spec.interval = 1;
    spec.extras = false;
    std::printf("writing a %d-day job of 4 gauges at 1 s...\n", days);
    std::fflush(stdout);
    QString error;
    if (!writeJobTree(spec, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    if (written)
        *written = spec;
    return true;
}
