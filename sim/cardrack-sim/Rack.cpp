// Register files, flash link, driver requests and FPGA reconfiguration of the rack.
#include "Rack.h"

#include "CardFlashBlocks.h"
#include "CardTypeTable.h"

#include "GaugeLine.h"
#include "SimCardLine.h"
#include "carddev_protocol.h"
#include "unit_root.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>

// Models eight card slots: load fills them from a rack description, and powerUp settles which FPGA
// version each one runs. Register access arrives by slot number and is routed to the flash link,
// the reconfigure logic, the line, the card model or a plain register map. Command samples collect
// in the slot until a trigger write hands them to its line, whose answer words go to emitStream;
// idleSamples fills the stream in between. Flash contents decide the version: an image counts as
// known when it matches a bit file on disk.
static const size_t commandLogLength = 32;
static const uint8_t bitFileStart[13] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F,
                                         0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
static const size_t imagePrefixLength = 38; // 0xFF bytes programmed before the bitstream

static std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// Walks the file's sections: a fixed start, fields a to d with two-byte lengths, then field e with
// a four-byte length and the bitstream. The output is assigned only once everything fits, so a
// false result leaves it untouched.
bool readBitStream(const std::string &path, std::vector<uint8_t> &contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = sizeof(bitFileStart);
    if (file.size() < at || memcmp(file.data(), bitFileStart, at) != 0)
        return false;
    for (char key : {'a', 'b', 'c', 'd'}) {
        if (at + 3 > file.size() || file[at] != static_cast<uint8_t>(key))
            return false;
        size_t length = (file[at + 1] << 8) | file[at + 2];
        // Steps over the key, the length and the data: a length of 10 moves on by 13. This may
        // pass the end of the file, which the size checks that follow catch before the next read.
        at += 3 + length;
    }
    if (at + 5 > file.size() || file[at] != 'e')
        return false;
    size_t length = (size_t(file[at + 1]) << 24) | (size_t(file[at + 2]) << 16) |
                    (size_t(file[at + 3]) << 8) | file[at + 4];
    at += 5;
    if (at + length > file.size())
        return false;
    contents.assign(file.begin() + at, file.begin() + at + length);
    return true;
}

// Expects eight characters, an underscore and eight hex digits; anything may follow.
// "GAUGECRD_00000021.bit" gives 0x21, or 33.
bool versionFromBitFileName(const std::string &fileName, uint32_t &version)
{
    if (fileName.size() < 17 || fileName[8] != '_')
        return false;
    std::string digits = fileName.substr(9, 8);
    // strtoul would stop quietly at the first odd character and return a partial number, so the
    // digits are checked beforehand.
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    version = static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16));
    return true;
}

Rack::Rack()
{
    for (int i = 0; i < 8; i++)
        slots_[i].number = i;
}

void Rack::say(const std::string &line) const
{
    if (log)
        log(line);
}

