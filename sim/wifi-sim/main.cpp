// wifi-sim: the wireless board's Wi-Fi chip behind the "scada_wifi" node. Serves the node as a
// SOCK_SEQPACKET socket (as the card-rack simulator serves card nodes) carrying the bus
// transfers in their word framing, one transfer a record, and the chip's control word on the
// register socket "<node>.reg" beside it (one connection per access, text lines: "get\n" ->
// "0x%08x\n", "set 0x%08x\n" -> "ok\n"). Runs the chip's command set (firmware
// download with its check, MAC addresses, access point, frames, events) and carries the
// access point's frames to an "air" side: a tap interface (in whatever network namespace the
// simulator runs in) and/or a Unix SOCK_SEQPACKET socket that takes one peer exchanging raw
// Ethernet frames, one per record.
#include "chip_protocol.h"
#include "m2m_wifi.h"
#include "nm_bus.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// The first two bits hold the chip off for as long as either is set. The wake bit acts when it
// changes from 0 to 1, as setControlWord shows.
constexpr uint32_t kPowerOff = 1u << 31;
constexpr uint32_t kReset = 1u << 30;
constexpr uint32_t kWake = 1u << 29;
// This bounds the memory used when frames arrive from the air and the host does not poll.
constexpr size_t kMaxEvents = 512;
constexpr size_t kMaxFrame = 65535;

volatile sig_atomic_t g_stop = 0;
// The handler just sets a flag of a type that a signal handler may write. The main loop sees it,
// ends and removes the socket files.
void onSignal(int)
{
    g_stop = 1;
}

// The attribute lets the compiler check the arguments against the format string.
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    std::fputs("wifi-sim: ", stderr);
    std::vfprintf(stderr, format, values);
    std::fputc('\n', stderr);
    va_end(values);
}

// Bytes are stored as they pass the range check, so mac may be partly overwritten when this
// returns false. main then prints the usage and exits, so a half-read address is not served.
bool parseMac(const char *text, uint8_t *mac)
{
    unsigned v[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 255)
            return false;
        mac[i] = uint8_t(v[i]);
    }
    return true;
}

