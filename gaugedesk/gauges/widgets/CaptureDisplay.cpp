// A capture's traces, markers and ROC rows.
#include "CaptureDisplay.h"

#include <cmath>

namespace
{
const QColor Palette[8] = {Qt::yellow,    Qt::magenta, Qt::cyan,  Qt::white,
                           Qt::lightGray, Qt::gray,    Qt::green, Qt::blue};
const QColor BitColours[2] = {QColor(0, 0, 180), QColor(60, 60, 180)};
const QColor BitCaption(127, 127, 255);
const int CharacterEvent = 18;
const int CorrectedTemperature = 100;

// Bits show only their digit, and messages and bit windows only their text, even when it is empty.
// The sync, frame and error types prefer the text and fall back to the type's name. Other types
// show both, as in Name : "text".
QString captionOf(const DataEvent &event)
{
    const int type = event.type();
    const QString text = event.text();
    switch (type) {
    case DataEvent::Bit0:
        return QStringLiteral("0");
    case DataEvent::Bit1:
        return QStringLiteral("1");
    case DataEvent::Message:
    case DataEvent::BitWindow:
        return text;
    case DataEvent::SyncFound:
    case DataEvent::FrameStart:
    case DataEvent::ErrorFrame:
    case DataEvent::ErrorCRC:
    case DataEvent::ErrorQuality:
    case DataEvent::ErrorCalibration:
        return text.isEmpty() ? DataEvent::typeString(type) : text;
    case CorrectedTemperature:
        return text.isEmpty() ? QStringLiteral("CorrectedTemperature") : text;
    default:
        return text.isEmpty() ? DataEvent::typeString(type)
                              : QStringLiteral("%1 : \"%2\"").arg(DataEvent::typeString(type), text);
    }
}

QColor withAlpha(QColor c, int a)
{
    c.setAlpha(a);
    return c;
}

// The eleven cells of a decoded character (start, 8 data bits, parity, end) and its ROC row.
void addCharacter(CaptureDisplay &display, const DataEvent &event, int &lastCharacterEnd)
{
    int s = event.start();
    const int t = event.end();
    // With start 100 and end 210 a cell is 10 samples wide: S covers 100 to 110, the data 110 to
    // 190, P 190 to 200 and E 200 to 210.
    const float b = float(t - s) / 11.0f;
    // Kept at one sample or more for users of the display; the cells below go on using the
    // unrounded b.
    display.samplesPerBit = b < 1.0f ? 1.0f : b;
    // Closes a gap or overlap of one sample to the previous character: after an end at 210, a
    // start at 211 is drawn from 210. The cell width was taken before this and does not change.
    // The 64-bit difference cannot overflow.
    if (std::abs(qint64(lastCharacterEnd) - s) < 2)
        s = lastCharacterEnd;
    const auto at = [](double position) { return int(position); };
    QList<GraphMarker> &m = display.markers;
    m.append(GraphMarker(GraphMarker::Span, s, at(s + b), 0, QStringLiteral("S"),
                         withAlpha(QColor(255, 255, 0), 200), withAlpha(QColor(200, 200, 0), 100)));
    m.append(GraphMarker(GraphMarker::Span, at(s + b), at(t - 2 * b), 0, event.text(), QColor(200, 200, 255),
                         withAlpha(QColor(0, 0, 200), 100)));
    // Seven lines separate the eight data bits. For the character from 100 to 210 they stand at
    // 120, 130 and so on up to 180.
    for (int j = 0; j <= 6; ++j)
        m.append(GraphMarker(GraphMarker::Line, at(s + (j + 2) * b), -1, 0, QString(),
                             withAlpha(QColor(200, 200, 255), 80), withAlpha(QColor(0, 0, 200), 100)));
    m.append(GraphMarker(GraphMarker::Span, at(t - 2 * b), at(t - b), 0, QStringLiteral("P"),
                         withAlpha(QColor(0, 255, 255), 200), withAlpha(QColor(0, 160, 160), 100)));
    m.append(GraphMarker(GraphMarker::Span, at(t - b), t, 0, QStringLiteral("E"),
                         withAlpha(QColor(245, 245, 0), 200), withAlpha(QColor(190, 190, 0), 100)));
    lastCharacterEnd = t;
    display.roc.append({s, event.text()});
}
} // namespace

// Walks the events once, in list order. The order matters, because a bit's left edge and a
// character's snapped start both come from the events before it.
CaptureDisplay buildCaptureDisplay(const QVector<CapturePoint> &points, const QList<DataEvent> &events)
{
    CaptureDisplay display;
    const int n = points.size();
    display.voltages.resize(n);
    display.currents.resize(n);
    for (int i = 0; i < n; ++i) {
        display.voltages[i] = points[i].voltage;
        display.currents[i] = points[i].current;
    }
    const QVector<float> &currents = display.currents;
    int palette = 0;
    int bitChainEnd = -1;
    int bitToggle = 0;
    int lastCharacterEnd = -1;
    for (const DataEvent &event : events) {
        int s = event.start();
        int t = event.end();
        // The colour moves on with each event that is not a character, bits included, although
        // bits then replace it with their own.
        QColor colour = Palette[palette % 8];
        QColor captionColour = colour;
        if (event.type() == CharacterEvent) {
            addCharacter(display, event, lastCharacterEnd);
            continue;
        }
        // The first bit of a frame begins where the frame does, and the two bit shades start over.
        if (event.type() == DataEvent::FrameStart) {
            bitChainEnd = s;
            bitToggle = 0;
            captionColour = BitCaption;
        } else if (event.type() == DataEvent::Bit0 || event.type() == DataEvent::Bit1) {
            // A bit event's start marks where the bit finished, so the span runs from the previous
            // bit's end to one sample before it. With a frame start at 10 and bits at 20 and 30,
            // the spans are 10 to 19 and 19 to 29.
            t = s - 1;
            s = bitChainEnd;
            bitChainEnd = t;
            colour = BitColours[bitToggle];
            bitToggle ^= 1;
            captionColour = BitCaption;
        }
        ++palette;
        // Without points there is no current to place a marker on, and the lookups below would
        // index an empty vector.
        if (n == 0)
            continue;
        // Events may reach outside the capture: with 3000 points, a position of 3005 is drawn at
        // 2999.
        const auto limit = [n](int i) { return qBound(0, i, n - 1); };
        const QString caption = captionOf(event);
        // No end, or an end equal to the start, gives a line instead of a span.
        if (s == t || t == -1) {
            const int at = limit(s);
            display.markers.append(
                GraphMarker(GraphMarker::Line, at, -1, currents[at], caption, colour, Qt::white));
        } else {
            s = limit(s);
            t = limit(t);
            // The span is placed at the mean of the currents at its two ends.
            display.markers.append(GraphMarker(GraphMarker::Span, s, t, (currents[t] + currents[s]) / 2,
                                               caption, captionColour, withAlpha(colour, 200)));
        }
    }
    return display;
}
