// MessageStream: turns the bytes of one desktop link into Messages and Messages into bytes.
#pragma once

#include "Message.h"
#include "MessageFrameReader.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <vector>

class QIODevice;

class MessageStream : public QObject
{
    Q_OBJECT
public:
    explicit MessageStream(QObject *parent = nullptr);
    ~MessageStream() override;

    // Accepts received bytes in any slicing. Emits newMessage for every whole frame, in
    // order, and streamError for every damaged one (which is dropped). However large the
    // chunk, at most one frame's worth of input stays buffered.
    void addInputBytes(const char *bytes, int length);
    void addInputBytes(const QByteArray &bytes) { addInputBytes(bytes.constData(), int(bytes.size())); }
    // Gives a record delivered by newMessage back to the stream once it has been handled.
    // Pointers the stream did not deliver are ignored.
    void addFreeMessage(Message *message);

    // Frames the message at once (the caller keeps it) and emits outputDataAdded();
    // false, and nothing queued, for an empty message.
    bool sendMessage(const Message *message);
    bool sendMessage(const Message &message) { return sendMessage(&message); }
    // Sends the empty message with this command number (format "").
    bool sendMessage(int command);

    // Writes every framed byte not yet written; what the device does not take stays queued.
    // Returns the bytes written, or -1 when the device reports an error.
    qint64 writeOutputData(QIODevice *device);
    // Hands over every framed byte not yet written, for callers that carry bytes themselves.
    QByteArray takeOutputData();
    int pendingOutputBytes() const { return int(m_output.size() - m_outputHead); }
    int bufferedInputBytes() const { return m_reader.bufferedBytes(); }

    // Drops partial input and unwritten output.
    void clear();

signals:
    void newMessage(Message *message);
    void outputDataAdded();
    void streamError(const QString &text);

private:
    Message *takeFreeMessage();
    void drainFrames();

    MessageFrameReader m_reader;
    QByteArray m_output;
    qsizetype m_outputHead = 0;
    std::vector<std::unique_ptr<Message>> m_free;      // records ready for reuse
    std::vector<std::unique_ptr<Message>> m_delivered; // records handed out, not yet given back
    quint64 m_clearCount = 0; // lets addInputBytes notice a clear() made by a receiver
};
