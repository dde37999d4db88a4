// The analog input cards' requests.
#include "InputCardRequests.h"

#include "CardTypeTable.h"
#include "LinkCommandTable.h"
#include "LinkRequest.h"

namespace
{
// Sends the settings requests of the analog input cards by handing a message and its parameters to
// LinkRequest::send, whose result is returned unchanged. The sample rate and scaling requests
// choose their message by card type.
bool isInputCard(int cardType)
{
    return unsigned(cardType) == CardType::Analog420Input;
}
} // namespace

namespace InputCardRequests
{
bool setLinePower(SCADAConnection *connection, int slot, int input, bool powered)
{
    return LinkRequest::send(connection, MESSAGE_A420IN_SET_LINE_POWER, "ccc", slot, input, powered ? 1 : 0);
}

bool setSampleRate(SCADAConnection *connection, int slot, int cardType, int secondsPerSample)
{
    // Both messages take the same parameters, so only the command differs. A card type other than
    // Analog420Input gets the DGH D5251 message.
    return LinkRequest::send(connection,
                             isInputCard(cardType) ? MESSAGE_A420IN_SET_SAMPLE_RATE
                                                   : MESSAGE_DGH_D5251_SET_SAMPLE_RATE,
                             "ci", slot, secondsPerSample);
}

bool setScaling(SCADAConnection *connection, int slot, int cardType, int input, float at4mA, float at20mA)
{
    return LinkRequest::send(
        connection, isInputCard(cardType) ? MESSAGE_A420IN_SET_SCALING : MESSAGE_DGH_D5251_SET_SCALING,
        "ccff", slot, input, at4mA, at20mA);
}
} // namespace InputCardRequests