// Sets up each card in order: model, line, flash, calibration block, registers, model values,
// power-up. The first failure returns with the cards before it already loaded and the failing one
// partly set up.
bool Rack::load(const RackDescription &description, std::string &error)
{
    dieTemperature = description.dieTemperature;
    ambientTemperature = description.ambientTemperature;
    firmwareDirs = description.firmwareDirs;
    images = description.images;
    for (const CardDescription &card : description.cards) {
        Slot &slot = slots_[card.slot];
        slot.present = true;
        slot.typeName = card.typeName.empty() ? hex(card.boardId) : card.typeName;
        slot.boardId = card.boardId;
        slot.powerUpVersion = card.fpgaVersion;
        // A card without a type name, or with one the table does not know, gets the generic model.
        const RackCardType *type = card.typeName.empty() ? nullptr : findCardType(card.typeName);
        slot.model = type ? type->create() : createGenericCard();
        slot.line = std::make_unique<QuietLine>(card.streamWord, card.marker);
        // A rate of 0 makes idleSamples produce nothing for this slot.
        slot.streamRate = slot.model->streamsLineSamples() ? card.streamRate : 0;
        if (!card.gauges.empty()) {
            // Transition-mode cards: the integrated board or an FPGA version of 32 or more.
            const bool transitionMode = card.boardId == CardType::GaugeDriverVKD || card.fpgaVersion >= 32;
            // The line keeps a pointer to the slot's register map and sees later writes through
            // it, so the map must outlive the line and stay where it is.
            auto line = std::make_unique<GaugeLine>(&slot.registers, transitionMode, card.streamRate);
            for (size_t i = 0; i < card.gauges.size(); i++) {
                std::string why;
                if (!line->addGauge(card.gauges[i], why)) {
                    error = description.fileName + ":" + std::to_string(card.gaugeLines[i]) + ": " + why;
                    return false;
                }
            }
            slot.line = std::move(line);
            // Gauge answers travel in the line samples, so a card with gauges streams even if its
            // model or description gave no rate.
            if (slot.streamRate == 0)
                slot.streamRate = 10000;
        }
        // Comes after the gauge branch, so for this type the simulator line replaces whichever
        // line was set above.
        if (card.typeName == "gaugesimcard") {
            if (slot.streamRate == 0)
                slot.streamRate = 10000;
            auto line = std::make_unique<SimCardLine>(&slot.registers, card.streamWord, slot.streamRate,
                                                      card.listenSlot);
            // A transition-mode simulator card (FPGA version 32 or more) also gives intervals.
            line->setTransitionMode(card.fpgaVersion >= 32);
            slot.line = std::move(line);
        }
        if (!slot.flash.open(card.flashPath, error)) {
            error = "slot " + std::to_string(card.slot) + ": " + error;
            return false;
        }
        slot.flash.setTiming(description.pageProgramMicros, description.sectorEraseMillis);
        if (!card.calBlock.empty()) {
            std::string why;
            if (!writeCardFlashBlock(card.typeName, card.calBlock, slot.flash, why)) {
                error = description.fileName + ":" + std::to_string(card.calBlockLine) + ": slot " +
                        std::to_string(card.slot) + ": " + why;
                return false;
            }
        }
        // Stored straight in the map: these starting values do not pass through writeRegister, so
        // they cannot drive the flash link, start a reconfiguration or notify the model.
        for (const auto &reg : card.registers)
            slot.registers[reg.first] = reg.second;
        for (const ModelValue &value : card.values) {
            std::string why;
            if (!slot.model->setValue(value.name, value.line, value.value, why)) {
                error = description.fileName + ":" + std::to_string(value.sourceLine) + ": slot " +
                        std::to_string(card.slot) + ": " + why;
                return false;
            }
        }
        // Comes last because it may identify the image in flash, which must be open and hold its
        // calibration block by then.
        powerUp(card.slot);
    }
    return true;
}

// Starts from the described version and locks reconfiguration. On boards that boot from address
// zero, a recognised image there overrides that version; an unknown one leaves it.
void Rack::powerUp(int number)
{
    Slot &slot = slots_[number];
    slot.fpgaVersion = slot.powerUpVersion;
    slot.reconfigureUnlocked = false;
    uint32_t version = 0;
    if (slot.present && bootsFromAddressZero(slot.boardId) && identifyImage(slot.flash, 0, version)) {
        slot.fpgaVersion = version;
        say("slot " + std::to_string(number) + ": booted image at 0x00000, version " + hex(version));
    }
}

// Compares flash with each candidate and takes the first match: images listed in the description
// come first, then the unit's firmware folder, then the configured folders. A listed image
// therefore reports its listed version even when a file name says otherwise. version is left alone
// when nothing matches.
bool Rack::identifyImage(const SpiFlash &flash, uint32_t address, uint32_t &version) const
{
    std::vector<FirmwareImage> candidates = images;
    std::vector<std::string> folders = firmwareDirs;
    char unitFolder[4096];
    if (unit_root_path("/root/firmware", unitFolder, sizeof(unitFolder)) > 0)
        folders.insert(folders.begin(), unitFolder);
    for (const std::string &folder : folders) {
        // A folder that cannot be opened is skipped, so missing firmware folders are not an error.
        DIR *dir = opendir(folder.c_str());
        if (!dir)
            continue;
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            uint32_t named = 0;
            if (name.size() > 4 && versionFromBitFileName(name, named))
                candidates.push_back({folder + "/" + name, named});
        }
        closedir(dir);
    }
    for (const FirmwareImage &candidate : candidates) {
        std::vector<uint8_t> contents;
        if (!readBitStream(candidate.path, contents))
            continue;
        // Flash holds the 0xFF prefix ahead of the bitstream, so the comparison needs it too: a
        // bitstream of 100 bytes is compared as 138, with its data starting at 38.
        std::vector<uint8_t> image(imagePrefixLength + contents.size(), 0xFF);
        std::copy(contents.begin(), contents.end(), image.begin() + imagePrefixLength);
        if (flash.matches(address, image)) {
            version = candidate.version;
            return true;
        }
    }
    return false;
}

