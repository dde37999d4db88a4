/*
 * Keeps one socket and a byte ring in front of it: write queues at the tail, getWriteData copies
 * from the head without removing, and dropWriteData then removes as many bytes as the socket
 * really took. The object owns the socket until closeSocket or forgetSocket, and the destructor
 * closes one it still holds.
 */
#include "NetworkConnection.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

NetworkConnection::NetworkConnection(int requestID, int socket, const sockaddr_in &peer, qint64 acceptedTicks)
    : m_connectionID(requestID), m_socket(socket), m_peer(peer), m_acceptedTicks(acceptedTicks),
      m_ring(size_t(WriteRingSize))
{
}

NetworkConnection::~NetworkConnection()
{
    closeSocket();
}

bool NetworkConnection::write(const char *bytes, int count)
{
    if (count < 0 || count > freeSpace())
        return false;
    int tail = (m_head + m_used) % WriteRingSize;
    int left = count;
    // A chunk that crosses the ring's end takes two runs: with the tail at 131,000, 200 bytes are
    // copied as 72 up to 131,072 and then 128 from index 0.
    while (left > 0) {
        const int run = qMin(left, WriteRingSize - tail);
        std::memcpy(m_ring.data() + tail, bytes + (count - left), size_t(run));
        left -= run;
        tail = (tail + run) % WriteRingSize;
    }
    m_used += count;
    return true;
}

int NetworkConnection::writeToTransport(const char *bytes, int count)
{
    if (m_socket < 0)
        return -1;
    ssize_t written;
    do {
        // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE that would
        // end the process.
        written = ::send(m_socket, bytes, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    return int(written);
}

int NetworkConnection::getWriteData(int count, char *buffer) const
{
    count = qMin(count, m_used);
    int at = m_head;
    int done = 0;
    while (done < count) {
        const int run = qMin(count - done, WriteRingSize - at);
        std::memcpy(buffer + done, m_ring.data() + at, size_t(run));
        done += run;
        at = (at + run) % WriteRingSize;
    }
    return count;
}

void NetworkConnection::dropWriteData(int count)
{
    count = qMin(count, m_used);
    m_head = (m_head + count) % WriteRingSize;
    m_used -= count;
}

bool NetworkConnection::closeSocket()
{
    if (m_socket < 0)
        return false;
    ::close(m_socket);
    m_socket = -1;
    return true;
}
