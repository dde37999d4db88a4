// One named live value of the unit: a float, an integer or a text with its width.
#pragma once

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// A plain value class; the mnemonic table creates, owns and destroys the ones it holds.
// The value is one 32-bit word whose meaning depends on the type: the float of a Float,
// the integer of an Int, the width of a Text (whose text is kept beside it).
class Mnemonic
{
public:
    enum Owner { System = 0, User = 1 };
    enum Type { Float = 0, Int = 1, Text = 2 };

    // A new mnemonic: owner System, value word 0, empty text and description.
    Mnemonic();
    Mnemonic(const QString &name, Type type);

    // Each stores only when the mnemonic has the matching type; otherwise nothing changes.
    void setValue(float value);
    void setValue(int value);
    void setValue(const QString &text, int width);

    // Changes the type and resets the value word to 0 and the text to empty.
    void setValueType(Type type);

    // The one value word read as a float, an integer or a width, whatever the type:
    // the float of an Int holding 1 is the float with bit pattern 1, not 1.0.
    float floatValue() const;
    int intValue() const;
    int stringWidth() const;
    const QString &stringValue() const { return _text; }

    const QString &name() const { return _name; }
    const QString &description() const { return _description; }
    void setDescription(const QString &description) { _description = description; }
    Owner owner() const { return _owner; }
    void setOwner(Owner owner) { _owner = owner; }
    Type type() const { return _type; }

    // "System", "User", "Float", "Int", "Text"; any other number gives "?N?".
    QString ownerText() const { return ownerText(_owner); }
    QString typeText() const { return typeText(_type); }
    static QString ownerText(int owner);
    static QString typeText(int type);

    // Reads the attributes of the "m" element the reader stands on into a new mnemonic
    // (the caller owns it); nullptr when the reader is not on a start element "m".
    // Leaves the reader on that start element.
    static Mnemonic *fromStream(QXmlStreamReader &reader);

    // Writes this mnemonic as one empty "m" element; always true.
    bool save(QXmlStreamWriter &writer) const;

private:
    QString _name;
    Owner _owner = System;
    Type _type = Float;
    quint32 _value = 0;
    QString _text;
    QString _description;
};