void Rack::readRegisters(int number, uint16_t reg, uint16_t count, uint32_t *out)
{
    Slot &slot = slots_[number];
    // One injected fault spoils a whole request, not a single register: with one fault pending, a
    // read of four registers returns four words of 0xFFFFFFFF and the next read is normal.
    bool fault = slot.registerReadFaults > 0;
    if (fault)
        slot.registerReadFaults--;
    for (uint16_t i = 0; i < count; i++)
        out[i] = fault ? 0xFFFFFFFFu : readRegister(slot, static_cast<uint16_t>(reg + i));
}

// Sources are asked in a fixed order: identity and flash registers, the line, the model, then the
// last value written. An empty slot or a register nobody set reads 0.
uint32_t Rack::readRegister(Slot &slot, uint16_t reg)
{
    if (!slot.present)
        return 0;
    switch (reg) {
    case CARDDEV_REG_BOARD_ID:
        return slot.boardId;
    case CARDDEV_REG_FPGA_VERSION:
        return slot.fpgaVersion;
    case CARDDEV_REG_FLASH_WORD:
        return slot.flashReceivedWord;
    case CARDDEV_REG_FLASH_DATA:
        return slot.flashDataWord;
    case CARDDEV_REG_FLASH_BYTE:
        return slot.flashByte;
    default:
        break;
    }
    uint32_t value = 0;
    // The line goes before the model and the map, so a register it answers itself hides any value
    // written there.
    if (slot.line && slot.line->readRegister(reg, value))
        return value;
    if (slot.model->readRegister(reg, value))
        return value;
    auto found = slot.registers.find(reg);
    return found == slot.registers.end() ? 0 : found->second;
}

void Rack::writeRegisters(int number, uint16_t reg, const uint32_t *values, uint16_t count)
{
    Slot &slot = slots_[number];
    if (!slot.present || count == 0)
        return;
    // A trigger write is handled as one block, so the line receives all its values together and
    // the command is sent once.
    if (slot.model->isTransmitTrigger(reg)) {
        transmit(slot, reg, values, count);
        return;
    }
    // A FIFO register takes every value at the same address; other blocks spread upward. Three
    // values at r go to r, r, r here, but to r, r + 1, r + 2 below.
    if (slot.model->isFifoRegister(reg)) {
        for (uint16_t i = 0; i < count; i++)
            writeRegister(slot, reg, values[i]);
        return;
    }
    for (uint16_t i = 0; i < count; i++)
        writeRegister(slot, static_cast<uint16_t>(reg + i), values[i]);
}

void Rack::writeRegister(Slot &slot, uint16_t reg, uint32_t value)
{
    if (reg >= CARDDEV_REG_FLASH_WORD && reg <= CARDDEV_REG_FLASH_CONTROL) {
        writeFlashRegister(slot, reg, value);
        return;
    }
    // Reconfiguring takes two writes in a row to this register: the unlock word, then the
    // reconfigure word. Any other value in between locks it again.
    if (reg == CARDDEV_REG_FPGA_RECONFIGURE) {
        if (value == CARDDEV_FPGA_UNLOCK_WORD) {
            slot.reconfigureUnlocked = true;
        } else if (value == CARDDEV_FPGA_RECONFIGURE_WORD && slot.reconfigureUnlocked) {
            reconfigure(slot);
        } else {
            if (value == CARDDEV_FPGA_RECONFIGURE_WORD)
                say("slot " + std::to_string(slot.number) + ": reconfigure word without unlock ignored");
            slot.reconfigureUnlocked = false;
        }
        return;
    }
    // Writes to the identity registers are dropped; the version changes only through powerUp and
    // reconfigure.
    if (reg == CARDDEV_REG_BOARD_ID || reg == CARDDEV_REG_FPGA_VERSION)
        return;
    // The map is updated before the model is told, so both hold the new value afterwards.
    slot.registers[reg] = value;
    slot.model->writeRegister(reg, value);
}

