// Reads a gauge line capture (the decoder's ".rec" in both layouts, the old data-sampler
// file, the block capture; any of them bzip2-compressed) into points, transition bytes and
// decoder events.
#pragma once

#include "DataEvent.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// One line sample: voltage in volts, current in mA.
struct CapturePoint {
    float voltage = 0.0f;
    float current = 0.0f;
};

// A sample word as a point: low half voltage counts, high half current counts; an upper
// half of 0xFFFF is a marker.
CapturePoint capturePointFromWord(quint32 word);

// Decompresses one whole bzip2 stream. Empty on a damaged stream; *tooLarge is set (and the
// result empty) when the output would pass limit bytes.
QByteArray bz2Uncompress(const QByteArray &compressed, qint64 limit, bool *tooLarge = nullptr);

// What one load produced and what the tool has to say about it.
struct CaptureLoad {
    QVector<CapturePoint> points;
    QByteArray transitions;
    QList<DataEvent> events;
    bool versionedHeader = false;
    bool hasTransitions = false;
    bool show = false;          // the capture is to be shown (false: the graphs keep what they showed)
    bool parseError = false;    // "ERROR parsing file!"
    bool noTransitions = false; // "No Transitions"
    QString problem;            // why a load read less than it should, for the log
    QStringList log;            // the reader's debug lines, in order
};

class CaptureReader
{
public:
    // The largest decompressed capture and the largest synthetic trace a block capture may
    // expand to (bytes).
    static constexpr qint64 MaximumBytes = 64 * 1024 * 1024;
    static constexpr quint32 BlockMagic = 0xDBDBDB02u;
    enum LoadingMethod { FromTransitions = 0, FromSamples = 1 };

    // How a block capture is expanded: the gauge type text and the loading method of the
    // tool's (hidden) selectors.
    void setGaugeType(const QString &text) { m_gaugeType = text; }
    void setLoadingMethod(int method) { m_method = method; }

    // Parses a whole capture file's bytes.
    CaptureLoad load(const QByteArray &fileBytes, bool compressed, bool oldSampler);

    // Smooths transition run lengths in place with the two-value history.
    void smoothTransitions(QByteArray &runs);
    // Appends the sample words of one smoothed run length; false when the synthetic trace
    // would pass MaximumBytes.
    bool expandRun(quint8 run, QByteArray &synthetic);

private:
    void loadBlockCapture(const QByteArray &bytes, CaptureLoad &result);

    QString m_gaugeType = QStringLiteral("Weatherford quartz");
    int m_method = FromTransitions;
    quint8 m_newest = 0;
    quint8 m_older = 0;
    bool m_level = false;
};

// What reading a capture file from disk gave.
struct CaptureFileRead {
    enum Outcome {
        Loaded,    // read and parsed: see load
        NotOpened, // the file did not open
        NoCapture, // no ".rec" in its name: nothing read
        TooLarge,  // more than CaptureReader::MaximumBytes: not read
    };
    Outcome outcome = NotOpened;
    qint64 size = 0; // bytes of the file, for a TooLarge one
    CaptureLoad load;
};

// Opens and reads the capture file at path, and parses it with the reader (whose history
// carries on): compressed when the name ends in ".bz2", an old data-sampler file when the
// name before ".rec" is a date and time. Touches no widget and logs nothing (the lines are in
// the load), so it may run off the GUI thread.
CaptureFileRead readCaptureFile(const QString &path, CaptureReader &reader);

// Points of count words read in blocks of at most 8192 bytes from bytes at offset (a block
// that comes short is not used). With repeatCurrent every odd point takes the current of
// the point before it.
QVector<CapturePoint> readCapturePoints(const QByteArray &bytes, qint64 offset, qint64 count,
                                        bool repeatCurrent);
