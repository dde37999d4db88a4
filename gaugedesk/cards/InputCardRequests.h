// The requests of the analog input cards' dialogs: the 4-20 mA input card (which has no
// controller of its own) and the DGH D5251 module, named by slot and card type. Each is false
// when it was not sent: no connection, or values that make no message (logged).
#pragma once

class SCADAConnection;

namespace InputCardRequests
{
// Switches the line power of input 0..3 (the 4-20 mA card only).
bool setLinePower(SCADAConnection *connection, int slot, int input, bool powered);
bool setSampleRate(SCADAConnection *connection, int slot, int cardType, int secondsPerSample);
// The values input 0..3 reads at 4 mA and at 20 mA.
bool setScaling(SCADAConnection *connection, int slot, int cardType, int input, float at4mA, float at20mA);
} // namespace InputCardRequests
