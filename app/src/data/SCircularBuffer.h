// A fixed-size byte ring between a byte source and its parser (connection input, shell
// output, card sample streams). One thread per instance; no locking.
#pragma once

#include <QtGlobal>

class LogSink;

class SCircularBuffer
{
public:
    // A ring of size bytes storage, holding at most size - 1. With overwriteOkay an add that
    // does not fit drops the oldest bytes and still succeeds; reading then resumes
    // `alignment` bytes after the write position (1 to size - 1; other values are clamped).
    SCircularBuffer(int size, bool overwriteOkay, int alignment, LogSink &log);
    ~SCircularBuffer();

    SCircularBuffer(const SCircularBuffer &) = delete;
    SCircularBuffer &operator=(const SCircularBuffer &) = delete;

    void clear();

    // Appends length bytes. When they do not fit and overwriting is not allowed the ring is
    // left untouched and the result is false; with overwriting they replace the oldest
    // bytes and the result is true.
    bool add(const void *data, int length);

    // Takes length bytes off the front into data (null: drop them). False, with nothing
    // taken, when fewer are held.
    bool remove(void *data, int length);

    // Copies length bytes starting relativePosition bytes after the oldest held byte,
    // without taking them. False when fewer than length bytes are held. The position is not
    // checked against what is held: a negative one reads bytes already removed.
    bool peek(void *data, int length, int relativePosition) const;
    bool peekByte(char &data, int relativePosition) const;
    bool peekByte(unsigned char &data, int relativePosition) const;

    int size() const { return _size; }
    int dataAvailable() const { return _dataAvailable; }
    int spaceAvailable() const { return _spaceAvailable; }
    int nextIn() const { return _nextIn; }
    int nextOut() const { return _nextOut; }

private:
    int wrap(qint64 index) const;
    void copyIn(const char *data, int length);
    void copyOut(char *data, int from, int length) const;

    int _size;
    char *_buffer; // _size + 1 bytes; the last one stays 0
    int _nextIn;
    int _nextOut;
    int _dataAvailable;
    int _spaceAvailable;
    bool _overwriteOkay;
    int _alignment;
    LogSink &_log;
};
