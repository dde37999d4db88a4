// Card models: gauge driver (line stream, command trigger), VKD I/O, 4-20 mA input,
// display (DisplayCardModel.cpp), wireless board and gauge simulator, listed once in the card type table.
#include "CardModels.h"
#include "DisplayCardModel.h"

#include "CardTypeTable.h"

#include <cstdio>

bool CardModel::setValue(const std::string &name, int, uint32_t, std::string &error)
{
    error = "this card has no value \"" + name + "\"";
    return false;
}

namespace
{

// Gauge driver and gauge simulator cards: line samples on the I/O device; a write to
// the command registers 0x310/0x311 sends the samples written before it.
class GaugeDriverModel : public CardModel
{
public:
    bool isTransmitTrigger(uint16_t reg) const override { return reg == 0x310 || reg == 0x311; }
    bool streamsLineSamples() const override { return true; }
    void writeRegister(uint16_t reg, uint32_t value) override
    {
        if (reg == 0x100)
            voltageCounts_ = value;
        else if (reg == 0x101)
            currentLimitCounts_ = value;
    }
    std::vector<std::string> describe() const override
    {
        return {"voltage-dac " + std::to_string(voltageCounts_),
                "current-limit-dac " + std::to_string(currentLimitCounts_)};
    }

private:
    uint32_t voltageCounts_ = 0;
    uint32_t currentLimitCounts_ = 0;
};

// Three 4-20 mA inputs (0x620..0x622, bit 24 = line fault) and two outputs
// (0x630/0x631: DAC counts written, bit 16 = output fault on read).
class VkdIoModel : public CardModel
{
public:
    bool readRegister(uint16_t reg, uint32_t &value) override
    {
        if (reg >= 0x620 && reg <= 0x622) {
            int line = reg - 0x620;
            value = (inputs_[line] & 0xFFFFFF) | (inputFaults_[line] ? 1u << 24 : 0);
            return true;
        }
        if (reg == 0x630 || reg == 0x631) {
            int line = reg - 0x630;
            value = (outputs_[line] & 0xFFFF) | (outputFaults_[line] ? 1u << 16 : 0);
            return true;
        }
        return false;
    }
    void writeRegister(uint16_t reg, uint32_t value) override
    {
        if (reg == 0x630 || reg == 0x631) {
            outputs_[reg - 0x630] = value;
            outputWrites_[reg - 0x630]++;
        }
    }
    bool setValue(const std::string &name, int line, uint32_t value, std::string &error) override
    {
        int lines = name == "output-fault" ? 2 : 3;
        if (line < 0 || line >= lines) {
            error = name + " line must be 0.." + std::to_string(lines - 1);
            return false;
        }
        if (name == "input")
            inputs_[line] = value;
        else if (name == "input-fault")
            inputFaults_[line] = value != 0;
        else if (name == "output-fault")
            outputFaults_[line] = value != 0;
        else
            return CardModel::setValue(name, line, value, error);
        return true;
    }
    std::vector<std::string> describe() const override
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 3; i++)
            lines.push_back("input " + std::to_string(i) + " " + std::to_string(inputs_[i]) +
                            (inputFaults_[i] ? " fault" : ""));
        for (int i = 0; i < 2; i++)
            lines.push_back("output " + std::to_string(i) + " " + std::to_string(outputs_[i]) +
                            (outputFaults_[i] ? " fault" : "") + " writes " +
                            std::to_string(outputWrites_[i]));
        return lines;
    }

private:
    uint32_t inputs_[3] = {0, 0, 0};
    bool inputFaults_[3] = {false, false, false};
    uint32_t outputs_[2] = {0, 0};
    uint32_t outputWrites_[2] = {0, 0};
    bool outputFaults_[2] = {false, false};
};

