// An annotation of a wgtGraph: a point, a vertical line or a span over sample indexes.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

class GraphMarker
{
public:
    enum Kind { Point = 0, Line = 1, Span = 2 };

    GraphMarker(int kind = Point, int start = 0, int end = -1, float value = -999.0f,
                const QString &text = QString(), const QColor &colour = QColor(),
                const QColor &fillColour = QColor())
        : kind(kind), start(start), end(end), value(value), text(text), colour(colour), fillColour(fillColour)
    {
    }

    int kind;
    int start;
    int end;     // second edge of a span; -1 = none
    float value; // height of a point; -999.0 = none
    QString text;
    QColor colour;     // pen of the point, lines and caption
    QColor fillColour; // background of a span
};