void Rack::writeFlashRegister(Slot &slot, uint16_t reg, uint32_t value)
{
    // Each byte sent brings one back. flashReceivedWord shifts it in whichever register was used,
    // so it holds the last four bytes with the oldest on top: 01 02 03 04 reads 0x01020304.
    auto clock = [&](uint8_t out) {
        uint8_t in = slot.flash.transfer(out);
        slot.flashReceivedWord = (slot.flashReceivedWord << 8) | in;
        return in;
    };
    switch (reg) {
    case CARDDEV_REG_FLASH_CONTROL:
        // Values 1 and 5 both select the chip, with 5 also counted as a link setup; any other
        // value releases it.
        if (value == 1 || value == 5) {
            if (value == 5)
                slot.flashLinkSetups++;
            slot.flash.select();
        } else {
            slot.flash.release();
        }
        break;
    case CARDDEV_REG_FLASH_WORD:
        // This register sends its top byte first, the opposite of the data register below.
        for (int shift = 24; shift >= 0; shift -= 8)
            clock(static_cast<uint8_t>(value >> shift));
        break;
    case CARDDEV_REG_FLASH_DATA: {
        // Lowest byte first in both directions: 0x44332211 sends 0x11 first, and the first byte
        // received lands in the low eight bits.
        uint32_t received = 0;
        for (int i = 0; i < 4; i++)
            received |= uint32_t(clock(static_cast<uint8_t>(value >> (8 * i)))) << (8 * i);
        slot.flashDataWord = received;
        break;
    }
    case CARDDEV_REG_FLASH_BYTE:
        slot.flashByte = clock(static_cast<uint8_t>(value));
        break;
    }
}

void Rack::reconfigure(Slot &slot)
{
    // The unlock is used up before anything can fail, so each further attempt needs a new unlock
    // word.
    slot.reconfigureUnlocked = false;
    slot.reconfigurations++;
    // The mask wraps the address into the flash, which relies on the flash size being a power of
    // two.
    uint32_t address = readRegister(slot, CARDDEV_REG_FPGA_IMAGE_ADDRESS) & (CARDDEV_FLASH_SIZE - 1);
    uint32_t version = 0;
    std::string where = "slot " + std::to_string(slot.number) + ": reconfigure from " + hex(address);
    // An injected failure is taken before the flash is looked at, so even a good image leaves the
    // version as it was.
    if (slot.reconfigureFailures > 0) {
        slot.reconfigureFailures--;
        slot.failedReconfigurations++;
        say(where + " failed (injected fault)");
        return;
    }
    if (!identifyImage(slot.flash, address, version)) {
        // An FPGA that cannot load the image falls back to the image it runs.
        slot.failedReconfigurations++;
        say(where + ": no known image there, version stays " + hex(slot.fpgaVersion));
        return;
    }
    slot.fpgaVersion = version;
    say(where + ": now version " + hex(version));
}

void Rack::transmit(Slot &slot, uint16_t reg, const uint32_t *values, uint16_t count)
{
    // The hook runs before the stream position is read, so any advance it causes is included in
    // the logged command.
    if (beforeTransmit)
        beforeTransmit(slot.number);
    TransmittedCommand command;
    command.streamPosition = slot.streamPosition;
    // The swap takes the collected samples and leaves the slot's buffer empty for the next
    // command.
    command.samples.swap(slot.pendingCommandSamples);
    command.triggerRegister = reg;
    command.triggerValues.assign(values, values + count);
    // Stored before the line is called, because a gauge line looks up its registers in this map
    // while it handles the command.
    for (uint16_t i = 0; i < count; i++)
        slot.registers[static_cast<uint16_t>(reg + i)] = values[i];
    std::vector<uint32_t> words;
    slot.line->transmit(command.samples, reg, command.triggerValues, words);
    // Simulator cards that listen to this slot hear the command as it is played.
    for (Slot &other : slots_) {
        // The cast gives null for other kinds of line and for slots without one, so only simulator
        // cards remain.
        auto *listener = dynamic_cast<SimCardLine *>(other.line.get());
        if (!listener || listener->listenSlot() != slot.number || &other == &slot || command.samples.empty())
            continue;
        const auto divider = slot.registers.find(0x303);
        // The play rate comes from the sender's divider: 2599 gives 26e6 / 2600 = 10000 samples
        // per second. An unset or zero divider counts as 4800.
        const double rate =
            divider != slot.registers.end() && divider->second > 0 ? 26e6 / (divider->second + 1.0) : 4800.0;
        listener->hear(command.samples, rate);
    }
    // The move empties command, so the line and the listeners must have used its samples before
    // this.
    slot.commands.push_back(std::move(command));
    slot.commandCount++;
    // Only the newest 32 commands are kept, while commandCount goes on counting all of them.
    if (slot.commands.size() > commandLogLength)
        slot.commands.pop_front();
    if (!words.empty() && emitStream)
        emitStream(slot.number, words);
}

