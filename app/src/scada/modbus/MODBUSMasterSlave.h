// One slave of a MODBUS master card.
#pragma once

class MODBUSMasterSlave
{
public:
    explicit MODBUSMasterSlave(int address) : m_address(address) {}
    int address() const { return m_address; }

private:
    int m_address;
};
