// Socket side of the card-rack simulator: device sockets, openers and their queues,
// register requests, I/O writes, ioctl records and the line stream generator.
#include "DeviceServer.h"
#include "carddev_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The largest request comes to 65,533 bytes, so a longer record than this limit cannot be a valid
// one and receiveOne drops it.
static const size_t receiveLimit = 70000; // largest request: 5 + 4 x 16,382 bytes

// Short names for log lines and the openers reply. The default stands for the simulator control
// kind.
const char *kindName(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Control:
        return "ctl";
    case DeviceKind::Io:
        return "io";
    case DeviceKind::Transition:
        return "tr";
    case DeviceKind::Debug:
        return "debug";
    default:
        return "sim";
    }
}

// Hooks the rack to the sockets in both directions: before a transmit the rack has waiting I/O
// writes read in, and words it produces go out to the I/O openers. Both callbacks hold this
// object's address, so the rack must not call them once the server is gone.
DeviceServer::DeviceServer(Rack &rack, size_t queueLimitBytes)
    : rack_(rack), queueLimitBytes_(queueLimitBytes), receiveBuffer_(receiveLimit + 1)
{
    rack_.beforeTransmit = [this](int slot) { drainIo(slot); };
    rack_.emitStream = [this](int slot, const std::vector<uint32_t> &words) {
        pushStream(slot, DeviceKind::Io, words.data(), words.size());
    };
}

DeviceServer::~DeviceServer()
{
    stop();
}

void DeviceServer::say(const std::string &line) const
{
    if (verbose)
        fprintf(stderr, "cardrack-sim: %s\n", line.c_str());
}

// Creates one listening socket file and records it. An existing path is replaced only if it is a
// socket that nobody answers; another kind of file or a live socket is an error. SEQPACKET keeps
// record borders, so one write by a client arrives as one record, as the request formats need.
bool DeviceServer::listenOn(const std::string &path, DeviceKind kind, int slot, std::string &error)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the terminating zero that strcpy adds.
    if (path.size() >= sizeof(address.sun_path)) {
        error = path + ": socket path too long";
        return false;
    }
    strcpy(address.sun_path, path.c_str());
    struct stat info;
    // lstat does not follow links, so a symbolic link at this path counts as "not a socket" and is
    // left alone.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + ": exists and is not a socket";
            return false;
        }
        // A socket that still answers belongs to a running simulator; a dead one is stale.
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool alive = probe >= 0 && connect(probe, (sockaddr *)&address, sizeof(address)) == 0;
        if (probe >= 0)
            close(probe);
        if (alive) {
            error = path + ": another simulator serves this socket";
            return false;
        }
        // bind fails on a path that exists, so the stale file has to go first.
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, (sockaddr *)&address, sizeof(address)) < 0 || listen(fd, 16) < 0) {
        // The text is taken before close(), which could change errno.
        error = path + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    // Recorded only once the socket listens: stop() closes and unlinks exactly what this list
    // holds.
    listeners_.push_back({fd, kind, slot, path});
    return true;
}

// Opens the sockets of all eight slots, then the debug and control sockets. Slot 0 has no suffix
// and no transition device; slots 1 to 7 get "_a" to "_g". If one socket fails, stop() takes down
// those already open, so the start succeeds completely or leaves no listener behind.
bool DeviceServer::start(const std::string &devFolder, const std::string &controlPath, std::string &error)
{
    for (int slot = 0; slot <= 7; slot++) {
        std::string suffix = slot == 0 ? "" : std::string("_") + char('a' + slot - 1);
        if (!listenOn(devFolder + "/scada_ctl" + suffix, DeviceKind::Control, slot, error) ||
            !listenOn(devFolder + "/scada_io" + suffix, DeviceKind::Io, slot, error) ||
            (slot > 0 && !listenOn(devFolder + "/scada_tr" + suffix, DeviceKind::Transition, slot, error))) {
            stop();
            return false;
        }
    }
    if (!listenOn(devFolder + "/scada_debug", DeviceKind::Debug, 0, error) ||
        !listenOn(controlPath, DeviceKind::SimulatorControl, 0, error)) {
        stop();
        return false;
    }
    return true;
}

// Closes the connections, then the listeners with their files. Both lists end up empty, so a
// second call, such as the one from the destructor, does nothing.
void DeviceServer::stop()
{
    for (auto &opener : openers_)
        close(opener->fd);
    openers_.clear();
    for (Listener &listener : listeners_) {
        close(listener.fd);
        unlink(listener.path.c_str());
    }
    listeners_.clear();
}

