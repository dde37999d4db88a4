// The latest value of one mnemonic as the serial feeds hold it, decoded from the raw
// records of the "MnemonicChanged.int", ".float" and ".Text" tokens.
#pragma once

#include <QByteArray>
#include <QString>

struct StreamMnemonicRecord {
    enum Type { Int = 0, Float = 1, Text = 2 };

    QString name; // empty when no value has arrived under it
    int type = Int;
    qint32 intValue = 0;
    float floatValue = 0.0f;
    QString textValue;           // trimmed of white space at both ends
    int textWidth = 0;           // characters in textValue
    QByteArray rawText;          // the text's bytes as sent, up to its zero byte (not trimmed)
    bool textTerminated = false; // the text ended with its zero byte inside the record
};

// Longest name part of a published integer or float record.
constexpr int StreamMnemonicMaxName = 64;

// Decodes one record of a mnemonic token (by its name); false for another token or a
// record that does not fit (too short, a name over 64 bytes, a text without its ends).
bool decodeMnemonicRecord(const QString &tokenName, const QByteArray &payload, StreamMnemonicRecord *record);
