// One accepted desktop socket: its id (the negative request id until scada assigns one),
// and the bytes from scada still waiting for the socket.
#pragma once

#include <QtGlobal>

#include <netinet/in.h>
#include <vector>

class NetworkConnection
{
public:
    static constexpr int WriteRingSize = 0x20000; // holds at most 131,071 bytes

    NetworkConnection(int requestID, int socket, const sockaddr_in &peer, qint64 acceptedTicks);
    ~NetworkConnection();

    int connectionID() const { return m_connectionID; }
    void setConnectionID(int id) { m_connectionID = id; }
    bool isPending() const { return m_connectionID < 0; }
    int handle() const { return m_socket; }
    const sockaddr_in &peer() const { return m_peer; }
    qint64 acceptedTicks() const { return m_acceptedTicks; }

    // Queues a whole chunk; false (nothing queued) when it does not fit.
    bool write(const char *bytes, int count);
    // One write on the socket.
    int writeToTransport(const char *bytes, int count);
    int writeCount() const { return m_used; }
    int freeSpace() const { return WriteRingSize - 1 - m_used; }
    // Copies count bytes from the front without removing them; the number copied.
    int getWriteData(int count, char *buffer) const;
    void dropWriteData(int count);

    bool needsToDrop() const { return m_needsToDrop; }
    void setNeedsToDrop() { m_needsToDrop = true; }
    // Closes the socket (-1 from then on); true when it was open (the caller then reports the close).
    bool closeSocket();
    // The socket was closed elsewhere.
    void forgetSocket() { m_socket = -1; }

private:
    int m_connectionID;
    int m_socket;
    sockaddr_in m_peer;
    qint64 m_acceptedTicks;
    std::vector<char> m_ring;
    int m_head = 0; // first queued byte
    int m_used = 0;
    bool m_needsToDrop = false;
};