// The single loop that does all the work: poll, accept, serve, remove closed openers, then
// generate key words and line samples. Openers are erased only here, between turns; elsewhere they
// are just marked closing, so references and loops over openers_ stay valid during nested calls.
void DeviceServer::run(volatile sig_atomic_t &quit)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastTick = Clock::now();
    std::vector<pollfd> fds;
    while (!quit) {
        fds.clear();
        for (const Listener &listener : listeners_)
            fds.push_back({listener.fd, POLLIN, 0});
        // POLLOUT is asked for only while something is queued. An idle socket is nearly always
        // writable, and poll would return at once on every turn.
        for (const auto &opener : openers_)
            fds.push_back({opener->fd, short(POLLIN | (opener->queue.empty() ? 0 : POLLOUT)), 0});
        // The 10 ms limit keeps the generators and the quit check going without any traffic.
        int ready = poll(fds.data(), fds.size(), 10);
        if (ready < 0 && errno != EINTR) {
            say(std::string("poll failed: ") + strerror(errno));
            break;
        }
        // Counts are taken before accepting, as fds holds the listeners first and then the openers
        // of that moment. Openers accepted in this turn have no entry in fds and are served from
        // the next turn on.
        size_t listenerCount = listeners_.size();
        size_t openerCount = openers_.size();
        for (size_t i = 0; ready > 0 && i < listenerCount; i++)
            if (fds[i].revents & POLLIN)
                acceptOn(listeners_[i]);
        for (size_t i = 0; ready > 0 && i < openerCount; i++) {
            if (fds[listenerCount + i].revents)
                serviceOpener(*openers_[i]);
        }
        for (auto it = openers_.begin(); it != openers_.end();) {
            if ((*it)->closing) {
                close((*it)->fd);
                it = openers_.erase(it);
            } else {
                ++it;
            }
        }
        // Key words go out on every turn: a key's hold starts when the reader took the word before.
        generateKeyWords();
        Clock::time_point now = Clock::now();
        double seconds = std::chrono::duration<double>(now - lastTick).count();
        // lastTick moves only when samples are made, so short turns add up: with turns of 2 ms,
        // the third one generates 6 ms of stream.
        if (seconds >= 0.005) {
            generateStreams(seconds);
            lastTick = now;
        }
    }
}

void DeviceServer::acceptOn(const Listener &listener)
{
    int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    auto opener = std::make_unique<Opener>();
    opener->fd = fd;
    opener->kind = listener.kind;
    opener->slot = listener.slot;
    openers_.push_back(std::move(opener));
}

void DeviceServer::serviceOpener(Opener &opener)
{
    // Bounded per turn so that one busy writer cannot starve the others.
    for (int i = 0; i < 64 && !opener.closing; i++)
        if (!receiveOne(opener))
            break;
    if (!opener.closing)
        flush(opener);
}

