// Claimed ports: a lock on the port's file, held while this process lives, keeps every other
// claimant away; choosing outside the ephemeral range keeps unrelated sockets away.
#include "PortClaim.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PortClaim
{

namespace
{

constexpr int LowestCandidate = 20000;
constexpr int Attempts = 200;

bool bindsNow(int type, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The kernel's ephemeral range; the usual Linux default when it cannot be read.
void ephemeralRange(int *low, int *high)
{
    *low = 32768;
    *high = 60999;
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    bool lowOk = false, highOk = false;
    const int readLow = words.value(0).toInt(&lowOk);
    const int readHigh = words.size() == 2 ? words[1].toInt(&highOk) : 0;
    if (lowOk && highOk && readLow <= readHigh) {
        *low = readLow;
        *high = readHigh;
    }
}

} // namespace

QString claimFolder()
{
    return QDir::tempPath() + QStringLiteral("/scada-port-claims");
}

QList<Range> candidateRanges()
{
    int low = 0, high = 0;
    ephemeralRange(&low, &high);
    QList<Range> ranges;
    if (low - 1 >= LowestCandidate)
        ranges.append({LowestCandidate, low - 1});
    if (high + 1 <= 65535)
        ranges.append({qMax(high + 1, LowestCandidate), 65535});
    if (ranges.isEmpty())
        ranges.append({LowestCandidate, 65535});
    return ranges;
}

int claim(const QList<Range> &ranges, bool withUdp, const QString &folder)
{
    int count = 0;
    for (const Range &range : ranges)
        count += qMax(0, range.last - range.first + 1);
    if (count == 0 || !QDir().mkpath(folder))
        return 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        int pick = int(QRandomGenerator::global()->bounded(count));
        int port = 0;
        for (const Range &range : ranges) {
            const int size = qMax(0, range.last - range.first + 1);
            if (pick < size) {
                port = range.first + pick;
                break;
            }
            pick -= size;
        }
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QString::number(port));
        const int lock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0)
            continue;
        // Claimed first, then checked: two claimants never both pass.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && bindsNow(SOCK_STREAM, port) &&
            (!withUdp || bindsNow(SOCK_DGRAM, port)))
            return port; // the descriptor stays open: the claim lasts as long as this process
        ::close(lock);
    }
    return 0;
}

} // namespace PortClaim
