// The card tables of the configuration, one row per card kind.
#include "ConfigCardTables.h"

#include "cards/CardClasses.h"

namespace ConfigCardTables
{

namespace
{

// Decides which card object belongs in a slot, from a configuration entry's type text, a detected
// card type or the kind of a port process. Each of the three tables pairs its key with a maker
// function, and the lookups scan the table and return a row or maker without creating anything.
// The makers share one signature so that any of them fits any table; this one ignores the detected
// type, for classes that need only slot and parent.
template <typename Card> ExpansionCard *makeCard(int slot, quint32, QObject *parent)
{
    return new Card(slot, parent);
}

// Fixes the type to the one the entry names, so the card is a plain gauge driver even when the
// slot reports something else or nothing.
ExpansionCard *makeGaugeDriver(int slot, quint32, QObject *parent)
{
    return new GaugeDriverCard(slot, CardType::GaugeDriver, parent);
}

ExpansionCard *makeGaugeDriverVKD(int slot, quint32, QObject *parent)
{
    return new GaugeDriverCard(slot, CardType::GaugeDriverVKD, parent);
}

// Gauge-driver and display cards are made with the type the slot reports.
ExpansionCard *makeGaugeDriverOfType(int slot, quint32 detectedType, QObject *parent)
{
    return new GaugeDriverCard(slot, detectedType, parent);
}

// Passes on the reported type because one class serves both display types.
ExpansionCard *makeDisplay(int slot, quint32 detectedType, QObject *parent)
{
    return new DisplayCard(slot, detectedType, parent);
}

// A row's detected type matters only under UnlessDetected, so rows with another rule hold 0. The
// slot limit is per row: an entry for "gauge-driver-vkd" may name slot 4 but not slot 5.
const CardEntryKind cardEntryKinds[] = {
    {"gauge-driver", CardType::GaugeDriver, DisableRule::UnlessDetected, HighestSlot, makeGaugeDriver},
    {"gauge-driver-vkd", CardType::GaugeDriverVKD, DisableRule::UnlessDetected, 4, makeGaugeDriverVKD},
    {"modbus-master-driver", 0, DisableRule::Always, HighestSlot, makeCard<MODBUSMaster>},
    {"tarvix-driver", 0, DisableRule::Always, HighestSlot, makeCard<TarvixCard>},
    {"chargewatch-driver", 0, DisableRule::Never, HighestSlot, makeCard<MorningstarRD1Card>},
    {"analog-420-input", CardType::Analog420Input, DisableRule::UnlessDetected, HighestSlot,
     makeCard<Analog420InputCard>},
    {"vkd-io", CardType::VKDIO, DisableRule::UnlessDetected, HighestSlot, makeCard<VKDIOCard>},
    {"display", 0, DisableRule::UnlessDisplay, HighestSlot, makeDisplay},
    {"bottom-wireless-board", CardType::BottomWirelessBoard, DisableRule::UnlessDetected, HighestSlot,
     makeCard<BottomWirelessBoard>},
    {"voltsampler-driver", 0, DisableRule::Always, HighestSlot, makeCard<DGH_D5251_Card>},
    {"vkdrelay-driver", 0, DisableRule::Always, HighestSlot, makeCard<VKDRelay_Card>},
    {"gaugesimcard", CardType::GaugeSimulator, DisableRule::UnlessDetected, HighestSlot,
     makeCard<GaugeSimCard>},
};

struct DefaultCardKind {
    quint32 detectedType;
    MakeCard make;
};

// Both gauge-driver types share one maker here, since the detected type that selected the row also
// tells the card which it is.
const DefaultCardKind defaultCardKinds[] = {
    {CardType::GaugeDriver, makeGaugeDriverOfType},
    {CardType::GaugeDriverVKD, makeGaugeDriverOfType},
    {CardType::Tarvix, makeCard<TarvixCard>},
    {CardType::MODBUSMaster, makeCard<MODBUSMaster>},
    {CardType::DGH_D5251, makeCard<DGH_D5251_Card>},
    {CardType::VKDRelay, makeCard<VKDRelay_Card>},
    {CardType::MorningstarRD1, makeCard<MorningstarRD1Card>},
    {CardType::Analog420Input, makeCard<Analog420InputCard>},
    {CardType::VKDIO, makeCard<VKDIOCard>},
    {CardType::GaugeSimulator, makeCard<GaugeSimCard>},
    {CardType::Display, makeDisplay},
    {CardType::DisplayGraphic, makeDisplay},
    {CardType::BottomWirelessBoard, makeCard<BottomWirelessBoard>},
};

// Kinds 7 and 11 make the same card class but differ in slot: the first follows its port, the
// second is fixed at 13.
const VirtualCardKind virtualCardKinds[] = {
    {7, -1, "MODBUSMaster", makeCard<MODBUSMaster>},  // serial MODBUS master
    {11, 13, "MODBUSMaster", makeCard<MODBUSMaster>}, // TCP MODBUS master
    {9, -1, "Tarvix", makeCard<TarvixCard>},          // sensor hub poller
    {5, -1, "MorningstarRD1", makeCard<MorningstarRD1Card>},
    {4, -1, "DGH D5251", makeCard<DGH_D5251_Card>},
    {10, -1, "VKDRelay", makeCard<VKDRelay_Card>},
};

} // namespace

const CardEntryKind *findCardEntryKind(QStringView typeText)
{
    for (const CardEntryKind &kind : cardEntryKinds)
        if (typeText == QLatin1String(kind.typeText))
            return &kind;
    return nullptr;
}

// For example, a "vkd-io" entry on a slot that reports 0 starts disabled, while
// "chargewatch-driver" is left as made whatever the slot reports.
bool disabledBeforeLoad(const CardEntryKind &kind, quint32 detectedType)
{
    switch (kind.rule) {
    case DisableRule::UnlessDetected:
        return detectedType != kind.detectedType;
    case DisableRule::UnlessDisplay:
        return !CardType::isDisplay(detectedType);
    case DisableRule::Always:
        return true;
    case DisableRule::Never:
        return false;
    }
    // Reached only with a value outside the enumeration; the card then counts as disabled.
    return true;
}

MakeCard defaultCardMaker(quint32 detectedType)
{
    for (const DefaultCardKind &kind : defaultCardKinds)
        if (kind.detectedType == detectedType)
            return kind.make;
    return nullptr;
}

const VirtualCardKind *findVirtualCardKind(int processKind)
{
    for (const VirtualCardKind &kind : virtualCardKinds)
        if (kind.processKind == processKind)
            return &kind;
    return nullptr;
}

// A kind with -1 on port 2 gets slot 10; kind 11 gets slot 13 on every port.
int virtualCardSlot(const VirtualCardKind &kind, int port)
{
    return kind.fixedSlot >= 0 ? kind.fixedSlot : port + 8;
}

} // namespace ConfigCardTables
