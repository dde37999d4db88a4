// Lines of the serial traffic log window: each entry's bytes as hexadecimal or escaped text,
// and the MODBUS TCP frames that the entries of one direction carry, decoded. Keeps the bytes
// of a frame that arrives in pieces until it is whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class SerialLogDecoder
{
public:
    // The longest MODBUS TCP frame: the header's length counts at most the unit id and a
    // 253-byte PDU.
    static constexpr int MaxFrameLength = 254;

    // The whole line of one entry (time in seconds since 1970, shown in local time). READ and
    // WRITE entries go through the decoder of their direction.
    QString entryLine(quint32 time, quint8 type, quint8 protocol, const QByteArray &bytes);

    // The entry's bytes: escaped text for the text protocols, hexadecimal for the others, with
    // the MODBUS TCP server's header fields set apart.
    static QString dump(quint8 protocol, const QByteArray &bytes);

    // Adds an entry's bytes to its direction and decodes what is there; empty while a frame
    // is incomplete or when the bytes are no MODBUS TCP frame.
    QString decode(quint8 type, quint8 protocol, const QByteArray &bytes);

    // One whole frame as text: a request (a master's bytes) or an answer.
    static QString frameText(bool request, const QByteArray &frame);

    // Whether an entry holds a master's bytes. The protocol names the side that sent them:
    // the TCP server logs the requests it reads as MB_TCP_M and its answers as MB_TCP_S.
    static bool isRequest(quint8 protocol);

private:
    struct Direction {
        QByteArray bytes;
        quint8 protocol = 0;
    };
    Direction m_received;
    Direction m_sent;
};
