// HXR frames and the line protocol's CRC.
#include "HXRFrame.h"

#include "MODBUSInterface.h"

// Resets HXR answers and copies them between frames. The assignment operator, clear and copyFrom
// each handle the GaugeFrame part first and then the six members declared here, so a new member
// has to be added to all three. The CRC and the byte swap are passed on to MODBUSInterface.
HXRFrame &HXRFrame::operator=(const HXRFrame &other)
{
    if (this != &other) {
        GaugeFrame::operator=(other);
        _slaveAddress = other._slaveAddress;
        _functionCode = other._functionCode;
        _rawTemperature = other._rawTemperature;
        _rawPressure = other._rawPressure;
        _crc = other._crc;
        _status = other._status;
    }
    return *this;
}

void HXRFrame::clear()
{
    GaugeFrame::clear();
    _slaveAddress = 0;
    _functionCode = 0;
    _rawTemperature = 0;
    _rawPressure = 0;
    _crc = 0;
    _status = 0;
}

void HXRFrame::copyFrom(const GaugeFrame &other)
{
    GaugeFrame::copyFrom(other);
    // Zeroed before the cast, so that a source of another frame kind leaves no raw words or status
    // of the earlier answer behind.
    _slaveAddress = 0;
    _functionCode = 0;
    _rawTemperature = 0;
    _rawPressure = 0;
    _crc = 0;
    _status = 0;
    if (const auto *hxr = dynamic_cast<const HXRFrame *>(&other)) {
        _slaveAddress = hxr->_slaveAddress;
        _functionCode = hxr->_functionCode;
        _rawTemperature = hxr->_rawTemperature;
        _rawPressure = hxr->_rawPressure;
        _crc = hxr->_crc;
        _status = hxr->_status;
    }
}

quint16 HXRFrame::calcCRC(const unsigned char *bytes, quint8 length)
{
    return MODBUSInterface::calcCRC(bytes, length, 0xFFFF);
}

void HXRFrame::swapCopy(unsigned char *destination, const unsigned char *source, int length)
{
    MODBUSInterface::swapCopy(destination, source, length);
}

quint32 HXRFrame::readBigEndian32(const unsigned char *bytes)
{
    // Each byte is widened before its shift, since a plain byte would promote to a signed int.
    // Bytes 12 34 56 78 (hex) give 0x12345678.
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
           quint32(bytes[3]);
}
