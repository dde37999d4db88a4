// Global numbering across the cards (gauges, gauge lines, 4-20 mA lines), the gauge list,
// the remote-id counter and the one-line-at-a-time slot cycling.
#include "System.h"

#include "cards/CardClasses.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "modbus/MODBUSMasterSlave.h"

namespace
{

// Slots run from 0 to 20. The value 21 is also passed as a slot meaning "past the last one", which
// turns the offset functions below into totals.
constexpr int SlotCount = 21;
// A line-mode slot is given up after this long without moving on.
constexpr quint32 LineModeSlotTimeoutMs = 5000;

bool countsAnalog420Lines(quint32 type)
{
    return type == CardType::Analog420Input || type == CardType::DGH_D5251;
}

} // namespace

// Counts the gauges in the slots before this one, which is the global index of the slot's first
// gauge. With 3 gauges in slot 2 and 2 in slot 5, slot 5 gives 3 and slot 21 gives 5.
int System::getGaugeIndexOffsetForSlot(int slot) const
{
    int total = 0;
    for (int walk = 0; walk < SlotCount; ++walk) {
        if (walk == slot)
            return total;
        const ExpansionCard *card = cardInSlot(walk);
        if (card && card->gaugeManager())
            total += int(card->gaugeManager()->gauges().size());
    }
    return slot < SlotCount ? 0 : total;
}

int System::getGaugeCount() const
{
    return getGaugeIndexOffsetForSlot(SlotCount);
}

int System::getAnalog420LineOffsetForSlot(int slot) const
{
    int total = 0;
    for (int walk = 0; walk < SlotCount; ++walk) {
        if (walk == slot)
            return total;
        const ExpansionCard *card = cardInSlot(walk);
        // A card takes four numbers whether or not its lines are powered, so switching a line does
        // not renumber the cards after it.
        if (card && countsAnalog420Lines(card->type()))
            total += 4;
    }
    return slot < SlotCount ? 0 : total;
}

int System::getAnalog420LineCount() const
{
    return getAnalog420LineOffsetForSlot(SlotCount);
}

int System::getGaugeLineOffsetForSlot(int slot, int address) const
{
    int count = 0;
    for (int walk = 0; walk < SlotCount; ++walk) {
        const ExpansionCard *card = cardInSlot(walk);
        if (!card)
            continue;
        if (card->type() == CardType::MODBUSMaster) {
            for (const MODBUSMasterSlave *slave : static_cast<const MODBUSMaster *>(card)->slaveList()) {
                // Slaves are numbered in list order. With two lines before this slot and slaves at
                // addresses 4, 7 and 9, address 7 gives 3.
                if (walk == slot && slave->address() == address)
                    return count;
                ++count;
            }
        }
        if (walk == slot)
            return count;
        if (card->gaugeManager())
            ++count;
    }
    return slot < SlotCount ? 0 : count;
}

int System::getGaugeLineCount() const
{
    // Slot 21 never matches during the walk, so the address -1 is not compared with any slave.
    return getGaugeLineOffsetForSlot(SlotCount, -1);
}

QString System::buildGaugeList() const
{
    QStringList entries;
    for (int walk = 0; walk < SlotCount; ++walk) {
        const ExpansionCard *card = cardInSlot(walk);
        if (!card || !card->gaugeManager())
            continue;
        for (const Gauge *gauge : card->gaugeManager()->gauges())
            entries << QStringLiteral("slt%1_adr%2").arg(gauge->slot()).arg(gauge->address());
    }
    return entries.join(QLatin1Char('\n'));
}

int System::getNextRemoteID()
{
    return m_nextRemoteID++;
}

// The timeout is checked when the slot is asked for, so this getter can itself move the cycle on.
int System::lineModeCurrentSlot()
{
    if (quint32(m_sliceTick - m_lineModeSelectionTick) > LineModeSlotTimeoutMs) {
        debug("lineModeCurrentSlot() current slot timeout!");
        lineModeGoToNextSlot();
    }
    return m_lineModeSlot;
}

void System::lineModeGoToNextSlot()
{
    if (!m_lineModeOneAtATime)
        return;
    auto isGaugeDriverSlot = [this](int slot) {
        const ExpansionCard *card = cardInSlot(slot);
        return card && CardType::isGaugeDriver(card->type());
    };
    int found = -1;
    // The search runs up to slot 20 and then wraps to 1. With drivers in slots 3 and 7 and slot 7
    // current, the first loop finds nothing and the second returns 3; with slot 7 alone it comes
    // back to 7.
    for (int slot = m_lineModeSlot + 1; slot <= 20 && found < 0; ++slot) {
        if (isGaugeDriverSlot(slot))
            found = slot;
    }
    for (int slot = 1; slot <= 19 && found < 0; ++slot) {
        if (isGaugeDriverSlot(slot))
            found = slot;
    }
    // Without a driver the slot parks at 20, so the next search skips the first loop and starts
    // again from slot 1.
    m_lineModeSlot = found < 0 ? 20 : found;
    // Restarting the tick gives the chosen slot its full time, even when the search returned to
    // the same slot.
    m_lineModeSelectionTick = m_sliceTick;
    debug("lineModeGoToNextSlot() selected slot %d", m_lineModeSlot);
}
