// What the register map editor and its register form decide without widgets: the texts of a
// register's row, the read request for a register and the text its answer shows, and the
// register form's values taken from and written into a register.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

struct MODBUSRegister;

namespace MODBUSMapView
{
// Column texts: register class 0 "Input", 2 "Coil", 3 "Discrete input", any other "Holding";
// value types 0 "Reserved", 1 "Int16", 2 "Int32", 3 "Float32", 4 "Text", else "<?n?>".
QString classText(int registerClass);
QString registerTypeText(int type);

// How a register of a class is read: the MODBUS function code and the number of its class's
// first register (holding 3/40001, coil 1/10001, discrete input 2/20001, input 4/30001).
struct ReadRequest {
    int functionCode;
    int base;
};
ReadRequest readRequest(int registerClass);
// The first register number of what a function code reads (30001 for any unknown code).
int baseOfFunction(int functionCode);

// The Value column for an answer to a read of a register of the value type. Empty data is a
// MODBUS exception: registerCount then holds the answer's function byte (bits 8-15) and its
// exception code (bits 0-7). Data shorter than the type needs shows "ERROR: short reply".
QString replyText(int valueType, int endianMode, int registerNumber, int registerCount,
                  const QByteArray &data);
QString exceptionText(int functionByte, int exceptionCode, int registerNumber);

// What keeps a map from being saved whole: a register outside its class's range, a name given
// twice, ranges that overlap. Each text names the registers; registers lists them.
struct MapProblem {
    QString text;
    QList<const MODBUSRegister *> registers;
};
QList<MapProblem> mapProblems(const QList<MODBUSRegister *> &registers);
} // namespace MODBUSMapView

// The values of the register form: what SAVE took from the form or what a register gave it.
struct MODBUSRegisterForm {
    // Indexes of the form's class box and value type box.
    enum ClassIndex { Coils = 0, DiscreteInputs = 1, InputRegisters = 2, HoldingRegisters = 3 };
    enum TypeIndex { Int16Index = 0, Int32Index = 1, Float32Index = 2, TextIndex = 3 };

    int registerNumber = 30001;
    QString name; // empty: the form was cancelled
    QString description;
    int classIndex = InputRegisters;
    int typeIndex = Int16Index;
    bool singleRegister = false;
    int length = 1;

    // Register class codes (0 input, 1 holding, 2 coil, 3 discrete input) and class indexes.
    static int classOfIndex(int classIndex);
    static int indexOfClass(int registerClass);

    void load(const MODBUSRegister &reg);
    // Start, end, name, description, class and type; a text register's width (-1: a single
    // register). A number keeps its value while its type stays (0 for a new type); the mnemonic,
    // scale, offsets and text stay as they were.
    void store(MODBUSRegister &reg) const;
    // The last register number store gives, in 64 bits; a register is stored only when it fits an int.
    qint64 lastRegister() const;
    bool fits() const;
};