// Takes one record off the socket. True means a record was consumed, even if it was dropped as
// bad, so callers may go on; false means none is waiting or the connection is finished. With
// MSG_TRUNC recv returns the record's real length even if the buffer was too small, which is how
// oversized records are noticed.
bool DeviceServer::receiveOne(Opener &opener)
{
    ssize_t length = recv(opener.fd, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (length < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            opener.closing = true;
        return false;
    }
    if (length == 0) {
        // An empty record reads as zero bytes too: only a peer that hung up ends the opener.
        pollfd hangup{opener.fd, POLLRDHUP, 0};
        if (poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            opener.closing = true;
            return false;
        }
        badRecords_++;
        say(std::string("empty record on a ") + kindName(opener.kind) + " device ignored");
        return true;
    }
    if (static_cast<size_t>(length) > receiveLimit) {
        badRecords_++;
        say(std::string("record of ") + std::to_string(length) + " bytes on a " + kindName(opener.kind) +
            " device dropped: too large");
        return true;
    }
    handleRecord(opener, receiveBuffer_.data(), static_cast<size_t>(length));
    return true;
}

// Sorts a record by the kind of device it came in on. Simulator control and debug text is handled
// before the ioctl check, so text is never taken for an ioctl record. On the other devices an
// ioctl record is recognised by its length and its first three bytes, with two 32-bit values after
// them.
void DeviceServer::handleRecord(Opener &opener, const uint8_t *data, size_t length)
{
    bool ioctlRecord = length == CARDDEV_IOCTL_RECORD_SIZE && memcmp(data, CARDDEV_IOCTL_MAGIC, 3) == 0;
    switch (opener.kind) {
    case DeviceKind::SimulatorControl: {
        std::string reply = handleCommand(std::string(reinterpret_cast<const char *>(data), length));
        // A reply of exactly 60,000 characters still passes whole. A flash-read of 29,998 bytes
        // gives that length: 3 for "ok" and its newline, 59,996 digits and the final newline.
        if (reply.size() > 60000)
            reply = reply.substr(0, 60000) + "\n(cut)\n";
        enqueue(opener, std::vector<uint8_t>(reply.begin(), reply.end()));
        return;
    }
    case DeviceKind::Debug:
        debugLines_.emplace_back(reinterpret_cast<const char *>(data), length);
        if (debugLines_.size() > 64)
            debugLines_.pop_front();
        return;
    default:
        break;
    }
    if (ioctlRecord) {
        if (!rack_.ioctl(opener.slot, carddev_get_u32(data + 3), carddev_get_u32(data + 7)))
            badRecords_++;
        return;
    }
    if (opener.kind == DeviceKind::Control) {
        handleControlRecord(opener, data, length);
        return;
    }
    // The transition device takes no data writes, and I/O samples come in whole 32-bit words.
    if (opener.kind == DeviceKind::Transition || length % 4 != 0) {
        badRecords_++;
        say("slot " + std::to_string(opener.slot) + ": write of " + std::to_string(length) +
            " bytes on the " + kindName(opener.kind) + " device dropped");
        return;
    }
    std::vector<uint32_t> words(length / 4);
    for (size_t i = 0; i < words.size(); i++)
        words[i] = carddev_get_u32(data + 4 * i);
    rack_.takeCommandSamples(opener.slot, words.data(), words.size());
}

// Decodes a register request: register number in bytes 0 and 1, operation in byte 2, word count in
// bytes 3 and 4, low byte first, then the values of a write. The bytes 10 03 thus name register
// 0x310. Writes get no reply; reads and driver requests get one record of 4 bytes per word.
void DeviceServer::handleControlRecord(Opener &opener, const uint8_t *data, size_t length)
{
    if (length < CARDDEV_REQUEST_HEADER_SIZE) {
        badRecords_++;
        say("slot " + std::to_string(opener.slot) + ": register request of " + std::to_string(length) +
            " bytes dropped");
        return;
    }
    uint16_t reg = static_cast<uint16_t>(data[0] | (data[1] << 8));
    uint8_t operation = data[2];
    uint16_t count = static_cast<uint16_t>(data[3] | (data[4] << 8));
    std::string where = "slot " + std::to_string(opener.slot) + ": ";
    if (operation == CARDDEV_OP_WRITE) {
        // The length must match the count exactly; a write of 3 words is the header plus 12 bytes.
        if (length != CARDDEV_REQUEST_HEADER_SIZE + 4u * count) {
            badRecords_++;
            say(where + "write request of " + std::to_string(length) + " bytes for " + std::to_string(count) +
                " words dropped");
            return;
        }
        // The values must be copied before the rack sees them. A transmit trigger makes the rack
        // call drainIo, which receives into the same receiveBuffer_ that data points to.
        std::vector<uint32_t> values(count);
        for (uint16_t i = 0; i < count; i++)
            values[i] = carddev_get_u32(data + CARDDEV_REQUEST_HEADER_SIZE + 4 * i);
        rack_.writeRegisters(opener.slot, reg, values.data(), count);
        return;
    }
    if ((operation != CARDDEV_OP_READ && operation != CARDDEV_OP_DRIVER) ||
        length != CARDDEV_REQUEST_HEADER_SIZE) {
        badRecords_++;
        say(where + "request with operation " + std::to_string(operation) + " and " + std::to_string(length) +
            " bytes dropped");
        return;
    }
    // No reply is queued for zero words, because an empty record would look to the reader like the
    // end of the connection. A driver request on slot 0 is still passed on.
    if (count == 0) {
        if (operation == CARDDEV_OP_DRIVER && opener.slot == 0)
            rack_.driverRequest(reg, 0, nullptr);
        return;
    }
    std::vector<uint32_t> words(count, 0);
    if (operation == CARDDEV_OP_READ) {
        rack_.readRegisters(opener.slot, reg, count, words.data());
    } else if (opener.slot == 0) {
        rack_.driverRequest(reg, count, words.data());
    } else {
        // Driver requests belong to slot 0; a reader elsewhere still gets its words.
        badRecords_++;
        say(where + "driver request on a slot device answered with zeros");
    }
    std::vector<uint8_t> reply(4u * count);
    for (uint16_t i = 0; i < count; i++)
        carddev_put_u32(reply.data() + 4 * i, words[i]);
    enqueue(opener, std::move(reply));
}

// Queues one record and tries to send at once. Over the limit, whole records are dropped from the
// front, but the newest one always stays, even if it alone exceeds the limit. With a limit of 100
// bytes, a third record of 40 bytes pushes out the first and leaves 80.
void DeviceServer::enqueue(Opener &opener, std::vector<uint8_t> record)
{
    opener.queuedBytes += record.size();
    opener.queue.push_back(std::move(record));
    // A reader that does not read loses its oldest records, never anyone else's.
    while (opener.queuedBytes > queueLimitBytes_ && opener.queue.size() > 1) {
        opener.queuedBytes -= opener.queue.front().size();
        opener.droppedBytes += opener.queue.front().size();
        opener.droppedRecords++;
        opener.queue.pop_front();
    }
    flush(opener);
}

// Sends until the queue is empty or the socket is full. A SEQPACKET send takes a record whole or
// not at all, so no offset is kept. A record that does not fit now stays at the front and run()
// waits for POLLOUT. MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE that
// would end the process.
void DeviceServer::flush(Opener &opener)
{
    while (!opener.queue.empty()) {
        const std::vector<uint8_t> &record = opener.queue.front();
        ssize_t sent = send(opener.fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOBUFS)
                opener.closing = true;
            return;
        }
        opener.queuedBytes -= record.size();
        opener.sentRecords++;
        opener.queue.pop_front();
    }
}

