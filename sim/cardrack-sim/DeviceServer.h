// Serves the rack's card devices as SOCK_SEQPACKET sockets and the simulator's control
// socket; one poll loop, one client structure per open with its own bounded queue.
#pragma once

#include "Rack.h"

#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

enum class DeviceKind { Control, Io, Transition, Debug, SimulatorControl };

// Short name of a device kind for log lines and the control socket.
const char *kindName(DeviceKind kind);

// One open of a device node.
struct Opener {
    int fd = -1;
    DeviceKind kind = DeviceKind::Control;
    int slot = 0;
    // Records not yet taken by the kernel socket buffer; bounded, oldest dropped first.
    std::deque<std::vector<uint8_t>> queue;
    size_t queuedBytes = 0;
    uint64_t sentRecords = 0;
    uint64_t droppedRecords = 0;
    uint64_t droppedBytes = 0;
    bool closing = false;
};

struct Listener {
    int fd = -1;
    DeviceKind kind = DeviceKind::Control;
    int slot = 0;
    std::string path;
};

class DeviceServer
{
public:
    DeviceServer(Rack &rack, size_t queueLimitBytes);
    ~DeviceServer();

    // Creates every device socket under devFolder and the control socket. False with
    // error set when one cannot be created (e.g. another simulator serves the folder).
    bool start(const std::string &devFolder, const std::string &controlPath, std::string &error);
    // Serves until quit becomes non-zero.
    void run(volatile sig_atomic_t &quit);
    // Closes every socket and removes the socket files.
    void stop();

    // Puts words into a slot's I/O (or transition-mode) stream, for every opener.
    void pushStream(int slot, DeviceKind kind, const uint32_t *words, size_t count);

    // One control command line; the reply starts with "ok" or "error: ".
    std::string handleCommand(const std::string &line);

    bool verbose = true;

private:
    bool listenOn(const std::string &path, DeviceKind kind, int slot, std::string &error);
    void acceptOn(const Listener &listener);
    void serviceOpener(Opener &opener);
    bool receiveOne(Opener &opener);
    void handleRecord(Opener &opener, const uint8_t *data, size_t length);
    void handleControlRecord(Opener &opener, const uint8_t *data, size_t length);
    void enqueue(Opener &opener, std::vector<uint8_t> record);
    void flush(Opener &opener);
    void drainIo(int slot);
    // Closes every opener of a slot's devices, as a driver reset would.
    void hangUp(int slot);
    void generateKeyWords();
    void generateStreams(double seconds);
    // Whether a reader of the slot's I/O device has read all it was sent (true without
    // openers). One is enough: scada keeps every slot's device open without reading it.
    bool ioReaderHasTakenAll(int slot) const;
    void say(const std::string &line) const;
    std::string slotStatus(int slot) const;
    std::string cardDetails(int slot);

    Rack &rack_;
    size_t queueLimitBytes_;
    std::vector<Listener> listeners_;
    std::vector<std::unique_ptr<Opener>> openers_;
    std::vector<uint8_t> receiveBuffer_;
    std::deque<std::string> debugLines_;
    uint64_t badRecords_ = 0;
};
