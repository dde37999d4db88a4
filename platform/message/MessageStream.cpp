// MessageStream: desktop-side framing of one unit link.
#include "MessageStream.h"

#include <QtCore/QIODevice>
#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>

#include <algorithm>

namespace
{
// Records kept for reuse; more given back than this are freed.
constexpr size_t MaxFreeMessages = 8;
} // namespace

// Received bytes go through addInputBytes into the frame reader, and drainFrames takes whole
// frames out and emits each as a newMessage record or a streamError text. Records move between
// m_free and m_delivered, so a receiver has to hand one back through addFreeMessage before it can
// be reused. Outgoing messages are copied into m_output, where m_outputHead marks the first byte
// not yet written. Receivers may clear or delete the stream from inside a signal, so the input
// loops check for both after emitting.
MessageStream::MessageStream(QObject *parent) : QObject(parent), m_reader(MessageFrameReader::DefaultCapacity)
{
}

// Records not given back are freed here too, since m_delivered owns them; a receiver must not use
// one after the stream is gone.
MessageStream::~MessageStream() = default;

Message *MessageStream::takeFreeMessage()
{
    std::unique_ptr<Message> message;
    if (!m_free.empty()) {
        message = std::move(m_free.back());
        m_free.pop_back();
    } else {
        message = std::make_unique<Message>();
    }
    m_delivered.push_back(std::move(message));
    return m_delivered.back().get();
}

void MessageStream::addFreeMessage(Message *message)
{
    auto it = std::find_if(m_delivered.begin(), m_delivered.end(),
                           [message](const std::unique_ptr<Message> &m) { return m.get() == message; });
    if (it == m_delivered.end())
        return;
    std::unique_ptr<Message> owned = std::move(*it);
    m_delivered.erase(it);
    if (m_free.size() < MaxFreeMessages) {
        owned->clear();
        m_free.push_back(std::move(owned));
    }
}

void MessageStream::addInputBytes(const char *bytes, int length)
{
    if (!bytes || length <= 0)
        return;
    QPointer<MessageStream> alive(this);
    const quint64 clearCount = m_clearCount;
    // Feed no more than fits, then cut what is whole: no input byte is ever overwritten,
    // and the buffer never holds more than its capacity.
    while (length > 0) {
        // After a drain less than one frame is left, and the capacity holds a largest one, so room
        // stays above zero and the loop advances.
        const int room = m_reader.freeSpace();
        const int part = qMin(length, room);
        m_reader.append(bytes, part);
        bytes += part;
        length -= part;
        drainFrames();
        if (!alive || m_clearCount != clearCount)
            return; // a receiver closed or cleared the stream
    }
}

void MessageStream::drainFrames()
{
    QPointer<MessageStream> alive(this);
    const quint64 clearCount = m_clearCount;
    static const QMetaMethod newMessageSignal = QMetaMethod::fromSignal(&MessageStream::newMessage);
    Message scratch;
    for (;;) {
        // Asked again for every frame, since a receiver may connect or disconnect meanwhile. With
        // nobody connected, frames are still removed through scratch, so input does not pile up.
        const bool wanted = isSignalConnected(newMessageSignal);
        Message *message = wanted ? takeFreeMessage() : &scratch;
        const MessageFrameReader::Result r = m_reader.next(*message);
        if (r.status == MessageFrameReader::NeedMore) {
            if (wanted)
                addFreeMessage(message);
            return;
        }
        if (r.status == MessageFrameReader::Frame) {
            if (wanted)
                emit newMessage(message);
        } else {
            if (wanted)
                addFreeMessage(message);
            QString text;
            switch (r.status) {
            case MessageFrameReader::BadLength:
                text = QStringLiteral("bad frame length %1, byte dropped").arg(r.declaredLength);
                break;
            case MessageFrameReader::BadChecksum:
                // Each pair is printed as hex run together, so received bytes 0x12 and 0x34 read
                // 0x1234.
                text = QStringLiteral("bad checksum 0x%1%2 != 0x%3%4, %5 bytes dropped")
                           .arg(r.expectedCheck, 2, 16, QLatin1Char('0'))
                           .arg(r.expectedComplement, 2, 16, QLatin1Char('0'))
                           .arg(r.receivedCheck, 2, 16, QLatin1Char('0'))
                           .arg(r.receivedComplement, 2, 16, QLatin1Char('0'))
                           .arg(r.dropped);
                break;
            default:
                text = QStringLiteral("unreadable message (%1), %2 bytes dropped")
                           .arg(QLatin1String(r.reason))
                           .arg(r.dropped);
                break;
            }
            emit streamError(text);
        }
        // The order matters: once the stream is deleted, m_clearCount can no longer be read.
        if (!alive || m_clearCount != clearCount)
            return;
    }
}

bool MessageStream::sendMessage(const Message *message)
{
    if (!message || !message->isValid())
        return false;
    if (m_outputHead > 0 && m_outputHead == m_output.size()) {
        m_output.clear();
        m_outputHead = 0;
    }
    m_output.append(message->buffer(), message->length());
    emit outputDataAdded();
    return true;
}

bool MessageStream::sendMessage(int command)
{
    Message message;
    if (!message.construct(command, ""))
        return false;
    return sendMessage(&message);
}

qint64 MessageStream::writeOutputData(QIODevice *device)
{
    if (!device)
        return -1;
    qint64 total = 0;
    while (m_outputHead < m_output.size()) {
        const qint64 written =
            device->write(m_output.constData() + m_outputHead, m_output.size() - m_outputHead);
        // The head already counts what earlier passes wrote, so a later call resumes behind those
        // bytes.
        if (written < 0)
            return -1;
        if (written == 0)
            break;
        m_outputHead += written;
        total += written;
    }
    if (m_outputHead == m_output.size()) {
        m_output.clear();
        m_outputHead = 0;
    } else if (m_outputHead > m_output.size() / 2) {
        // The written part is cut off only when it exceeds half the buffer, which keeps moving the
        // rest rare: of 18 bytes, 12 written moves the other 6, while 9 written moves nothing.
        m_output.remove(0, m_outputHead);
        m_outputHead = 0;
    }
    return total;
}

QByteArray MessageStream::takeOutputData()
{
    QByteArray out = m_output.mid(m_outputHead);
    m_output.clear();
    m_outputHead = 0;
    return out;
}

void MessageStream::clear()
{
    m_reader.clear();
    m_output.clear();
    m_outputHead = 0;
    // Input loops in progress see the changed count and stop, which drops the rest of their chunk.
    ++m_clearCount;
}
