// The simulator's control commands: inspect registers, flash, openers and commands,
// push stream words, set model values and inject faults.
#include "DeviceServer.h"
#include "MainClock.h"
#include "carddev_protocol.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace
{

// The text is sent as it stands after "ok" by the help command. Nothing ties it to the dispatch in
// handleCommand, so a new command needs its line here, its branch there and, if it takes a slot,
// its name in slotCommands.
const char *helpText =
    "commands:\n"
    "  status                          every slot in one line\n"
    "  card SLOT                       model state, flash counters, faults\n"
    "  read SLOT REG [COUNT]           register words as a register read sees them\n"
    "  write SLOT REG VALUE...         register write as a control device would do it\n"
    "  set SLOT NAME LINE VALUE        model value (input, input-fault, output-fault)\n"
    "  flash-read SLOT ADDRESS COUNT   flash bytes in hex\n"
    "  flash-write SLOT ADDRESS HEX    store bytes in the flash as given\n"
    "  flash-erase SLOT ADDRESS        erase the 64 KiB sector holding ADDRESS\n"
    "  fault SLOT NAME COUNT|on|off    flash-read, flash-program, flash-erase, reconfigure,\n"
    "                                  register-read (counts); flash-busy (on/off)\n"
    "  push SLOT WORD...               words into the slot's I/O stream\n"
    "  push-tr SLOT WORD...            words into the slot's transition-mode stream\n"
    "  push-seq SLOT COUNT FIRST [PER] COUNT words FIRST, FIRST+1, ... into the I/O stream\n"
    "                                  (records of PER words, default as large as they go)\n"
    "  stream SLOT RATE [WORD]         idle line samples per second (0 stops them)\n"
    "  commands SLOT                   commands transmitted on the slot\n"
    "  openers SLOT                    every open of the slot's devices with its queue\n"
    "  power-cycle SLOT                power the card off and on again\n"
    "  gauge SLOT ADDR pressure|temperature VALUE   a simulated gauge's value from now on\n"
    "  gauge SLOT ADDR fault NAME COUNT|on|off      bad-crc, framing, wrong-address, silence,\n"
    "                                  truncation, temperature-spike; Zenith gauges also\n"
    "                                  swapped-crc, short, long, bad-stop, temperature-jitter,\n"
    "                                  idle-tail\n"
    "  gauge SLOT ADDR power-on-word on|off         0x80000000 in the first poll answer\n"
    "  line SLOT sag VOLTS|off         the gauge line's voltage sags to VOLTS\n"
    "  line SLOT noise COUNTS          current noise on the gauge line\n"
    "  hang-up SLOT                    close every open of the slot's devices\n"
    "  temperatures DIE AMBIENT        driver temperatures in degrees C\n"
    "  debug                           lines written to scada_debug\n"
    "  screen SLOT                     a display card's screen as text, each row followed by\n"
    "                                  its inverted cells (^)\n"
    "  screen-png SLOT FILE            the screen as a PNG picture at 4x scale\n"
    "  key SLOT LETTERS[:HOLD[:GAP]]   presses D U S B R L, each held HOLD and GAP apart (150 ms\n"
    "                                  each unless given: \"20ms\", \"2s\"); the queue holds 64\n"
    "                                  presses and says how many it dropped\n"
    "  keys SLOT                       the key queue: queued words, whether the panel has taken\n"
    "                                  the last one, ms until the next, presses dropped\n"
    "  leds SLOT                       the display card's two LEDs\n";

// Pads to eight digits, so 26 becomes "0x0000001A" and words line up in replies. The text needs 11
// bytes with its terminator, which the 16-byte buffer holds.
std::string hexWord(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// Parses words[index] as a slot number and leaves slot untouched on failure. A missing word, text
// that parseWord refuses and a number above 7 share one message. The range check comes before the
// cast, so callers can index the rack with the result.
bool slotArgument(const std::vector<std::string> &words, size_t index, int &slot, std::string &error)
{
    uint32_t value = 0;
    if (words.size() <= index || !parseWord(words[index], value) || value > 7) {
        error = "slot must be 0..7";
        return false;
    }
    slot = static_cast<int>(value);
    return true;
}

// Like slotArgument but without a range: callers add their own limit in the same condition. A
// missing word counts as a bad one, so callers need not test words.size() first. Many callers drop
// the message built here and answer with one that also names the range.
bool wordArgument(const std::vector<std::string> &words, size_t index, uint32_t &value, const char *what,
                  std::string &error)
{
    if (words.size() <= index || !parseWord(words[index], value)) {
        error = std::string(what) + " must be a number";
        return false;
    }
    return true;
}

} // namespace

// Builds one line without a newline; the callers add it. An empty slot still gets its opener
// counts, because its devices can be opened without a card, but no stream rate or command count.
std::string DeviceServer::slotStatus(int number) const
{
    const Slot &slot = rack_.slot(number);
    size_t io = 0, tr = 0, ctl = 0;
    for (const auto &opener : openers_) {
        if (opener->slot != number)
            continue;
        // Each comparison adds 0 or 1. Debug and simulator control openers match none of the three
        // kinds, so they stay out of the counts although they carry slot 0.
        io += opener->kind == DeviceKind::Io;
        tr += opener->kind == DeviceKind::Transition;
        ctl += opener->kind == DeviceKind::Control;
    }
    std::ostringstream line;
    line << "slot " << number << " ";
    if (!slot.present)
        line << "empty";
    else
        line << slot.typeName << " board " << hexWord(slot.boardId) << " fpga " << hexWord(slot.fpgaVersion);
    line << " ctl-openers " << ctl << " io-openers " << io << " tr-openers " << tr;
    if (slot.present)
        line << " stream-rate " << slot.streamRate << " commands " << slot.commandCount;
    return line.str();
}

// The status line comes first, then the model's own state, the gauge line's state if the slot has
// one, and the counters kept by the slot and its flash. For an empty slot it stops after the
// status line, before the model pointer is used.
std::string DeviceServer::cardDetails(int number)
{
    const Slot &slot = rack_.slot(number);
    std::ostringstream out;
    out << slotStatus(number) << "\n";
    if (!slot.present)
        return out.str();
    for (const std::string &line : slot.model->describe())
        out << line << "\n";
    if (slot.line)
        for (const std::string &line : slot.line->describe())
            out << line << "\n";
    // The fault lines at the end use the names the fault command takes and show the values now
    // stored, so a fault switched "on" in a counted field shows as a large number, while
    // flash-busy shows as on or off.
    out << "stream-switched-on " << (slot.streamSwitchedOn ? 1 : 0) << "\n"
        << "spi-clock-hz " << slot.spiClockHz << "\n"
        << "flash-file " << slot.flash.path() << "\n"
        << "flash-status " << hexWord(slot.flash.status()) << "\n"
        << "flash-programs " << slot.flash.programs << "\n"
        << "flash-erases " << slot.flash.erases << "\n"
        << "flash-reads " << slot.flash.reads << "\n"
        << "flash-link-setups " << slot.flashLinkSetups << "\n"
        << "flash-ignored-while-busy " << slot.flash.ignoredWhileBusy << "\n"
        << "flash-refused-without-write-enable " << slot.flash.refusedWithoutWriteEnable << "\n"
        << "reconfigurations " << slot.reconfigurations << "\n"
        << "failed-reconfigurations " << slot.failedReconfigurations << "\n"
        << "fault flash-read " << slot.flash.readCorruptions << "\n"
        << "fault flash-program " << slot.flash.programFailures << "\n"
        << "fault flash-erase " << slot.flash.eraseFailures << "\n"
        << "fault flash-busy " << (slot.flash.stuckBusy ? "on" : "off") << "\n"
        << "fault reconfigure " << slot.reconfigureFailures << "\n"
        << "fault register-read " << slot.registerReadFaults << "\n";
    return out.str();
}

// Runs one command line and returns the whole reply; replies built here start with "ok" or "error:
// ". Commands without a slot are answered first. The rest pass three gates in order: a known name,
// a slot of 0..7, and a card in the slot where one is needed. The branches below rely on these
// gates and check only their own arguments.
std::string DeviceServer::handleCommand(const std::string &line)
{
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
        words.push_back(word);
    // A line of blanks alone gives no words, and words[0] below needs at least one.
    if (words.empty())
        return "error: empty command\n";
    const std::string &command = words[0];
    std::string error;
    std::ostringstream out;
    int slot = 0;
    // Scratch values shared by the branches; each branch fills them from its own arguments before
    // use.
    uint32_t a = 0, b = 0;

    if (command == "help")
        return std::string("ok\n") + helpText;
    // The clock gets the raw line and splits it itself. This stands before the slot checks because
    // the clock belongs to no slot.
    if (command == "rtc")
        return MainClock::instance() ? MainClock::instance()->command(line) : "error: no main clock\n";
    if (command == "status") {
        out << "ok\n";
        for (int i = 0; i <= 7; i++)
            out << slotStatus(i) << "\n";
        out << "watchdog-toggles " << rack_.watchdogToggles << "\n"
            << "temperatures " << rack_.dieTemperature << " " << rack_.ambientTemperature << "\n"
            << "bad-records " << badRecords_ << "\n";
        return out.str();
    }
    if (command == "debug") {
        out << "ok\n";
        // Stored lines are records as written to the debug device, with or without a newline. One
        // is added only where it is missing, so the reply has neither joined nor doubled lines.
        for (const std::string &text : debugLines_)
            out << text << (text.empty() || text.back() != '\n' ? "\n" : "");
        return out.str();
    }
    // Both numbers are parsed into locals before either is stored, so a bad second number leaves
    // the old pair in place. sscanf stops at the first character that does not fit, so "25C" is
    // read as 25.
    if (command == "temperatures") {
        double die = 0, ambient = 0;
        if (words.size() != 3 || sscanf(words[1].c_str(), "%lf", &die) != 1 ||
            sscanf(words[2].c_str(), "%lf", &ambient) != 1)
            return "error: temperatures takes two numbers\n";
        rack_.dieTemperature = die;
        rack_.ambientTemperature = ambient;
        return "ok\n";
    }
    // Names that take a slot as their first argument. A command missing here is answered as
    // unknown even if it has a branch below.
    static const char *slotCommands[] = {
        "card", "read",    "write",    "set",        "flash-read", "flash-write", "flash-erase", "fault",
        "push", "push-tr", "push-seq", "stream",     "commands",   "openers",     "power-cycle", "gauge",
        "line", "hang-up", "screen",   "screen-png", "key",        "keys",        "leds"};
    bool known = false;
    for (const char *name : slotCommands)
        known = known || command == name;
    // Tested before the slot, so a mistyped command is reported as unknown and not as a bad slot
    // number.
    if (!known)
        return "error: unknown command \"" + command + "\" (try help)\n";
    if (!slotArgument(words, 1, slot, error))
        return "error: " + error + "\n";
    Slot &state = rack_.slot(slot);
    // Inspecting openers and reading or writing registers work on an empty slot too. All other
    // slot commands are refused there, and that is why the branches below can use state.model
    // without a null check.
    bool needsCard = command != "openers" && command != "read" && command != "write";
    if (needsCard && !state.present)
        return "error: slot " + std::to_string(slot) + " is empty\n";

    if (command == "card")
        return "ok\n" + cardDetails(slot);
    // The display commands are not parsed here. The words go to the card's model, whose control()
    // returns false when it has no such command, and that false is what turns into "has no
    // display".
    if (command == "screen" || command == "screen-png" || command == "key" || command == "keys" ||
        command == "leds") {
        std::string reply;
        if (state.model->control(words, reply))
            return reply;
        return "error: slot " + std::to_string(slot) + " has no display\n";
    }
    // The slot's line object handles these in the same way. The pointer is tested first because a
    // card can be present without a gauge line.
    if (command == "gauge" || command == "line") {
        std::string reply;
        if (state.line && state.line->control(words, reply))
            return reply;
        return "error: slot " + std::to_string(slot) + " has no gauge line\n";
    }
    if (command == "read") {
        if (!wordArgument(words, 2, a, "register", error) || a > 0xFFFF)
            return "error: register must be 0..0xFFFF\n";
        // One register is read unless a count is given. The upper limit of 4096 also bounds the
        // buffer below, which is sized straight from this number.
        b = 1;
        if (words.size() > 3 && (!parseWord(words[3], b) || b < 1 || b > 4096))
            return "error: count must be 1..4096\n";
        // Inspection leaves an injected read fault for the next real request.
        int pendingFaults = state.registerReadFaults;
        state.registerReadFaults = 0;
        std::vector<uint32_t> values(b);
        rack_.readRegisters(slot, static_cast<uint16_t>(a), static_cast<uint16_t>(b), values.data());
        // Puts the saved fault count back. Without the save and restore, an inspection could use
        // up a fault meant for the program under test.
        state.registerReadFaults = pendingFaults;
        out << "ok\n";
        for (size_t i = 0; i < values.size(); i++)
            out << (i ? " " : "") << hexWord(values[i]);
        out << "\n";
        return out.str();
    }
    if (command == "write") {
        if (!wordArgument(words, 2, a, "register", error) || a > 0xFFFF || words.size() < 4)
            return "error: write takes a register and at least one value\n";
        // All values are parsed before the first one is written, so a bad word late in the line
        // leaves every register as it was. The write then takes the same rack call as a request
        // from a control device, transmit triggers included.
        std::vector<uint32_t> values;
        for (size_t i = 3; i < words.size(); i++) {
            if (!parseWord(words[i], b))
                return "error: value \"" + words[i] + "\" is not a number\n";
            values.push_back(b);
        }
        rack_.writeRegisters(slot, static_cast<uint16_t>(a), values.data(),
                             static_cast<uint16_t>(values.size()));
        return "ok\n";
    }
    if (command == "set") {
        if (words.size() != 5 || !parseWord(words[3], a) || !parseWord(words[4], b))
            return "error: set takes a name, a line and a value\n";
        // The model checks the name and the line range. A line number too large for int turns
        // negative in the cast, and the models with lines refuse it through their line < 0 test.
        if (!state.model->setValue(words[2], static_cast<int>(a), b, error))
            return "error: " + error + "\n";
        return "ok\n";
    }
    // The address is checked on its own and the count capped before the two are added, so the
    // 32-bit sum cannot wrap past the end check. A count of 0 passes and gives an empty hex line.
    if (command == "flash-read") {
        if (!wordArgument(words, 2, a, "address", error) || !wordArgument(words, 3, b, "count", error) ||
            a >= CARDDEV_FLASH_SIZE || b > 65536 || a + b > CARDDEV_FLASH_SIZE)
            return "error: flash-read takes an address and a count within the 2 MiB flash (at most 65536)\n";
        std::vector<uint8_t> bytes(b);
        state.flash.readDirect(a, b, bytes.data());
        out << "ok\n";
        char pair[3];
        for (uint8_t byte : bytes) {
            snprintf(pair, sizeof(pair), "%02x", byte);
            out << pair;
        }
        out << "\n";
        return out.str();
    }
    if (command == "flash-write") {
        // The hex digits must be one word without blanks. The even length ensures that each substr
        // below yields a full pair: "0aff" becomes the bytes 0x0a and 0xff.
        if (!wordArgument(words, 2, a, "address", error) || words.size() != 4 || words[3].size() % 2 != 0)
            return "error: flash-write takes an address and an even number of hex digits\n";
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < words[3].size(); i += 2) {
            std::string pair = words[3].substr(i, 2);
            // Checked by hand because strtoul would accept signs and a "0x" prefix and would
            // return 0 for text that is no number.
            if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "error: \"" + pair + "\" is not a hex byte\n";
            bytes.push_back(static_cast<uint8_t>(strtoul(pair.c_str(), nullptr, 16)));
        }
        if (a >= CARDDEV_FLASH_SIZE || a + bytes.size() > CARDDEV_FLASH_SIZE)
            return "error: bytes beyond the 2 MiB flash\n";
        state.flash.writeDirect(a, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return "ok\n";
    }
    if (command == "flash-erase") {
        if (!wordArgument(words, 2, a, "address", error) || a >= CARDDEV_FLASH_SIZE)
            return "error: flash-erase takes an address within the 2 MiB flash\n";
        std::vector<uint8_t> erased(CARDDEV_FLASH_SECTOR_SIZE, 0xFF);
        // The mask clears the low address bits, which rounds down to the start of the sector: with
        // 64 KiB sectors, 0x12345 gives 0x10000. This works only while the sector size is a power
        // of two. Writing 0xFF directly leaves the sector as an erase would.
        state.flash.writeDirect(a & ~(CARDDEV_FLASH_SECTOR_SIZE - 1), erased.data(),
                                CARDDEV_FLASH_SECTOR_SIZE);
        return "ok\n";
    }
    if (command == "fault") {
        if (words.size() != 4)
            return "error: fault takes a name and a count, on or off\n";
        const std::string &name = words[2];
        int count = 0;
        // -1 marks "on" until the fault's name decides what it means; a typed count is never
        // negative.
        if (words[3] == "on")
            count = -1;
        else if (words[3] == "off")
            count = 0;
        else if (parseWord(words[3], a) && a <= 1000000)
            count = static_cast<int>(a);
        else
            return "error: fault count must be a number, on or off\n";
        // "on" becomes 1,000,000,000 for the counted faults, a thousand times the largest count
        // that can be typed. flash-busy is a switch and looks only at zero or not zero, so any
        // count above 0 turns it on.
        int counted = count < 0 ? 1000000000 : count;
        if (name == "flash-read")
            state.flash.readCorruptions = counted;
        else if (name == "flash-program")
            state.flash.programFailures = counted;
        else if (name == "flash-erase")
            state.flash.eraseFailures = counted;
        else if (name == "flash-busy")
            state.flash.stuckBusy = count != 0;
        else if (name == "reconfigure")
            state.reconfigureFailures = counted;
        else if (name == "register-read")
            state.registerReadFaults = counted;
        else
            return "error: unknown fault \"" + name +
                   "\" (flash-read, flash-program, flash-erase, flash-busy, reconfigure, register-read)\n";
        return "ok\n";
    }
    if (command == "push" || command == "push-tr") {
        // Nothing is pushed until every word has been parsed, so a bad word cannot leave half a
        // sequence in the stream.
        std::vector<uint32_t> values;
        for (size_t i = 2; i < words.size(); i++) {
            if (!parseWord(words[i], a))
                return "error: word \"" + words[i] + "\" is not a number\n";
            values.push_back(a);
        }
        if (values.empty())
            return "error: push takes at least one word\n";
        // Both streams share pushStream; the kind chooses which openers get the words. Only the
        // I/O kind moves the slot's stream position.
        pushStream(slot, command == "push" ? DeviceKind::Io : DeviceKind::Transition, values.data(),
                   values.size());
        return "ok\n";
    }
    if (command == "push-seq") {
        if (!wordArgument(words, 2, a, "count", error) || !wordArgument(words, 3, b, "first", error) ||
            a > 10000000)
            return "error: push-seq takes a count (at most 10000000) and a first word\n";
        // The default is the largest record pushStream makes. As a larger value is refused, each
        // call below yields exactly one record and the wanted record size is kept.
        uint32_t perRecord = CARDDEV_STREAM_RECORD_MAX / 4;
        if (words.size() > 4 && (!wordArgument(words, 4, perRecord, "words per record", error) ||
                                 perRecord == 0 || perRecord > CARDDEV_STREAM_RECORD_MAX / 4))
            return "error: push-seq takes 1 to 2000 words per record\n";
        std::vector<uint32_t> values(a);
        // Unsigned addition wraps, so a sequence from 0xFFFFFFFF goes on with 0.
        for (uint32_t i = 0; i < a; i++)
            values[i] = b + i;
        // The last record takes what is left: 5 words at 2 per record go out as 2, 2 and 1. A
        // count of 0 pushes nothing and still answers ok.
        for (uint32_t at = 0; at < a; at += perRecord)
            pushStream(slot, DeviceKind::Io, values.data() + at, std::min(perRecord, a - at));
        return "ok\n";
    }
    if (command == "stream") {
        if (!wordArgument(words, 2, a, "rate", error) || a > 1000000)
            return "error: stream takes a rate of 0..1000000 samples per second\n";
        if (!state.model->streamsLineSamples())
            return "error: this card has no line stream\n";
        state.streamRate = a;
        // Drops what was still due at the old rate, so the new rate starts from zero.
        state.streamDue = 0;
        if (words.size() > 3) {
            if (!parseWord(words[3], b))
                return "error: the idle word must be a number\n";
            // The idle word applies only to a QuietLine. With another kind of line, or none, the
            // word must still be a number but has no effect.
            if (auto *quiet = dynamic_cast<QuietLine *>(state.line.get()))
                quiet->setIdleWord(b);
        }
        return "ok\n";
    }
    if (command == "commands") {
        out << "ok\n";
        // Each command shows its stream position, its trigger register and values, and the samples
        // sent with it. The sample count stands before the colon, so an empty list is still plain
        // to see.
        for (const TransmittedCommand &sent : state.commands) {
            out << "position " << sent.streamPosition << " register " << hexWord(sent.triggerRegister)
                << " values";
            for (uint32_t value : sent.triggerValues)
                out << " " << hexWord(value);
            out << " samples " << sent.samples.size() << ":";
            for (uint32_t sample : sent.samples)
                out << " " << hexWord(sample);
            out << "\n";
        }
        return out.str();
    }
    if (command == "openers") {
        out << "ok\n";
        // Debug and simulator control openers are stored under slot 0 only for want of a slot, so
        // they are filtered out; otherwise "openers 0" would list them as devices of that slot.
        for (const auto &opener : openers_)
            if (opener->slot == slot && opener->kind != DeviceKind::SimulatorControl &&
                opener->kind != DeviceKind::Debug)
                out << kindName(opener->kind) << " queued-bytes " << opener->queuedBytes << " sent-records "
                    << opener->sentRecords << " dropped-records " << opener->droppedRecords
                    << " dropped-bytes " << opener->droppedBytes << "\n";
        return out.str();
    }
    if (command == "hang-up") {
        // Only marks the openers; run() closes them at the end of its turn. The connection that
        // sent this command is spared, so the reply still reaches it.
        hangUp(slot);
        return "ok\n";
    }
    if (command == "power-cycle") {
        rack_.powerUp(slot);
        return "ok\n" + slotStatus(slot) + "\n";
    }
    // Reached only if a name is added to slotCommands without a branch of its own above.
    return "error: unknown command \"" + command + "\" (try help)\n";
}
