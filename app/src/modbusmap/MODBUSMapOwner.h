// What a register map needs of the object that owns it and serves its registers.
#pragma once

#include <QString>

struct MODBUSRegister;

class MODBUSMapOwner
{
public:
    virtual ~MODBUSMapOwner() = default;
    // A register's stored value changed.
    virtual void sendRegisterValue(MODBUSRegister *reg) = 0;
    // A register is to be recomputed later from this input value.
    virtual void addPendingUpdate(const QString &registerID, float value) = 0;
    // The current value of a mnemonic as a float (0 for an unknown one).
    virtual float mnemonicValueAsFloat(const QString &mnemonic) const = 0;
};