// CRC-32 of IEEE 802.3, bit by bit (the chip's own check, independent of the host's table).
uint32_t crc32Of(const uint8_t *bytes, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // applied exactly when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t little32(const uint8_t *p)
{
    // The casts come before the shifts because a byte promoted to int could overflow when shifted
    // by 24. The bytes 05 06 01 00 give 0x00010605 on a host of either byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Returns a listening descriptor or -1. A socket file left by an earlier run is removed first,
// since bind refuses an existing name. SOCK_SEQPACKET keeps record limits, so one recv yields one
// transfer.
int listenOn(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as the field is refused as well, because strcpy also needs room for
    // the terminator.
    if (path.size() >= sizeof address.sun_path) {
        logLine("socket path too long: %s", path.c_str());
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        logLine("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    return fd;
}

// Host records enter through handleRecord. A write is unpacked and run by handleCommand, whose
// answer waits in outgoing until read transfers fetch it. Air frames and sent notices wait in
// events until the host polls for them. The main loop makes these calls from one thread, so there
// is no locking.
class Chip
{
public:
    uint8_t macAP[6] = {0xf8, 0xf0, 0x05, 0x10, 0x20, 0x30};
    uint8_t macSTA[6] = {0xf8, 0xf0, 0x05, 0x10, 0x20, 0x31};
    int tap = -1;
    int airListen = -1;
    int airPeer = -1;
    unsigned long doubleAnswer = 0; // the read transfer answered twice (0: none)

    // One record from the host: an ioctl record or a framed transfer. Records to send back
    // are appended to replies.
    void handleRecord(const uint8_t *bytes, size_t length, std::vector<Bytes> &replies)
    {
        // Sixteen bytes are four words: the start word, one word of body and the two end words.
        if (length % 4 != 0 || length < 16) {
            logLine("dropping a transfer of %zu bytes (not whole words)", length);
            return;
        }
        const size_t words = length / 4;
        const uint32_t start = little32(bytes);
        if (little32(bytes + 4 * (words - 2)) != NM_WORD_END ||
            little32(bytes + 4 * (words - 1)) != NM_WORD_ONE_BYTE) {
            logLine("dropping a transfer without its end words");
            return;
        }
        Bytes body;
        bool emptyMarker = false;
        // The bounds leave out the start word and the two end words. A transfer of 5 words has its
        // body in words 1 and 2.
        for (size_t i = 1; i + 2 < words; ++i) {
            const uint32_t w = little32(bytes + 4 * i);
            const uint8_t top = uint8_t(w >> 24);
            if (w == NM_WORD_NO_DATA) {
                emptyMarker = true;
                continue;
            }
            // The top byte tells how many data bytes a short word holds, lowest first. The word
            // 0xE2001234 adds the bytes 0x34 and 0x12.
            if (top >= 0xE1 && top <= 0xE3) {
                for (int b = 0; b < top - 0xE0; ++b)
                    body.push_back(uint8_t(w >> (8 * b)));
            } else if (top == 0xE0) {
                logLine("dropping a transfer with a stray control word %08x", w);
                return;
            } else {
                for (int b = 0; b < 4; ++b)
                    body.push_back(uint8_t(w >> (8 * b)));
            }
        }
        if (start == NM_WORD_WRITE_START) {
            ++writes;
            if (emptyMarker && !body.empty()) {
                logLine("dropping a write with data and the empty marker");
                return;
            }
            // While the chip is off or not yet woken, a command is ignored without a reply.
            if (awake())
                handleCommand(body);
            return;
        }
        if (start == NM_WORD_READ_START) {
            ++reads;
            // For a read, the size of the body sets the size of the answer and its contents are
            // not used. With 4 bytes waiting, a read of 6 returns them and two zeros; a read of 2
            // leaves two for the next one. A chip that is not awake returns zeros.
            Bytes answer(body.size(), 0);
            if (awake()) {
                for (size_t i = 0; i < answer.size() && !outgoing.empty(); ++i) {
                    answer[i] = outgoing.front();
                    outgoing.pop_front();
                }
            }
            replies.push_back(answer);
            // reads was counted up before this test, so the first read is number 1 and a setting
            // of 0 matches none.
            if (reads == doubleAnswer) {
                // A chip that answers twice leaves the copy in the device for the host's next read.
                logLine("answering read %lu twice", reads);
                replies.push_back(answer);
            }
            return;
        }
        logLine("dropping a transfer with start word %08x", start);
    }

    void airFrame(const uint8_t *frame, size_t length)
    {
        // An Ethernet header takes 14 bytes: two addresses of 6 and a type of 2. The upper limit
        // keeps the length within the 16-bit field that answer writes.
        if (!apEnabled || length < 14 || length > kMaxFrame)
            return;
        const Bytes source(frame + 6, frame + 12);
        // insert reports true the first time a source address appears. The connect event is
        // therefore queued once per station, and ahead of its first frame.
        if (stations.insert(source).second)
            queueEvent(M2M_WIFI_RESP_CON_STATE_CHANGED, Bytes{M2M_WIFI_CONNECTED, 0});
        queueEvent(M2M_WIFI_RESP_ETHERNET_RX_PACKET, Bytes(frame, frame + length));
    }

    bool apEnabled = false;
    bool firmwareRunning = false;

private:
    // Clear off bits are not enough: the chip must also have seen a wake edge since it was last
    // held off.
    bool awake() const { return (control & (kPowerOff | kReset)) == 0 && woken; }

public:
    uint32_t controlWord() const { return control; }

    // Setting either off bit wipes the running state and the queues, so the host has to wake the
    // chip and load the firmware again. Waking needs both off bits clear and a 0 to 1 change of
    // the wake bit. From the initial 0xC0000000, writing 0x20000000 wakes it; going through
    // 0xE0000000 first does not, as the wake bit was then already set.
    void setControlWord(uint32_t argument)
    {
        // The old word is kept because the wake edge is found by comparing it with the new one.
        const uint32_t before = control;
        control = argument;
        if ((control & (kPowerOff | kReset)) != 0) {
            if (woken || firmwareRunning)
                logLine("chip %s", (control & kPowerOff) ? "powered off" : "held in reset");
            woken = false;
            firmwareRunning = false;
            apEnabled = false;
            stations.clear();
            events.clear();
            outgoing.clear();
        } else if (!(before & kWake) && (control & kWake)) {
            if (!woken)
                logLine("chip awake");
            woken = true;
        }
        std::fprintf(stderr, "wifi-sim: control word %08x\n", control);
    }

private:
    // An answer starts with four bytes: kind, status and the body length, low byte first. The 12
    // bytes of the two MAC addresses give the length bytes 0x0C 0x00. Clearing outgoing drops what
    // the host left unread, so a new answer does not follow the remains of an old one.
    void answer(uint8_t kind, uint8_t status, const Bytes &body = Bytes())
    {
        outgoing.clear();
        outgoing.push_back(kind);
        outgoing.push_back(status);
        outgoing.push_back(uint8_t(body.size()));
        outgoing.push_back(uint8_t(body.size() >> 8));
        outgoing.insert(outgoing.end(), body.begin(), body.end());
    }

    void queueEvent(uint8_t kind, Bytes body)
    {
        // When the queue is full the new event is lost and the waiting ones keep their order.
        if (events.size() >= kMaxEvents) {
            logLine("event queue full, dropping an event of kind %d", kind);
            return;
        }
        events.push_back({kind, std::move(body)});
    }

    // The first body byte is the command and the rest its payload. The three firmware commands
    // work without running firmware; the others are answered with status 2 until an image has
    // passed its check.
    void handleCommand(const Bytes &body)
    {
        // This must come first: with an empty body, the length below would wrap around to a huge
        // number.
        if (body.empty())
            return;
        const uint8_t op = body[0];
        const uint8_t *payload = body.data() + 1;
        const size_t length = body.size() - 1;
        switch (op) {
        case CHIP_OP_FIRMWARE_START:
            firmware.clear();
            // The payload announces the image size in its first four bytes. If they are missing
            // the size is 0, and data that follows counts as an overrun.
            firmwareExpected = length >= 4 ? little32(payload) : 0;
            firmwareRunning = false;
            apEnabled = false;
            return;
        case CHIP_OP_FIRMWARE_DATA:
            // Data beyond the announced size is not stored. The flag remembers it, so the finish
            // command refuses the image.
            if (firmware.size() + length <= firmwareExpected)
                firmware.insert(firmware.end(), payload, payload + length);
            else
                firmwareOverrun = true;
            return;
        case CHIP_OP_FIRMWARE_FINISH: {
            const bool ok = checkFirmware();
            firmwareRunning = ok;
            logLine("firmware image of %zu bytes %s", firmware.size(),
                    ok ? "checks out, running" : "REFUSED");
            // The start and data commands give no answer, so the host learns of a failed download
            // here.
            answer(CHIP_KIND_REPLY, ok ? 0 : 1);
            firmware.clear();
            firmwareOverrun = false;
            return;
        }
        default:
            break;
        }
        if (!firmwareRunning) {
            answer(CHIP_KIND_REPLY, 2);
            return;
        }
        switch (op) {
        case CHIP_OP_GET_MAC: {
            Bytes macs(macAP, macAP + 6);
            macs.insert(macs.end(), macSTA, macSTA + 6);
            answer(CHIP_KIND_REPLY, 0, macs);
            return;
        }
        case CHIP_OP_ENABLE_AP: {
            // The payload is copied over the struct byte for byte, so its size must match exactly.
            if (length != sizeof(tstrM2MAPConfig)) {
                answer(CHIP_KIND_REPLY, 3);
                return;
            }
            tstrM2MAPConfig config;
            std::memcpy(&config, payload, sizeof config);
            // The last byte must be zero because the name is printed as a C string below. A zero
            // first byte would be an empty name.
            const bool ssidOk = config.au8SSID[32] == 0 && config.au8SSID[0] != 0;
            const bool channelOk = config.u8ListenChannel >= 1 && config.u8ListenChannel <= 14;
            if (!ssidOk || !channelOk || config.u8SecType != M2M_WIFI_SEC_OPEN) {
                logLine("access point configuration refused");
                answer(CHIP_KIND_REPLY, 3);
                return;
            }
            // From here on airFrame and sendFrame let frames through.
            apEnabled = true;
            // One line for tests and people: what the access point broadcasts.
            std::printf("access point ssid=%s channel=%d open mac=%02x:%02x:%02x:%02x:%02x:%02x\n",
                        reinterpret_cast<const char *>(config.au8SSID), config.u8ListenChannel, macAP[0],
                        macAP[1], macAP[2], macAP[3], macAP[4], macAP[5]);
            std::fflush(stdout);
            answer(CHIP_KIND_REPLY, 0);
            return;
        }
        case CHIP_OP_TX_DATA:
            // A frame may arrive in several pieces, which are joined here without an answer. The
            // extra 4 bytes are the check sequence that follows the frame.
            if (transmit.size() + length <= kMaxFrame + 4)
                transmit.insert(transmit.end(), payload, payload + length);
            else
                transmitOverrun = true;
            return;
        case CHIP_OP_TX_SEND:
            sendFrame();
            return;
        case CHIP_OP_POLL:
            // Each poll hands out one event, oldest first. CHIP_KIND_NONE tells the host that
            // nothing is waiting.
            if (events.empty()) {
                answer(CHIP_KIND_NONE, 0);
            } else {
                answer(events.front().kind, 0, events.front().body);
                // The event is removed after answer has copied its body, since the reference into
                // the queue ends here.
                events.pop_front();
            }
            return;
        case CHIP_OP_DEINIT:
            // The chip stays awake, but the host must download the firmware again before other
            // commands work.
            firmwareRunning = false;
            apEnabled = false;
            stations.clear();
            events.clear();
            answer(CHIP_KIND_REPLY, 0);
            logLine("driver stopped");
            return;
        default:
            logLine("unknown command %02x", op);
            answer(CHIP_KIND_REPLY, 4);
            return;
        }
    }

    // The collected image must have the announced size, the magic at its start, a matching length
    // field and a matching CRC. The size is tested first because the later checks read at fixed
    // positions.
    bool checkFirmware() const
    {
        if (firmwareOverrun || firmware.size() != firmwareExpected ||
            firmware.size() < CHIP_FIRMWARE_HEADER + 4)
            return false;
        if (std::memcmp(firmware.data(), CHIP_FIRMWARE_MAGIC, 4) != 0)
            return false;
        // The word at offset 8 counts the bytes between the header and the closing CRC, so header,
        // contents and 4 bytes of CRC must add up to the whole image.
        if (little32(firmware.data() + 8) + CHIP_FIRMWARE_HEADER + 4 != firmware.size())
            return false;
        // The CRC covers the header and contents but not its own four bytes at the end.
        const uint32_t crc = crc32Of(firmware.data(), firmware.size() - 4);
        return crc == little32(firmware.data() + firmware.size() - 4);
    }

    void sendFrame()
    {
        Bytes frame;
        // Swapping empties the collecting buffer before the first check, so a dropped frame leaves
        // nothing behind for the next one. The overrun flag is reset for the same reason.
        frame.swap(transmit);
        const bool overrun = transmitOverrun;
        transmitOverrun = false;
        // The smallest accepted frame is 18 bytes: a 14-byte Ethernet header and the 4-byte check
        // sequence.
        if (overrun || frame.size() < 18) {
            logLine("dropping a frame of %zu bytes", frame.size());
            return;
        }
        // The check sequence is cut off here; the tap and the peer receive the frame without it.
        const size_t length = frame.size() - 4;
        const uint32_t fcs = little32(frame.data() + length);
        if (crc32Of(frame.data(), length) != fcs) {
            logLine("dropping a frame with a bad check sequence");
            return;
        }
        if (!apEnabled)
            return;
        if (tap >= 0 && ::write(tap, frame.data(), length) < 0)
            logLine("air tap write failed: %s", std::strerror(errno));
        if (airPeer >= 0 && ::send(airPeer, frame.data(), length, MSG_NOSIGNAL) < 0)
            logLine("air peer write failed: %s", std::strerror(errno));
        // The host is told the frame was sent even if a write to the air side failed, which is
        // just logged, or if no air side is attached.
        queueEvent(M2M_WIFI_RESP_PACKET_SENT, Bytes());
    }

    struct Event {
        uint8_t kind;
        Bytes body;
    };

    // The chip starts off and in reset, so the host has to write the control word before transfers
    // have an effect.
    uint32_t control = kPowerOff | kReset;
    bool woken = false;
    Bytes firmware;
    uint32_t firmwareExpected = 0;
    bool firmwareOverrun = false;
    Bytes transmit;
    bool transmitOverrun = false;
    std::deque<uint8_t> outgoing;
    std::deque<Event> events;
    // Holds the source addresses already seen. Reset and driver stop clear it, after which a
    // station is announced as connected again.
    std::set<Bytes> stations;
    unsigned long writes = 0, reads = 0;
};

// One access on the register socket: a line in, a line out.
void serveRegister(int listener, Chip &chip)
{
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    std::string line;
    char byte;
    // The line is read byte by byte up to 64 characters. Waiting at most 2 seconds for each byte
    // keeps a silent client from blocking the main loop for good. What has arrived by then is
    // still handled, so "get" works without its newline.
    while (line.size() < 64) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0 || ::read(c, &byte, 1) != 1)
            break;
        if (byte == '\n')
            break;
        line += byte;
    }
    char answer[32];
    unsigned value = 0;
    if (line == "get") {
        std::snprintf(answer, sizeof answer, "0x%08x\n", chip.controlWord());
    } else if (std::sscanf(line.c_str(), "set %x", &value) == 1) {
        // The change is made before "ok" goes out, so a client that has read the reply can rely on
        // the new state.
        chip.setControlWord(value);
        std::snprintf(answer, sizeof answer, "ok\n");
    } else {
        logLine("register: unknown request \"%s\"", line.c_str());
        std::snprintf(answer, sizeof answer, "error\n");
    }
    (void)!::send(c, answer, std::strlen(answer), MSG_NOSIGNAL);
    ::close(c);
}

// Works like listenOn but with a byte stream, since requests here are lines and not records. The
// path is checked again because the added ".reg" makes it 4 characters longer than the device
// path.
int listenStream(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0) {
        logLine("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    return fd;
}

// The interface lasts as long as the returned descriptor stays open. Failing to create it is an
// error, while failing to bring it up is merely logged.
int openTap(const std::string &name)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        logLine("cannot open /dev/net/tun: %s", std::strerror(errno));
        return -1;
    }
    ifreq request{};
    // IFF_NO_PI leaves out the packet information prefix, so a read starts with the destination
    // address, as airFrame expects.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // The struct is zeroed and one byte is held back, so a name that is cut still ends in a zero.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        logLine("cannot make tap %s: %s", name.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Bring the air side up.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq flags{};
    // The name is taken from the request after TUNSETIFF, because the kernel writes the name it
    // really used back into it.
    std::memcpy(flags.ifr_name, request.ifr_name, IFNAMSIZ);
    // The flags are read first and then written back with IFF_UP added, so the others keep their
    // values. The socket merely carries these requests.
    if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &flags) == 0) {
        flags.ifr_flags |= IFF_UP;
        if (ioctl(s, SIOCSIFFLAGS, &flags) != 0)
            logLine("cannot bring %s up: %s", request.ifr_name, std::strerror(errno));
    }
    if (s >= 0)
        ::close(s);
    return fd;
}

