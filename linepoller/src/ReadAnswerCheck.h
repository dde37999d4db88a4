// Whether an RTU answer to a read request (function 3 or 4) can be taken: only from the
// addressed slave, to that function or its exception form, and for data with the byte
// count the request asked for. Anything else counts as silence.
#pragma once

enum class ReadAnswer {
    Data,      // count registers from byte 3 on
    Exception, // the slave's exception: function byte 1, code byte 2
    NoAnswer,  // silence, a bad CRC, or an answer that is not this request's
};

// received: the answer's CRC held. answer holds length bytes.
ReadAnswer checkReadAnswer(int address, int function, int count, const unsigned char *answer, int length,
                           bool received);
