// Capture file reader.
#include "CaptureReader.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace
{
// Counts to volts and to mA: 2 x 3.52 V over 4095 counts, the voltage divider and the
// 50-ohm sense resistor with its x10 amplifier.
const double VoltsPerCount = 2.0 * 3.52 / 4095.0 * 17.15508885298869;
// 4095 counts give 1.408 and 1000 counts about 0.344.
const double MilliampsPerCount = 2.0 * 3.52 / 4095.0 / 50.0 * 10.0;
// Lies above anything the scaling can give: the largest ordinary upper half, 0xFFFE, comes to
// about 22.5, so a marker cannot be mistaken for a sample.
const float MarkerCurrent = 63.9990234375f;
// Must stay a multiple of 4, or readCapturePoints would lose the word split between two blocks;
// 8192 bytes hold 2048 words.
const int ReadBlock = 8192;
const int GapRun = 255;
const int GapWords = 1024;
// The upper half is 1000 counts and the lower half 0, so a gap reads as zero volts with a current
// midway between the 900 and 1100 counts that expandRun uses for its two levels.
const quint32 GapWord = 0x03E80000u;

qint32 i32At(const QByteArray &bytes, qint64 offset)
{
    // Nothing is checked here: the caller must have made sure that four bytes follow offset.
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

bool isQuartz(const QString &gaugeType)
{
    return gaugeType == QLatin1String("Weatherford quartz") ||
           gaugeType == QLatin1String("Schlumberger quartz");
}

// Reads the events after the samples; each one's text must fit in the bytes left.
void readEvents(const QByteArray &bytes, qint64 offset, qint64 firstSequence, int pointCount,
                CaptureLoad &result)
{
    while (offset < bytes.size()) {
        const qint64 left = bytes.size() - offset;
        if (left < DataEvent::HeadSize) {
            result.problem = QStringLiteral("event head cut short at byte %1").arg(offset);
            return;
        }
        const qint32 textLength = i32At(bytes, offset + 12);
        // The length comes from the file, so it is compared with the bytes left before it is used
        // to cut or advance. Events read before a bad one stay in the result.
        if (textLength < 0 || textLength > left - DataEvent::HeadSize) {
            result.problem =
                QStringLiteral("event text length %1 at byte %2 does not fit").arg(textLength).arg(offset);
            return;
        }
        QBuffer device;
        device.setData(bytes.mid(offset, DataEvent::HeadSize + textLength));
        device.open(QIODevice::ReadOnly);
        DataEvent event;
        if (!event.unSerialize(&device))
            return;
        // Advances by the checked length rather than by what unSerialize consumed, so the next
        // head is found from the file's own layout.
        offset += DataEvent::HeadSize + textLength;
        // Shifted in 64 bits: the sequence number is outside input.
        const qint64 start = event.start() >= 0 ? event.start() - firstSequence : event.start();
        const qint64 end = event.end() >= 0 ? event.end() - firstSequence : event.end();
        // An event is kept when its start falls on a loaded point and its end does too or is
        // negative. With first sequence 1000 and 500 points, start 1200 becomes 200 and is kept,
        // while 1600 becomes 600 and is dropped. These bounds also make the casts to 32 bits below
        // lossless.
        if (start >= 0 && start < pointCount && (end < 0 || end < pointCount)) {
            result.log
                << QStringLiteral("Adding event %1 start %2 end %3").arg(event.type()).arg(start).arg(end);
            DataEvent shifted;
            shifted.construct(event.type(), qint32(start), qint32(end), event.text());
            result.events.append(shifted);
        }
    }
}
} // namespace

CapturePoint capturePointFromWord(quint32 word)
{
    CapturePoint point;
    // For 0x03E80000 the lower half is 0 and the upper half 1000, which gives 0 V and a current of
    // about 0.344.
    const quint32 low = word & 0xFFFFu;
    const quint32 high = word >> 16;
    point.voltage = float(low * VoltsPerCount);
    if (high == 0xFFFFu) {
        point.current = MarkerCurrent;
    } else {
        const float current = float(high * MilliampsPerCount);
        point.current = current > 0.0f ? current : 0.0f;
    }
    return point;
}

QByteArray bz2Uncompress(const QByteArray &compressed, qint64 limit, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    bz_stream stream;
    // The zeroed structure also selects bzlib's default memory functions, so it has to be cleared
    // before the init call.
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return {};
    QByteArray output;
    char chunk[65536];
    // The cast is needed because next_in is not const in bzlib's interface; the decompressor only
    // reads through it.
    stream.next_in = const_cast<char *>(compressed.constData());
    stream.avail_in = unsigned(compressed.size());
    int status = BZ_OK;
    while (status == BZ_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = BZ2_bzDecompress(&stream);
        if (status != BZ_OK && status != BZ_STREAM_END)
            break;
        const qint64 produced = qint64(sizeof chunk) - stream.avail_out;
        // Compared before appending, so the output never grows past limit, however far a small
        // input would expand.
        if (output.size() + produced > limit) {
            if (tooLarge)
                *tooLarge = true;
            BZ2_bzDecompressEnd(&stream);
            return {};
        }
        output.append(chunk, int(produced));
        // Input used up without the end of the stream: a truncated file.
        if (status == BZ_OK && stream.avail_in == 0 && produced == 0) {
            status = BZ_UNEXPECTED_EOF;
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    // Partial output of a damaged or truncated stream is thrown away. A valid stream with no
    // content also comes back empty, so the caller cannot tell the two apart. Bytes after the
    // first stream's end are ignored.
    if (status != BZ_STREAM_END)
        return {};
    return output;
}

QVector<CapturePoint> readCapturePoints(const QByteArray &bytes, qint64 offset, qint64 count,
                                        bool repeatCurrent)
{
    QVector<CapturePoint> points;
    if (count <= 0 || offset < 0 || offset > bytes.size())
        return points;
    // Reserves by the bytes present, so an exaggerated count cannot cause a huge allocation.
    points.reserve(int(std::min<qint64>(count, (bytes.size() - offset) / 4)));
    qint64 remaining = count * 4;
    while (remaining > 0 && offset < bytes.size()) {
        const qint64 want = std::min<qint64>(ReadBlock, remaining);
        // A short block is dropped whole: with 3000 words asked and 10000 bytes present, the first
        // 2048 points are kept and the remaining 1808 bytes are not used. The callers here bound
        // their counts by the size first, so they do not lose samples this way.
        if (bytes.size() - offset < want)
            break;
        for (qint64 at = offset; at + 4 <= offset + want; at += 4)
            points.append(capturePointFromWord(qFromLittleEndian<quint32>(bytes.constData() + at)));
        offset += want;
        remaining -= want;
    }
    if (repeatCurrent) {
        const int n = points.size();
        // Works in pairs, so with an odd number of points the last one keeps its own current.
        for (int i = 0; i + 1 < n; i += 2)
            points[i + 1].current = points[i].current;
    }
    return points;
}

void CaptureReader::smoothTransitions(QByteArray &runs)
{
    for (int i = 0; i < runs.size(); ++i) {
        const int b = quint8(runs[i]);
        // Gap bytes stay as they are, because expandRun recognises them by their value.
        if (b == GapRun) {
            m_older = m_newest;
            continue;
        }
        if (m_newest == GapRun) {
            m_newest = quint8(b);
            m_older = quint8(b);
        }
        // Weights 1, 2, 1 over this run and the two before it, in whole numbers. From a cleared
        // history, three runs of 40 become 10, 30 and 40. No input here passes 254, so a smoothed
        // run can never turn into the gap value 255.
        runs[i] = char(quint8((b + 2 * m_newest + m_older) / 4));
        // The history keeps the unsmoothed run lengths, and it outlives the call, so a run at the
        // start of one block is smoothed with the end of the block before.
        m_older = m_newest;
        m_newest = quint8(b);
    }
}

bool CaptureReader::expandRun(quint8 run, QByteArray &synthetic)
{
    const int words = run == GapRun ? GapWords : run;
    // Tested before anything changes, so a refused run leaves both the level and the trace as they
    // were.
    if (synthetic.size() + qint64(words) * 4 > MaximumBytes)
        return false;
    quint32 word;
    if (run == GapRun) {
        word = GapWord;
        // After a gap the level starts low again, so the next run takes the 0x044C0000 word when
        // the gauge is not quartz.
        m_level = false;
    } else {
        const bool wasHigh = m_level;
        // The level flips for each run that is not a gap, even one of length 0, which appends no
        // samples.
        m_level = !m_level;
        if (isQuartz(m_gaugeType))
            word = run < 70 ? quint32(run) << 20 : 0u;
        else
            word = wasHigh ? 0x03840000u : 0x044C0000u;
    }
    char le[4];
    // Little-endian whatever the host, because readCapturePoints decodes the trace in that order.
    qToLittleEndian(word, le);
    for (int i = 0; i < words; ++i)
        synthetic.append(le, 4);
    return true;
}

void CaptureReader::loadBlockCapture(const QByteArray &bytes, CaptureLoad &result)
{
    // Each load starts afresh: history, level and both traces.
    m_newest = 0;
    m_older = 0;
    m_level = false;
    QByteArray raw;
    QByteArray synthetic;
    bool sawTransitions = false;
    // Skips the magic word that load has already matched.
    qint64 at = 4;
    while (at < bytes.size()) {
        const qint64 left = bytes.size() - at;
        if (left < 5) {
            result.problem = QStringLiteral("block head cut short at byte %1").arg(at);
            result.parseError = true;
            break;
        }
        const quint8 type = quint8(bytes[int(at)]);
        const qint32 count = i32At(bytes, at + 1);
        // A block head is a type byte and a 32-bit word count, so count 3 takes 5 + 12 = 17 bytes.
        // Only raw blocks may be empty. The product is taken in 64 bits so that a large count
        // cannot wrap round and pass the test.
        if (count < 0 || (type != 0 && count == 0) || qint64(count) * 4 > left - 5) {
            result.problem =
                QStringLiteral("block of type %1 with count %2 at byte %3").arg(type).arg(count).arg(at);
            result.parseError = true;
            break;
        }
        QByteArray words = bytes.mid(at + 5, qint64(count) * 4);
        at += 5 + qint64(count) * 4;
        if (type == 0) {
            if (raw.size() + words.size() > MaximumBytes) {
                result.problem = QStringLiteral("raw samples pass %1 bytes").arg(MaximumBytes);
                result.parseError = true;
                break;
            }
            raw.append(words);
            continue;
        }
        sawTransitions = true;
        // In a transition block each byte is one run length, four to a counted word. Smoothing
        // comes first because expandRun takes the smoothed value for both width and height.
        smoothTransitions(words);
        // A block that would pass the limit is dropped whole.
        const int kept = synthetic.size();
        bool fits = true;
        for (int i = 0; i < words.size() && fits; ++i)
            fits = expandRun(quint8(words[i]), synthetic);
        if (!fits) {
            // Removes what earlier runs of this block had already appended. The limit can be
            // reached quickly: one gap byte grows to 4096 bytes, so 16384 of them fill the whole
            // 64 MiB.
            synthetic.truncate(kept);
            result.problem = QStringLiteral("transitions expand past %1 bytes").arg(MaximumBytes);
            result.parseError = true;
            break;
        }
    }
    if (result.parseError)
        result.log << QStringLiteral("Error parsing .REC file.");
    result.log
        << QStringLiteral("Loaded %1 samples, %2 transitions.").arg(raw.size() / 4).arg(synthetic.size() / 4);
    // Both traces are built in any case; the loading method only picks which one becomes the
    // points.
    if (m_method == FromTransitions) {
        result.noTransitions = !sawTransitions;
        result.points = readCapturePoints(synthetic, 0, synthetic.size() / 4, false);
    } else {
        result.points = readCapturePoints(raw, 0, raw.size() / 4, false);
    }
    // Set even after a parse error, so the blocks read before the bad one are still shown.
    result.show = true;
}

CaptureLoad CaptureReader::load(const QByteArray &fileBytes, bool compressed, bool oldSampler)
{
    CaptureLoad result;
    QByteArray bytes = fileBytes;
    if (compressed) {
        bool tooLarge = false;
        bytes = bz2Uncompress(fileBytes, MaximumBytes, &tooLarge);
        if (tooLarge) {
            result.problem = QStringLiteral("decompressed capture passes %1 bytes").arg(MaximumBytes);
            result.parseError = true;
            result.log << QStringLiteral("Error parsing .REC file.");
            return result;
        }
        // A failed decompression goes on with no bytes and returns at the size test below, which
        // keeps this more precise text.
        if (bytes.isEmpty())
            result.problem = QStringLiteral("not a whole bzip2 stream");
    }
    if (bytes.size() < 4) {
        if (result.problem.isEmpty())
            result.problem = QStringLiteral("shorter than 4 bytes");
        return result;
    }
    // Has to come before the header is parsed: read as a signed number the magic is negative and
    // would pass for a versioned header.
    if (qFromLittleEndian<quint32>(bytes.constData()) == BlockMagic) {
        loadBlockCapture(bytes, result);
        return result;
    }
    // This layout has no header: the whole file is sample words, and up to three bytes at the end
    // are ignored.
    if (oldSampler) {
        result.points = readCapturePoints(bytes, 0, bytes.size() / 4, false);
        result.show = true;
        return result;
    }

    // Header: every count is checked against the bytes that follow it.
    qint64 at = 0;
    auto take = [&](qint32 &value) {
        if (bytes.size() - at < 4)
            return false;
        value = i32At(bytes, at);
        at += 4;
        return true;
    };
    qint32 first = 0, version = 0, sampleCount = 0, transitionCount = 0, firstSequence = 0;
    // The result needs no test, since at least 4 bytes are known to be there.
    take(first);
    // The sign of the first word tells the layouts apart. Negative means a 20-byte header that
    // goes on with version, sample count, transition count and first sequence; otherwise the word
    // is itself the sample count and only the first sequence follows, 8 bytes in all.
    if (first < 0) {
        result.versionedHeader = true;
        if (!take(version) || !take(sampleCount) || !take(transitionCount)) {
            result.problem = QStringLiteral("header cut short");
            result.versionedHeader = false;
            return result;
        }
        result.hasTransitions = transitionCount > 0;
    } else {
        sampleCount = first;
    }
    if (!take(firstSequence)) {
        result.problem = QStringLiteral("header cut short");
        result.versionedHeader = result.hasTransitions = false;
        return result;
    }
    if (sampleCount < 0 || transitionCount < 0) {
        result.problem = QStringLiteral("negative count in the header (samples %1, transitions %2)")
                             .arg(sampleCount)
                             .arg(transitionCount);
        result.versionedHeader = result.hasTransitions = false;
        return result;
    }
    const qint64 wordsLeft = (bytes.size() - at) / 4;
    if (sampleCount > wordsLeft)
        result.problem = QStringLiteral("%1 samples announced, %2 present").arg(sampleCount).arg(wordsLeft);
    // A header that announces 1000 samples with 2000 bytes left gives 500 points and a problem
    // text rather than a refusal.
    const qint64 samples = std::min<qint64>(sampleCount, wordsLeft);
    result.points = readCapturePoints(bytes, at, samples, result.hasTransitions);
    at += samples * 4;
    if (transitionCount > 0) {
        // Transitions take one byte each, so this count is bounded by bytes, not words.
        const qint64 count = std::min<qint64>(transitionCount, bytes.size() - at);
        result.transitions = bytes.mid(at, count);
        at += count;
    }
    // Runs last because it needs the offset after the transitions and the number of points
    // actually loaded, against which events are accepted.
    readEvents(bytes, at, firstSequence, result.points.size(), result);
    result.show = true;
    return result;
}

CaptureFileRead readCaptureFile(const QString &path, CaptureReader &reader)
{
    CaptureFileRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    if (!QFileInfo(path).fileName().contains(QLatin1String(".rec"), Qt::CaseInsensitive)) {
        result.outcome = CaptureFileRead::NoCapture;
        return result;
    }
    const QString stem = path.left(path.indexOf(QLatin1String(".rec"))).section(QLatin1Char('/'), -1);
    // The parse checks the calendar too, so fourteen digits with a month of 13 do not count as an
    // old sampler file.
    const bool oldSampler = QDateTime::fromString(stem, QStringLiteral("yyyyMMddhhmmss")).isValid();
    const bool compressed = path.endsWith(QLatin1String(".bz2"), Qt::CaseInsensitive);
    // A pipe does not say its size: it is read in blocks up to one past the limit.
    QByteArray bytes;
    // A regular file over the limit is not read at all; its size alone makes it TooLarge below.
    if (!file.isSequential() && file.size() <= CaptureReader::MaximumBytes) {
        bytes = file.readAll();
    } else if (file.isSequential()) {
        while (bytes.size() <= CaptureReader::MaximumBytes) {
            const QByteArray block = file.read(64 * 1024);
            // An empty block means the end of the pipe or a read error; either way, what has
            // arrived so far is parsed.
            if (block.isEmpty())
                break;
            bytes += block;
        }
    }
    // This limit is on the bytes as stored; for a compressed capture, load applies the same limit
    // again to the decompressed output.
    if (file.size() > CaptureReader::MaximumBytes || bytes.size() > CaptureReader::MaximumBytes) {
        result.outcome = CaptureFileRead::TooLarge;
        result.size = qMax<qint64>(file.size(), bytes.size());
        return result;
    }
    result.outcome = CaptureFileRead::Loaded;
    result.load = reader.load(bytes, compressed, oldSampler);
    return result;
}
