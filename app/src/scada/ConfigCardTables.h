// The three card tables of the configuration: which card an "expansionCard" entry makes,
// which card a detected card type gets by default, and which card a MODBUS-port process serves.
#pragma once

#include <QObject>
#include <QStringView>
#include <QtGlobal>

class ExpansionCard;

namespace ConfigCardTables
{

// Makes an enabled, present card of a slot with the parent; detectedType is what the card
// driver reports for the slot (0 for none).
using MakeCard = ExpansionCard *(*)(int slot, quint32 detectedType, QObject *parent);

// When an entry's card is disabled before its settings are read.
enum class DisableRule {
    UnlessDetected, // the slot does not report the row's card type
    UnlessDisplay,  // the slot reports no display card
    Always,         // virtual cards: enabled later by their port process
    Never,          // keeps the enabled state it was made with
};

// Slots a card entry may name.
constexpr int HighestSlot = 20;

struct CardEntryKind {
    const char *typeText;
    quint32 detectedType; // the type UnlessDetected compares with
    DisableRule rule;
    int highestSlot; // entries naming a higher slot make no card
    MakeCard make;
};

// The row of an entry's type text (exact, case-sensitive match), or null.
const CardEntryKind *findCardEntryKind(QStringView typeText);
bool disabledBeforeLoad(const CardEntryKind &kind, quint32 detectedType);

// The card a detected card type gets in a slot the configuration left empty; null for a
// type without one.
MakeCard defaultCardMaker(quint32 detectedType);

// A kind of MODBUS-port process that serves a card.
struct VirtualCardKind {
    int processKind; // as MODBUSManager::getSubType reports it
    int fixedSlot;   // -1: the port's number + 8
    const char *debugName;
    MakeCard make;
};

// The row of a process kind, or null for kinds that get no card.
const VirtualCardKind *findVirtualCardKind(int processKind);
// The slot of the card that a process of the kind on the port serves.
int virtualCardSlot(const VirtualCardKind &kind, int port);

} // namespace ConfigCardTables
