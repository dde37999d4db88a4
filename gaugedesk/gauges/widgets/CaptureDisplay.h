// What the diagnostic tool shows of a capture: the two traces, the decoder's events as
// markers over the current graph, and the decoded characters for the ROC list. Built from
// the points and events alone, so a worker may build it.
#pragma once

#include "CaptureReader.h"
#include "GraphMarker.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <optional>

struct CaptureDisplay {
    struct RocRow {
        int sample = 0;
        QString text;
    };
    QVector<float> voltages;
    QVector<float> currents;
    QList<GraphMarker> markers; // over the current graph, in event order
    QList<RocRow> roc;          // one per decoded character
    // Bit cell width from the last decoded character; none without one.
    std::optional<float> samplesPerBit;
};

CaptureDisplay buildCaptureDisplay(const QVector<CapturePoint> &points, const QList<DataEvent> &events);
