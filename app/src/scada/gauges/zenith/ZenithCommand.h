// The request to a Zenith gauge and its encoding as line samples: an asynchronous serial
// byte stream drawn by pulling the line from 0 V (1) down to -6.2 V (0), timed for
// 26,000 samples per second.
#pragma once

#include "gauges/GaugeCommand.h"

class ZenithCommand : public GaugeCommand
{
public:
    enum Parity { NoParity = 0, ZeroParityBit = 1 };

    static constexpr double SamplesPerSecond = 26000.0;
    static constexpr int LowestBaud = 300;
    static constexpr int HighestBaud = 2400;
    static constexpr float OneLevel = 0.0f;
    static constexpr float ZeroLevel = -6.2f;
    // The buffer callers hand to buildCommand (the standard request at 300 baud takes
    // 27,756 bytes).
    static constexpr int BufferBytes = 0x10000;
    static constexpr int RequestBytes = 8;

    ZenithCommand(Gauge *gauge, int baud, Parity parity, int spare, int function, int firstWord,
                  int secondWord);

    QString type() const override { return QStringLiteral("zenith"); }

    // The request for the target gauge (address, function, two big-endian words, CRC low
    // byte first), encoded into out; the bytes written (4 per sample word).
    int buildCommand(char *out, int capacity = BufferBytes);
    // length bytes of data encoded at baud (clamped to 300..2400) into out; the bytes
    // written, or 0 when the block would not fit into capacity.
    int buildCommand(char *out, int baud, const unsigned char *data, int length, int capacity = BufferBytes);
    // count sample words of one level (volts) at out; returns count.
    static int addBit(char *out, int count, float level);
    // The eight request bytes for an address.
    void requestBytes(int address, unsigned char bytes[RequestBytes]) const;
    // Sample words of a block of length bytes at a baud rate (after clamping).
    int samplesFor(int baud, int length) const;
    // Volts to the output level counts of a sample word.
    static qint16 levelCounts(float volts);

    int baud() const { return m_baud; }
    Parity parity() const { return m_parity; }
    int function() const { return m_function; }
    int firstWord() const { return m_firstWord; }
    int secondWord() const { return m_secondWord; }

private:
    void logSamples(int samples) const;

    int m_baud;
    Parity m_parity;
    int m_spare;
    int m_function;
    int m_firstWord;
    int m_secondWord;
};
