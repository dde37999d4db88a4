// One register of a MODBUS register map: where its value comes from and how it is converted.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstring>

struct MODBUSRegister {
    // Value types.
    enum Type {
        Int16 = 1,   // signed 16-bit integer, one register
        Int32 = 2,   // signed 32-bit integer, two registers
        Float32 = 3, // IEEE float, two registers
        Text = 4,    // stringWidth bytes, two per register
    };
    // Register classes (the servers' mode; coils and discrete inputs only in slave types).
    enum Class { Input = 0, Holding = 1, Coil = 2, DiscreteInput = 3 };

    static constexpr int MinStringWidth = 1;
    static constexpr int MaxStringWidth = 256;

    QString name; // identifier: key of the by-identifier index
    QString desc; // free description
    qint32 regClass = Input;
    qint32 start = 0; // first register number, in full (40001 ...)
    qint32 end = 0;   // last register number the value covers
    QString mnemonic; // the mnemonic that feeds the register
    float scale = 1.0f;
    float offsetIn = 0.0f;  // subtracted before scaling
    float offsetOut = 0.0f; // added after scaling
    qint32 type = 0;
    // One word: the integer of types 1, 2 and others, the float's bits of type 3, the
    // width of type 4.
    quint32 valueWord = 0;
    QString stringValue; // the text of a type 4 register

    qint32 intval() const { return qint32(valueWord); }
    void setIntval(qint32 value) { valueWord = quint32(value); }
    float floatval() const
    {
        float value;
        std::memcpy(&value, &valueWord, sizeof value);
        return value;
    }
    void setFloatval(float value) { std::memcpy(&valueWord, &value, sizeof value); }
    qint32 stringWidth() const { return qint32(valueWord); }
    void setStringWidth(qint32 width) { valueWord = quint32(width); }
    // Registers the value covers as sent to the servers.
    qint32 registerCount() const { return end - start + 1; }

    // The register numbers of a class: coils 10001-19999, discrete inputs 20001-29999, input
    // registers 30001-39999, holding registers 40001-49999. False for another class.
    static bool classRange(qint32 regClass, qint32 *first, qint32 *last);
    // Empty when start and end lie in the class's range (end not before start); otherwise
    // the refusal, naming the register.
    QString classRangeProblem() const;
};
