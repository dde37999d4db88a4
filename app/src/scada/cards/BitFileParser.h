// Reader of FPGA ".bit" files: the four text fields of the header and the bitstream.
//
// Layout (lengths big-endian): 13 fixed bytes 00 09 0F F0 0F F0 0F F0 0F F0 00 00 01;
// then keys 'a' (design name), 'b' (part), 'c' (date), 'd' (time), each one key byte,
// a u16 length and that many bytes (text up to its first 0x00, Latin-1); then key 'e',
// a u32 length N and N bytes of bitstream. Bytes after the bitstream are ignored.
#pragma once

#include <QByteArray>
#include <QString>

class BitFileParser
{
public:
    static constexpr int StartLength = 13;

    // Stores the path and parses the file at once.
    explicit BitFileParser(const QString &path);

    bool isValid() const { return _valid; }
    QString name() const { return _name; }
    QString part() const { return _part; }
    QString date() const { return _date; }
    QString time() const { return _time; }
    int length() const { return int(_contents.size()); }
    const QByteArray &contents() const { return _contents; }

    // The fixed start of every bit file.
    static QByteArray fixedStart();
    // A bit file with the given fields and bitstream (for tools and tests).
    static QByteArray build(const QByteArray &name, const QByteArray &part, const QByteArray &date,
                            const QByteArray &time, const QByteArray &bitstream);

private:
    bool parse();

    QString _path;
    QString _name;
    QString _part;
    QString _date;
    QString _time;
    QByteArray _contents;
    bool _valid = false;
};
