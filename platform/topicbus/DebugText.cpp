// Debug texts and messages published through the process's PubSubInterface.
#include "DebugText.h"

#include "Message.h"
#include "PubSubInterface.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace
{

// Turns printf-style calls into one bus record per line, optionally echoing the line inside the
// process first. The variadic send() overloads pack their arguments into a va_list; those taking a
// label format and publish directly, while those taking a target go through
// DebugTextTarget::sendv(), which supplies the target's stored token and echo flag. Texts meet in
// DebugText::publish(), whereas DebugMessageTarget passes raw bytes to
// PubSubInterface::sendToken() and returns its result. The echo settings are process-wide atomics.
std::atomic<bool> g_localEcho{false};
std::atomic<DebugText::EchoFunction> g_echoFunction{nullptr};
std::mutex g_echoMutex;

QByteArray textToken(const QString &label)
{
    return "DTT_" + label.toLatin1();
}

QByteArray messageToken(const QString &label)
{
    return "DMT_" + label.toLatin1();
}

void echoToStandardOutput(const QString &label, const QByteArray &text)
{
    QByteArray line = label.toLatin1() + ": " + text;
    if (!line.endsWith('\n'))
        line += '\n';
    // Echoes may come from several threads; the lock keeps one line's write and flush together.
    std::lock_guard<std::mutex> lock(g_echoMutex);
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fflush(stdout);
}

} // namespace

// ---- DebugText ----------------------------------------------------------------------

QByteArray DebugText::format(const char *format, va_list values)
{
    if (!format)
        return QByteArray();
    char buffer[maxTextLength + 1];
    // vsnprintf returns the length the full text would have had, not what it stored. For a
    // 5000-byte text it stores 4095 bytes and a zero but returns 5000, so the copy below takes
    // qMin(5000, 4095) bytes.
    int written = vsnprintf(buffer, sizeof(buffer), format, values);
    if (written < 0)
        return QByteArray();
    return QByteArray(buffer, qMin(written, maxTextLength));
}

void DebugText::publish(const QByteArray &token, const QString &label, const QByteArray &text, bool echo)
{
    // The echo comes before the bus check, so lines still appear locally while there is no
    // initialised bus. It gets the uncut text; only the record is limited.
    if (echo) {
        EchoFunction function = g_echoFunction.load();
        (function ? function : echoToStandardOutput)(label, text);
    }
    PubSubInterface *bus = PubSubInterface::instance();
    if (!bus || !bus->isInitialized())
        return;
    // The text and its terminator in one record (a deep copy: the caller's bytes may
    // end without one).
    QByteArray payload(text.constData(), qMin(int(text.size()), maxTextLength));
    // At most 4095 text bytes plus the zero, so the payload never exceeds 4096 bytes. The result
    // of the send is ignored: callers are not told about a line that failed.
    payload.append('\0');
    bus->sendToken(token.constData(), payload.constData(), int(payload.size()));
}

void DebugText::send(const char *label, const char *format, ...)
{
    va_list values;
    va_start(values, format);
    // The qualified name is needed because the parameter format hides the method of that name.
    QByteArray text = DebugText::format(format, values);
    va_end(values);
    QString name = QString::fromLatin1(label ? label : "");
    publish(textToken(name), name, text, g_localEcho);
}

void DebugText::send(const QString &label, const char *format, ...)
{
    va_list values;
    va_start(values, format);
    QByteArray text = DebugText::format(format, values);
    va_end(values);
    publish(textToken(label), label, text, g_localEcho);
}

void DebugText::send(DebugTextTarget *target, const char *format, ...)
{
    if (!target)
        return;
    va_list values;
    va_start(values, format);
    target->sendv(format, values);
    va_end(values);
}

void DebugText::send(DebugTextTarget &target, const char *format, ...)
{
    va_list values;
    va_start(values, format);
    target.sendv(format, values);
    va_end(values);
}

void DebugText::setLocalEcho(bool echo)
{
    g_localEcho = echo;
}

bool DebugText::localEcho()
{
    return g_localEcho;
}

void DebugText::setEchoFunction(EchoFunction function)
{
    g_echoFunction = function;
}

// ---- DebugTextTarget ----------------------------------------------------------------

DebugTextTarget::DebugTextTarget(const QString &label)
    : m_label(label), m_token(textToken(label)), m_localEcho(DebugText::localEcho())
{
}

void DebugTextTarget::send(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    sendv(format, values);
    va_end(values);
}

void DebugTextTarget::sendv(const char *format, va_list values)
{
    DebugText::publish(m_token, m_label, DebugText::format(format, values), m_localEcho);
}

void DebugTextTarget::sendText(const QByteArray &text)
{
    DebugText::publish(m_token, m_label, text, m_localEcho);
}

// ---- DebugMessageTarget -------------------------------------------------------------

DebugMessageTarget::DebugMessageTarget(const QString &label) : m_label(label), m_token(messageToken(label)) {}

int DebugMessageTarget::send(const void *bytes, int length)
{
    PubSubInterface *bus = PubSubInterface::instance();
    // Unlike a text line, a message without an initialised bus is reported to the caller.
    if (!bus || !bus->isInitialized())
        return -ENOTCONN;
    return bus->sendToken(m_token.constData(), bytes, length);
}

int DebugMessageTarget::send(const Message &message)
{
    return send(message.buffer(), message.length());
}