// Four current loops: counts on registers 1..4 (the raw word as set, so words beyond
// 15 bits or with the top bit set reach the reader), read as 0 while the loop supply
// (17..20, 0x308 = on) is off; register 22 reconfigures the ADCs: a 1 starts it and the
// 0 after it completes it. A 1 left without its 0 shows as "adc-reconfigure open".
class Analog420Model : public CardModel
{
public:
    bool readRegister(uint16_t reg, uint32_t &value) override
    {
        if (reg >= 1 && reg <= 4) {
            value = powered_[reg - 1] ? counts_[reg - 1] : 0;
            return true;
        }
        return false;
    }
    void writeRegister(uint16_t reg, uint32_t value) override
    {
        if (reg >= 17 && reg <= 20)
            powered_[reg - 17] = value == 0x308;
        else if (reg == 22 && value == 1)
            reconfigureOpen_ = true;
        else if (reg == 22 && value == 0 && reconfigureOpen_) {
            reconfigureOpen_ = false;
            reconfigurations_++;
        }
    }
    bool setValue(const std::string &name, int line, uint32_t value, std::string &error) override
    {
        if (name != "input")
            return CardModel::setValue(name, line, value, error);
        if (line < 0 || line > 3) {
            error = "input line must be 0..3";
            return false;
        }
        counts_[line] = value;
        return true;
    }
    std::vector<std::string> describe() const override
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 4; i++)
            lines.push_back("input " + std::to_string(i) + " " + std::to_string(counts_[i]) +
                            (powered_[i] ? " powered" : " off"));
        lines.push_back("adc-reconfigurations " + std::to_string(reconfigurations_));
        lines.push_back(std::string("adc-reconfigure ") + (reconfigureOpen_ ? "open" : "closed"));
        return lines;
    }

private:
    uint32_t counts_[4] = {0, 0, 0, 0};
    bool powered_[4] = {false, false, false, false};
    uint32_t reconfigurations_ = 0;
    bool reconfigureOpen_ = false;
};

// Bottom wireless board: register 3 takes the serial clock divisor.
class WirelessModel : public CardModel
{
public:
    void writeRegister(uint16_t reg, uint32_t value) override
    {
        if (reg == 3)
            baudDivisor_ = value;
    }
    std::vector<std::string> describe() const override
    {
        return {"baud-divisor " + std::to_string(baudDivisor_)};
    }

private:
    uint32_t baudDivisor_ = 0;
};

class GenericModel : public CardModel
{
};

template <class Model> std::unique_ptr<CardModel> create()
{
    return std::make_unique<Model>();
}

// The card type table: one line per card type.
const RackCardType cardTypes[] = {
    {"gauge-driver", CardType::GaugeDriver, true, create<GaugeDriverModel>},
    {"gauge-driver-vkd", CardType::GaugeDriverVKD, true, create<GaugeDriverModel>},
    {"vkd-io", CardType::VKDIO, false, create<VkdIoModel>},
    {"analog-420-input", CardType::Analog420Input, false, create<Analog420Model>},
    {"display", CardType::Display, true,
     [] { return std::unique_ptr<CardModel>(new DisplayCardModel(false)); }},
    {"display-oled", CardType::DisplayGraphic, true,
     [] { return std::unique_ptr<CardModel>(new DisplayCardModel(true)); }},
    {"bottom-wireless-board", CardType::BottomWirelessBoard, false, create<WirelessModel>},
    {"gaugesimcard", CardType::GaugeSimulator, false, create<GaugeDriverModel>},
};

} // namespace

const RackCardType *findCardType(const std::string &name)
{
    for (const RackCardType &type : cardTypes)
        if (name == type.name)
            return &type;
    return nullptr;
}

std::string cardTypeNames()
{
    std::string names;
    for (const RackCardType &type : cardTypes)
        names += (names.empty() ? "" : ", ") + std::string(type.name);
    return names;
}

std::unique_ptr<CardModel> createGenericCard()
{
    return std::make_unique<GenericModel>();
}

bool bootsFromAddressZero(uint32_t boardId)
{
    for (const RackCardType &type : cardTypes)
        if (type.boardId == boardId)
            return type.bootsFromAddressZero;
    return false;
}
