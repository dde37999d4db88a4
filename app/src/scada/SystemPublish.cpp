// What System publishes: mnemonic changes as raw records, tokens and messages, and the
// connection-tagged messages that forked children send to a desktop connection.
#include "System.h"

#include "Message.h"
#include "PubSubInterface.h"

#include <QtEndian>

#include <cstring>

namespace
{

// Longest mnemonic name that is published.
constexpr int MaxPublishedNameLength = 64;
// Widths of a text mnemonic that are published.
constexpr int MinTextWidth = 1;
constexpr int MaxTextWidth = 256;
// Stack room for a connection-tagged message; larger ones go to the heap.
constexpr int TaggedBufferSize = 768;

} // namespace

// The name in Latin-1 without terminator, then the value's four bytes; empty when the
// name is too long to publish.
template <typename Value> static QByteArray nameThenValue(const QString &mnemonic, Value value)
{
    static_assert(sizeof(Value) == 4, "mnemonic values are 32-bit");
    if (mnemonic.size() > MaxPublishedNameLength)
        return QByteArray();
    QByteArray record = mnemonic.toLatin1();
    char bytes[4];
    qToLittleEndian<Value>(value, bytes);
    record.append(bytes, 4);
    return record;
}

QByteArray System::mnemonicFloatRecord(const QString &mnemonic, float value)
{
    return nameThenValue<float>(mnemonic, value);
}

QByteArray System::mnemonicIntRecord(const QString &mnemonic, int value)
{
    return nameThenValue<qint32>(mnemonic, value);
}

QByteArray System::mnemonicTextRecord(const QString &mnemonic, const QString &value, int width)
{
    if (mnemonic.size() > MaxPublishedNameLength || width < MinTextWidth || width > MaxTextWidth)
        return QByteArray();
    QByteArray record = mnemonic.toLatin1();
    record.append('\0');
    char bytes[4];
    qToLittleEndian<qint32>(width, bytes);
    record.append(bytes, 4);
    const int count = qMin(width, int(value.size()) + 1);
    QByteArray text = value.toLatin1().left(count);
    text.resize(count);
    text[count - 1] = '\0'; // cut to width - 1 bytes, always ending in NUL
    record.append(text);
    return record;
}

void System::mnemonicChanged(const QString &mnemonic, float value)
{
    const QByteArray record = mnemonicFloatRecord(mnemonic, value);
    if (!record.isEmpty())
        sendToken(QStringLiteral("MnemonicChanged.float"), record.constData(), int(record.size()));
}

void System::mnemonicChanged(const QString &mnemonic, int value)
{
    const QByteArray record = mnemonicIntRecord(mnemonic, value);
    if (!record.isEmpty())
        sendToken(QStringLiteral("MnemonicChanged.int"), record.constData(), int(record.size()));
}

void System::mnemonicChanged(const QString &mnemonic, const QString &value, int width)
{
    const QByteArray record = mnemonicTextRecord(mnemonic, value, width);
    if (!record.isEmpty())
        sendToken(QStringLiteral("MnemonicChanged.Text"), record.constData(), int(record.size()));
}

int System::sendToken(const QString &token, const void *bytes, int length)
{
    if (m_environment.publish)
        return m_environment.publish(token, QByteArray(static_cast<const char *>(bytes), length));
    return m_pubSubInterface.sendToken(token, bytes, length);
}

int System::sendTokenMessage(const QString &token, const Message &message)
{
    return sendToken(token, message.buffer(), message.length());
}

int sendMessageToConnection(int connectionID, const Message &message)
{
    PubSubInterface *bus = PubSubInterface::instance();
    if (!bus || !message.isValid())
        return -1;
    const int length = 4 + message.length();
    char stackBuffer[TaggedBufferSize];
    QByteArray heapBuffer;
    char *buffer = stackBuffer;
    if (length > TaggedBufferSize) {
        heapBuffer.resize(length);
        buffer = heapBuffer.data();
    }
    qToLittleEndian<qint32>(connectionID, buffer);
    std::memcpy(buffer + 4, message.buffer(), size_t(message.length()));
    return bus->sendToken("ConnectionManager.clientMessage", buffer, length);
}

int getNextRemoteID()
{
    return g_pSystem ? g_pSystem->getNextRemoteID() : -1;
}