void usage()
{
    std::fprintf(
        stderr,
        "usage: wifi-sim --device PATH [--tap NAME] [--air PATH] [--mac-ap MAC] [--mac-sta MAC] [--hold-fd "
        "N]\n"
        "                [--double-answer N]\n"
        "  Serves the Wi-Fi chip's node at PATH; frames of the access point go to the tap\n"
        "  interface NAME and/or a peer on the Unix socket PATH. Prints \"ready\" once served.\n"
        "  --hold-fd: the control word is not served until descriptor N is readable.\n"
        "  --double-answer N: the N-th read transfer is answered twice (the copy stays in the device).\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::string devicePath, tapName, airPath;
    int holdFd = -1;
    Chip chip;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option at the end of the line without its value matches no branch below and leads to
        // the usage text. A MAC address that does not parse ends there too.
        const bool hasValue = i + 1 < argc;
        if (a == "--device" && hasValue)
            devicePath = argv[++i];
        else if (a == "--tap" && hasValue)
            tapName = argv[++i];
        else if (a == "--air" && hasValue)
            airPath = argv[++i];
        else if (a == "--hold-fd" && hasValue)
            holdFd = std::atoi(argv[++i]);
        else if (a == "--double-answer" && hasValue)
            chip.doubleAnswer = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--mac-ap" && hasValue && parseMac(argv[i + 1], chip.macAP))
            ++i;
        else if (a == "--mac-sta" && hasValue && parseMac(argv[i + 1], chip.macSTA))
            ++i;
        else {
            usage();
            return 2;
        }
    }
    if (devicePath.empty()) {
        usage();
        return 2;
    }
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a closed connection then returns an error to be logged instead of ending the
    // simulator.
    signal(SIGPIPE, SIG_IGN);

    const int deviceListen = listenOn(devicePath);
    if (deviceListen < 0)
        return 1;
    const std::string registerPath = devicePath + ".reg";
    const int registerListen = listenStream(registerPath);
    if (registerListen < 0)
        return 1;
    if (!tapName.empty()) {
        chip.tap = openTap(tapName);
        if (chip.tap < 0)
            return 1;
    }
    if (!airPath.empty()) {
        chip.airListen = listenOn(airPath);
        if (chip.airListen < 0)
            return 1;
    }
    // This is printed once the sockets listen, so whoever waits for it can connect at once. The
    // flush is needed because output to a pipe is buffered.
    std::printf("ready\n");
    std::fflush(stdout);

    int host = -1;
    // The buffer is larger than kMaxFrame, so an oversized frame from the air shows its length and
    // is refused by airFrame instead of being cut to fit.
    std::vector<uint8_t> buffer(70000);
    while (!g_stop) {
        // The list is built anew each round because the host, the air peer and the hold descriptor
        // come and go.
        std::vector<pollfd> fds;
        fds.push_back({deviceListen, POLLIN, 0});
        // The register is served once the holder let go (a byte or the end on its descriptor).
        if (holdFd >= 0)
            fds.push_back({holdFd, POLLIN, 0});
        else
            fds.push_back({registerListen, POLLIN, 0});
        if (host >= 0)
            fds.push_back({host, POLLIN, 0});
        if (chip.tap >= 0)
            fds.push_back({chip.tap, POLLIN, 0});
        if (chip.airListen >= 0)
            fds.push_back({chip.airListen, POLLIN, 0});
        if (chip.airPeer >= 0)
            fds.push_back({chip.airPeer, POLLIN, 0});
        // The timeout makes the loop look at g_stop at least once a second while idle, even if a
        // signal arrives just before poll starts waiting.
        if (poll(fds.data(), fds.size(), 1000) < 0) {
            if (errno == EINTR)
                continue;
            logLine("poll failed: %s", std::strerror(errno));
            break;
        }
        for (const pollfd &p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (p.fd == holdFd) {
                ::close(holdFd);
                // From the next round on the register socket is polled. Clients that connected
                // earlier have been waiting in its backlog.
                holdFd = -1;
            } else if (p.fd == registerListen) {
                serveRegister(registerListen, chip);
            } else if (p.fd == deviceListen) {
                const int c = accept4(deviceListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    // A new host replaces the old one. The chip's state is left alone, so firmware
                    // and queued events outlast a reconnect.
                    if (host >= 0)
                        ::close(host);
                    host = c;
                    logLine("host connected");
                }
            } else if (p.fd == host) {
                const ssize_t n = recv(host, buffer.data(), buffer.size(), 0);
                // Zero means the host closed the connection. Marking it with -1 keeps the closed
                // descriptor out of the next poll.
                if (n <= 0) {
                    logLine("host closed");
                    ::close(host);
                    host = -1;
                    continue;
                }
                std::vector<Bytes> replies;
                chip.handleRecord(buffer.data(), size_t(n), replies);
                // Each reply is sent as a record of its own, so a doubled answer reaches the host
                // as two separate reads.
                for (const Bytes &r : replies)
                    if (::send(host, r.data(), r.size(), MSG_NOSIGNAL) < 0)
                        logLine("host write failed: %s", std::strerror(errno));
            } else if (p.fd == chip.tap) {
                const ssize_t n = ::read(chip.tap, buffer.data(), buffer.size());
                if (n > 0)
                    chip.airFrame(buffer.data(), size_t(n));
            } else if (p.fd == chip.airListen) {
                const int c = accept4(chip.airListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    // One air peer is served at a time, and a newcomer takes the place of the old
                    // one.
                    if (chip.airPeer >= 0)
                        ::close(chip.airPeer);
                    chip.airPeer = c;
                }
            } else if (p.fd == chip.airPeer) {
                const ssize_t n = recv(chip.airPeer, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    ::close(chip.airPeer);
                    chip.airPeer = -1;
                    continue;
                }
                chip.airFrame(buffer.data(), size_t(n));
            }
        }
    }
    ::unlink(devicePath.c_str());
    ::unlink(registerPath.c_str());
    if (!airPath.empty())
        ::unlink(airPath.c_str());
    return 0;
}
