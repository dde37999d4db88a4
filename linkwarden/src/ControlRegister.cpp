/*
 * Reads and writes a board device's 32-bit control word by one of two routes. attach() picks the
 * route once by looking for a simulator socket beside the device node; read() and write() then use
 * either ioctl on the borrowed descriptor or a text exchange over a fresh connection. Both need an
 * attached descriptor of 0 or more, even on the simulator route.
 */
#include "ControlRegister.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

void ControlRegister::attach(int fd, const QString &machineNodePath)
{
    // The descriptor is borrowed and never closed here. Clearing the path first keeps an earlier
    // simulator from staying selected after a second attach.
    m_fd = fd;
    m_socketPath.clear();
    const QString socketPath = socketPathFor(machineNodePath);
    struct stat info;
    if (::stat(QFile::encodeName(socketPath).constData(), &info) == 0 && S_ISSOCK(info.st_mode))
        m_socketPath = socketPath;
}

// Stores into value only on success, so after false the caller's variable still holds its old
// content.
bool ControlRegister::read(quint32 *value) const
{
    if (m_fd < 0)
        return false;
    if (!simulated()) {
        int word = 0;
        if (::ioctl(m_fd, m_readRequest, &word) < 0)
            return false;
        *value = quint32(word);
        return true;
    }
    QByteArray reply;
    if (!exchange("get\n", &reply))
        return false;
    bool ok = false;
    // Base 0 lets the 0x prefix choose hexadecimal: "0x20000000" gives 536870912. Base 10 would
    // reject it.
    const quint32 word = reply.trimmed().toUInt(&ok, 0);
    if (!ok)
        return false;
    *value = word;
    return true;
}

bool ControlRegister::write(quint32 value) const
{
    if (m_fd < 0)
        return false;
    if (!simulated()) {
        int word = int(value);
        return ::ioctl(m_fd, m_writeRequest, &word) >= 0;
    }
    QByteArray reply;
    char line[32];
    snprintf(line, sizeof line, "set 0x%08x\n", value);
    return exchange(line, &reply) && reply.trimmed() == "ok";
}

bool ControlRegister::exchange(const QByteArray &request, QByteArray *reply) const
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, which leaves room for the terminating zero that the cleared
    // structure supplies.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              ::write(s, request.constData(), size_t(request.size())) == request.size();
    reply->clear();
    // The simulator answers at once; a register that does not answer in 5 s counts as failed.
    while (ok && !reply->endsWith('\n') && reply->size() < 64) {
        // The 5 s limit applies to each wait, so a reply that arrives in pieces may take longer in
        // total.
        pollfd pfd{s, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) {
            ok = false;
            break;
        }
        char buffer[64];
        const ssize_t n = ::read(s, buffer, sizeof buffer);
        if (n <= 0) {
            ok = false;
            break;
        }
        reply->append(buffer, int(n));
    }
    ::close(s);
    // The loop can also stop at the size limit, so the line end is checked again.
    return ok && reply->endsWith('\n');
}
