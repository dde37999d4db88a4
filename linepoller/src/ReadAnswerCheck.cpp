// The acceptance rule of read answers.
#include "ReadAnswerCheck.h"

ReadAnswer checkReadAnswer(int address, int function, int count, const unsigned char *answer, int length,
                           bool received)
{
    // Address, function, one byte and the CRC at least.
    if (!received || !answer || length < 5 || answer[0] != (address & 0xFF))
        return ReadAnswer::NoAnswer;
    if (answer[1] == ((function | 0x80) & 0xFF))
        return ReadAnswer::Exception;
    if (answer[1] == (function & 0xFF) && count >= 0 && answer[2] == ((count * 2) & 0xFF) &&
        length >= count * 2 + 5)
        return ReadAnswer::Data;
    return ReadAnswer::NoAnswer;
}
