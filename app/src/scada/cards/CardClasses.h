// The card classes the configuration makes, apart from the display card (DisplayCard.h).
// Here they are the card types' shells: type, names, gauge manager and the few accessors
// the unit core reads; their settings are carried through by the base. Talking to the
// hardware, data files and each type's own settings belong to the card types themselves.
#pragma once

#include "Analog420InputCard.h"
#include "BottomWirelessBoard.h"
#include "CardTypeTable.h"
#include "DGH_D5251_Card.h"
#include "DisplayCard.h"
#include "ExpansionCard.h"
#include "GaugeDriverCard.h"
#include "GaugeSimCard.h"
#include "MorningstarRD1Card.h"
#include "TarvixCard.h"
#include "VKDIOCard.h"
#include "VKDRelay_Card.h"
#include "modbus/MODBUSMaster.h"

#include <QByteArray>
#include <QList>

class MODBUSMasterSlave;
class Message;
