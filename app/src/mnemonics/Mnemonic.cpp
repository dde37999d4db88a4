// One named live value and its "m" element of the mnemonic file.
#include "Mnemonic.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>

namespace
{

// Judges one UTF-16 unit. All surrogates, 0xD800 to 0xDFFF, are refused here, so the caller must
// recognise valid pairs itself.
bool isXmlCharacter(char16_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
}

// The text without the characters that XML 1.0 cannot carry (control characters, lone
// surrogates, U+FFFE and U+FFFF), so every file written stays well-formed.
QString xmlText(const QString &text)
{
    // Stays empty until the first character that has to go. Then it takes the text before that
    // character and collects what is kept after it, so "A", 0x01, "B" gives "AB". Text with
    // nothing to remove is returned as it came.
    QString result;
    bool leftOut = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode());
        if (pair || isXmlCharacter(c)) {
            if (leftOut)
                result.append(text.mid(i, pair ? 2 : 1));
        } else if (!leftOut) {
            leftOut = true;
            result = text.left(i);
        }
        // The low half was handled together with the high one. Visited alone, it would count as a
        // lone surrogate and be dropped.
        if (pair)
            ++i;
    }
    return leftOut ? result : text;
}

} // namespace

Mnemonic::Mnemonic() = default;

Mnemonic::Mnemonic(const QString &name, Type type) : _name(name), _type(type) {}

void Mnemonic::setValue(float value)
{
    // The bits are copied, not converted: 1.0f is stored as 0x3F800000. memcpy does this without
    // breaking the aliasing rules.
    if (_type == Float)
        std::memcpy(&_value, &value, sizeof _value);
}

void Mnemonic::setValue(int value)
{
    if (_type == Int)
        std::memcpy(&_value, &value, sizeof _value);
}

void Mnemonic::setValue(const QString &text, int width)
{
    if (_type != Text)
        return;
    _text = text;
    // The width shares the value word with the numbers, which is why stringWidth can simply read
    // it as an integer.
    std::memcpy(&_value, &width, sizeof _value);
}

void Mnemonic::setValueType(Type type)
{
    _type = type;
    // The old bits would mean something else under the new type, so they are reset. This happens
    // even if the type stays the same.
    _value = 0;
    _text.clear();
}

float Mnemonic::floatValue() const
{
    float value;
    std::memcpy(&value, &_value, sizeof value);
    return value;
}

int Mnemonic::intValue() const
{
    int value;
    std::memcpy(&value, &_value, sizeof value);
    return value;
}

int Mnemonic::stringWidth() const
{
    return intValue();
}

QString Mnemonic::ownerText(int owner)
{
    // The parameter is an int so that a number outside the enum can be shown too: 7 gives "?7?".
    switch (owner) {
    case System:
        return QStringLiteral("System");
    case User:
        return QStringLiteral("User");
    default:
        return QStringLiteral("?%1?").arg(owner);
    }
}

QString Mnemonic::typeText(int type)
{
    switch (type) {
    case Float:
        return QStringLiteral("Float");
    case Int:
        return QStringLiteral("Int");
    case Text:
        return QStringLiteral("Text");
    default:
        return QStringLiteral("?%1?").arg(type);
    }
}

Mnemonic *Mnemonic::fromStream(QXmlStreamReader &reader)
{
    if (!reader.isStartElement() || reader.name() != QLatin1String("m"))
        return nullptr;
    // The string views taken below point into this list, so it has to live until they have been
    // used.
    const QXmlStreamAttributes attributes = reader.attributes();

    // The type decides how the value is read, so it comes first: "F" Float, "T" or "S"
    // Text, anything else (no attribute too) Int.
    const QStringView typeAttribute = attributes.value(QLatin1String("t"));
    // Just the first letter counts and case matters, so the "Float" and "Text" that save writes
    // are recognised, while "float" is read as Int.
    Type type = Int;
    if (typeAttribute.startsWith(QLatin1Char('F')))
        type = Float;
    else if (typeAttribute.startsWith(QLatin1Char('T')) || typeAttribute.startsWith(QLatin1Char('S')))
        type = Text;

    auto *mnemonic = new Mnemonic(attributes.value(QLatin1String("n")).toString(), type);
    const QStringView ownerAttribute = attributes.value(QLatin1String("o"));
    // Here case does not matter. An absent or unknown owner becomes User, although a newly
    // constructed mnemonic belongs to System.
    mnemonic->setOwner(ownerAttribute.startsWith(QLatin1Char('S'), Qt::CaseInsensitive) ? System : User);
    mnemonic->setDescription(attributes.value(QLatin1String("d")).toString());

    bool ok = false;
    // The argument's type selects the setValue overload, and an overload that does not match the
    // mnemonic's type stores nothing, so each branch must pass exactly its own type.
    switch (type) {
    case Float: {
        const float value = attributes.value(QLatin1String("f")).toFloat(&ok);
        // An overflowing number such as 1e50 makes toFloat return infinity with ok false, so the
        // value is set to 0 explicitly.
        mnemonic->setValue(ok ? value : 0.0f);
        break;
    }
    case Int: {
        const int value = attributes.value(QLatin1String("i")).toInt(&ok);
        mnemonic->setValue(ok ? value : 0);
        break;
    }
    case Text: {
        const int width = attributes.value(QLatin1String("w")).toInt(&ok);
        mnemonic->setValue(attributes.value(QLatin1String("s")).toString(), ok ? width : 0);
        break;
    }
    }
    return mnemonic;
}

bool Mnemonic::save(QXmlStreamWriter &writer) const
{
    // The attributes must follow directly, because the writer accepts them just until something
    // else is written.
    writer.writeEmptyElement(QStringLiteral("m"));
    // Name, description and text value are free text and go through xmlText. The other attributes
    // are numbers or fixed words.
    writer.writeAttribute(QStringLiteral("n"), xmlText(_name));
    writer.writeAttribute(QStringLiteral("o"), ownerText());
    writer.writeAttribute(QStringLiteral("t"), typeText());
    writer.writeAttribute(QStringLiteral("d"), xmlText(_description));
    // The attribute names must match those fromStream reads for the same type: "i" for Int, "w"
    // and "s" for Text, "f" for Float.
    switch (_type) {
    case Int:
        writer.writeAttribute(QStringLiteral("i"), QString::number(intValue()));
        break;
    case Text:
        writer.writeAttribute(QStringLiteral("w"), QString::number(stringWidth()));
        writer.writeAttribute(QStringLiteral("s"), xmlText(_text));
        break;
    default:
        writer.writeAttribute(QStringLiteral("f"), QString::number(double(floatValue()), 'f', 16));
        break;
    }
    return true;
}
