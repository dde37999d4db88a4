// The card types' shells: what the unit core reads of each card.
#include "CardClasses.h"

#include "DriverInterface.h"

#include "System.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"
#include "Message.h"

#include <QtEndian>

#include <cstring>