// Called by the rack before a transmit. Samples a client wrote before the trigger may still wait
// in its I/O socket, since the two devices are separate connections; reading them now keeps them
// in that command. Unlike serviceOpener this has no limit per turn, as a sample left behind would
// miss its command.
void DeviceServer::drainIo(int slot)
{
    for (auto &opener : openers_)
        if (opener->kind == DeviceKind::Io && opener->slot == slot && !opener->closing)
            while (receiveOne(*opener)) {
            }
}

void DeviceServer::hangUp(int slot)
{
    for (auto &opener : openers_)
        if (opener->slot == slot && opener->kind != DeviceKind::SimulatorControl)
            opener->closing = true;
}

// Splits the words into records of at most CARDDEV_STREAM_RECORD_MAX bytes and gives each matching
// opener its own copy, so one slow reader does not affect another. The I/O stream position
// advances even when nobody has the device open.
void DeviceServer::pushStream(int slot, DeviceKind kind, const uint32_t *words, size_t count)
{
    if (kind == DeviceKind::Io)
        rack_.slot(slot).streamPosition += count;
    const size_t perRecord = CARDDEV_STREAM_RECORD_MAX / 4;
    for (size_t at = 0; at < count; at += perRecord) {
        size_t n = std::min(perRecord, count - at);
        std::vector<uint8_t> record(4 * n);
        for (size_t i = 0; i < n; i++)
            carddev_put_u32(record.data() + 4 * i, words[at + i]);
        for (auto &opener : openers_)
            if (opener->kind == kind && opener->slot == slot && !opener->closing)
                enqueue(*opener, record);
    }
}

// True when at least one I/O opener of the slot has an empty queue here and no unread bytes in its
// socket, which SIOCOUTQ reports. It is also true when nobody has the device open, so a key
// sequence does not wait for a reader that is not there.
bool DeviceServer::ioReaderHasTakenAll(int slot) const
{
    bool opened = false;
    for (const auto &opener : openers_) {
        if (opener->kind != DeviceKind::Io || opener->slot != slot || opener->closing)
            continue;
        opened = true;
        int unread = 0;
        if (opener->queue.empty() && ioctl(opener->fd, SIOCOUTQ, &unread) == 0 && unread == 0)
            return true;
    }
    return !opened;
}

void DeviceServer::generateKeyWords()
{
    // Words a card model puts on its I/O device by itself (the display's keys), one record each.
    std::vector<uint32_t> words;
    for (int slot = 1; slot <= 7; slot++) {
        Slot &state = rack_.slot(slot);
        if (!state.present || !state.model || !state.model->makesStreamWords())
            continue;
        words.clear();
        // The reader's state is asked afresh for each slot before new words are pushed, so it
        // speaks only of words handed out earlier.
        state.model->dueStreamWords(words, ioReaderHasTakenAll(slot));
        for (uint32_t word : words)
            pushStream(slot, DeviceKind::Io, &word, 1);
    }
}

// Makes the line samples due for the elapsed seconds in slots 1 to 7, and the transition words of
// slots with a gauge line. Slots with rate 0 are skipped entirely.
void DeviceServer::generateStreams(double seconds)
{
    std::vector<uint32_t> words;
    for (int slot = 1; slot <= 7; slot++) {
        Slot &state = rack_.slot(slot);
        if (!state.present || state.streamRate == 0)
            continue;
        bool opened = false;
        for (auto &opener : openers_)
            opened = opened || (opener->kind == DeviceKind::Io && opener->slot == slot);
        if (!opened) {
            // Without a reader nothing is saved up, so a program that opens the device later
            // starts with fresh samples and not with a backlog.
            state.streamDue = 0;
            continue;
        }
        rack_.idleSamples(slot, seconds, 1u << 20, words);
        if (!words.empty())
            pushStream(slot, DeviceKind::Io, words.data(), words.size());
        if (state.line) {
            words.clear();
            state.line->transitionWords(seconds, words);
            if (!words.empty())
                pushStream(slot, DeviceKind::Transition, words.data(), words.size());
        }
    }
}
