// Reading FPGA ".bit" files.
#include "BitFileParser.h"

#include "DebugText.h"

#include <QFile>

namespace
{

// Created on first use and shared by all parsers, since parse() already runs inside the
// constructor.
DebugTextTarget &debugTarget()
{
    static DebugTextTarget target(QStringLiteral("BitFileParser"));
    return target;
}

// One keyed text field: key byte, u16 big-endian length, bytes.
bool readField(QFile &file, char key, QString *text)
{
    // The key and the length are read together, so a file that ends within them fails in the same
    // way as a wrong key.
    char header[3];
    if (file.read(header, 3) != 3 || header[0] != key)
        return false;
    // The casts keep bytes from 0x80 upwards from being extended as negative numbers. The bytes
    // 0x01 0x90 give 400.
    const int length = (quint8(header[1]) << 8) | quint8(header[2]);
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        return false;
    // The stored length includes the closing zero that appendField() adds, so the text is cut at
    // the first zero byte. A field without one is taken whole.
    const int end = bytes.indexOf('\0');
    *text = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
    return true;
}

// The counterpart of readField(). "abc" under key a is written as the key, the length 4, the three
// letters and a zero. The text with its zero must fit the 16-bit length, so it may have at most
// 65534 bytes.
void appendField(QByteArray &out, char key, const QByteArray &text)
{
    QByteArray value = text;
    value.append('\0');
    out.append(key);
    out.append(char(value.size() >> 8));
    out.append(char(value.size() & 0xFF));
    out.append(value);
}

} // namespace

// The whole file is parsed during construction. After a failure the contents are empty, but text
// fields read before the failing step keep their values.
BitFileParser::BitFileParser(const QString &path) : _path(path)
{
    _valid = parse();
    if (!_valid)
        _contents.clear();
}

QByteArray BitFileParser::fixedStart()
{
    static const char start[StartLength] = {0x00,       0x09, 0x0F,       char(0xF0), 0x0F, char(0xF0), 0x0F,
                                            char(0xF0), 0x0F, char(0xF0), 0x00,       0x00, 0x01};
    // The length is given explicitly because the data begins with a zero byte; taken as a C string
    // it would be empty.
    return QByteArray(start, StartLength);
}

// Writes what parse() reads, in the same order. The e key differs from the four text fields: it is
// followed by a 32-bit length and the raw bitstream, with no closing zero.
QByteArray BitFileParser::build(const QByteArray &name, const QByteArray &part, const QByteArray &date,
                                const QByteArray &time, const QByteArray &bitstream)
{
    QByteArray out = fixedStart();
    appendField(out, 'a', name);
    appendField(out, 'b', part);
    appendField(out, 'c', date);
    appendField(out, 'd', time);
    out.append('e');
    const quint32 length = quint32(bitstream.size());
    // The highest byte goes first: 70000 is written as 00 01 11 70 in hexadecimal.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xFF));
    out.append(bitstream);
    return out;
}

// Each step reads on from where the last one left the file, so the steps cannot be reordered or
// skipped. The first one that fails ends the parse, and the constructor then clears the contents.
bool BitFileParser::parse()
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) {
        debugTarget().send("Failed to open bit file \"%s\"!", _path.toLatin1().constData());
        return false;
    }
    const QByteArray start = file.read(StartLength);
    if (start.size() < StartLength) {
        debugTarget().send("Failed to read expected start");
        return false;
    }
    if (start != fixedStart()) {
        debugTarget().send("Expected start mismatch");
        return false;
    }
    if (!readField(file, 'a', &_name)) {
        debugTarget().send("Failed to read name");
        return false;
    }
    if (!readField(file, 'b', &_part)) {
        debugTarget().send("Failed to read part");
        return false;
    }
    if (!readField(file, 'c', &_date)) {
        debugTarget().send("Failed to read date");
        return false;
    }
    if (!readField(file, 'd', &_time)) {
        debugTarget().send("Failed to read time");
        return false;
    }
    char key = 0;
    if (file.read(&key, 1) != 1) {
        debugTarget().send("Failed to read unused e key");
        return false;
    }
    if (key != 'e') {
        debugTarget().send("Did not get the e key!");
        return false;
    }
    const QByteArray lengthBytes = file.read(4);
    if (lengthBytes.size() < 4) {
        debugTarget().send("Failed to read");
        return false;
    }
    debugTarget().send("BitFileParser: header length: %lld bytes", static_cast<long long>(file.pos()));
    // Each byte is widened to quint32 before the shift, as a top byte of 0x80 or more would not
    // fit a signed int when shifted by 24.
    const quint32 length = (quint32(quint8(lengthBytes[0])) << 24) | (quint32(quint8(lengthBytes[1])) << 16) |
                           (quint32(quint8(lengthBytes[2])) << 8) | quint32(quint8(lengthBytes[3]));
    // A length beyond the file cannot be satisfied; do not reserve memory for it.
    if (qint64(length) > file.size() - file.pos())
        return false;
    _contents = file.read(qint64(length));
    // A read error or a short read leaves fewer bytes than announced and fails the parse. Bytes
    // after the announced length are not read and do no harm to the result.
    return quint32(_contents.size()) == length;
}