void Rack::driverRequest(uint16_t reg, uint16_t count, uint32_t *out)
{
    // Cleared first, so entries a request does not fill, and unknown requests, read as zero.
    std::fill(out, out + count, 0u);
    switch (reg) {
    case CARDDEV_DRIVER_TEMPERATURES:
        // Tenths of a degree, cut toward zero. The signed step keeps negatives as two's
        // complement: -2.5 becomes -25, or 0xFFFFFFE7.
        if (count >= 1)
            out[0] = static_cast<uint32_t>(static_cast<int32_t>(dieTemperature * 10.0));
        if (count >= 2)
            out[1] = static_cast<uint32_t>(static_cast<int32_t>(ambientTemperature * 10.0));
        break;
    case CARDDEV_DRIVER_CARD_TYPES:
        // Entry 0 is slot 1: slot 0 is not reported, and entries past the seventh stay zero.
        for (uint16_t i = 0; i < count && i < 7; i++)
            out[i] = slots_[i + 1].present ? slots_[i + 1].boardId : 0;
        break;
    case CARDDEV_DRIVER_WATCHDOG:
        watchdogToggles++;
        break;
    default:
        badDriverRequests++;
        say("unknown driver request " + std::to_string(reg) + " answered with zeros");
        break;
    }
}

// Samples may arrive in several pieces; they queue here in order until a trigger write sends them
// as one command.
void Rack::takeCommandSamples(int number, const uint32_t *words, size_t count)
{
    Slot &slot = slots_[number];
    // Unsent samples are bounded so that a writer without triggers cannot grow us forever.
    if (slot.pendingCommandSamples.size() + count > 65536) {
        say("slot " + std::to_string(number) + ": command samples without a trigger dropped");
        // Only the older samples go; the new piece is still stored. With 65000 waiting, a piece of
        // 1000 leaves just those 1000.
        slot.pendingCommandSamples.clear();
    }
    slot.pendingCommandSamples.insert(slot.pendingCommandSamples.end(), words, words + count);
}

bool Rack::ioctl(int number, uint32_t request, uint32_t argument)
{
    Slot &slot = slots_[number];
    if (request == CARDDEV_IOCTL_STREAM_ON) {
        // Any non-zero argument switches the stream on.
        slot.streamSwitchedOn = argument != 0;
        return true;
    }
    if (request == CARDDEV_IOCTL_SPI_CLOCK) {
        slot.spiClockHz = argument & 0x0FFFFFFF;
        return true;
    }
    say("unknown ioctl " + hex(request) + " on slot " + std::to_string(number));
    return false;
}

void Rack::idleSamples(int number, double seconds, size_t maxWords, std::vector<uint32_t> &out)
{
    Slot &slot = slots_[number];
    out.clear();
    if (slot.streamRate == 0)
        return;
    // A rate the line derives from its registers wins over the rack file's and may change between
    // calls.
    const double rate = slot.line->sampleRate() > 0 ? slot.line->sampleRate() : slot.streamRate;
    // streamDue carries the fraction over to the next call: 12.5 samples due give 12 now and leave
    // 0.5, so the average rate holds even with short intervals.
    slot.streamDue += seconds * rate;
    size_t n = static_cast<size_t>(slot.streamDue);
    // A stalled simulator catches up at most one second of samples.
    if (n > rate)
        n = static_cast<size_t>(rate), slot.streamDue = static_cast<double>(n);
    // Samples beyond the caller's limit stay due for the next call, as only n is subtracted.
    n = std::min(n, maxWords);
    slot.streamDue -= n;
    out.resize(n);
    // The position is passed on but not advanced here.
    slot.line->idleSamples(slot.streamPosition, out.data(), n);
}
