// Decoding of the mnemonic tokens' raw records.
#include "StreamMnemonicRecord.h"

#include <QtEndian>

// Fields are gathered in a local record and copied out only at the end, so a false return leaves
// the caller's record untouched.
bool decodeMnemonicRecord(const QString &tokenName, const QByteArray &payload, StreamMnemonicRecord *record)
{
    if (!record)
        return false;
    StreamMnemonicRecord decoded;
    if (tokenName == QLatin1String("MnemonicChanged.int") ||
        tokenName == QLatin1String("MnemonicChanged.float")) {
        // The name has no terminator here: it is all but the last four bytes, so a 10-byte payload
        // holds a 6-byte name.
        const int nameLength = int(payload.size()) - 4;
        if (nameLength < 1 || nameLength > StreamMnemonicMaxName)
            return false;
        decoded.name = QString::fromLatin1(payload.constData(), nameLength);
        const uchar *value = reinterpret_cast<const uchar *>(payload.constData()) + nameLength;
        if (tokenName.endsWith(QLatin1String("int"))) {
            decoded.type = StreamMnemonicRecord::Int;
            decoded.intValue = qFromLittleEndian<qint32>(value);
        } else {
            decoded.type = StreamMnemonicRecord::Float;
            decoded.floatValue = qFromLittleEndian<float>(value);
        }
    } else if (tokenName == QLatin1String("MnemonicChanged.Text")) {
        // A missing zero byte gives -1 and an empty name 0; both are refused. With the name "ABC"
        // the text starts at 3 + 1 + 4 = 8, so 8 bytes is the shortest record and its text is
        // empty.
        const int nameEnd = int(payload.indexOf('\0'));
        if (nameEnd < 1 || nameEnd > StreamMnemonicMaxName || payload.size() < nameEnd + 1 + 4)
            return false;
        decoded.name = QString::fromLatin1(payload.constData(), nameEnd);
        const int textStart = nameEnd + 1 + 4;
        int textEnd = int(payload.indexOf('\0', textStart));
        decoded.textTerminated = textEnd >= 0;
        if (textEnd < 0)
            textEnd = int(payload.size());
        decoded.rawText = QByteArray(payload.constData() + textStart, textEnd - textStart);
        decoded.type = StreamMnemonicRecord::Text;
        decoded.textValue =
            QString::fromLatin1(payload.constData() + textStart, textEnd - textStart).trimmed();
        // Counted after trimming: " 12 " has width 2, while rawText keeps 4 bytes.
        decoded.textWidth = int(decoded.textValue.size());
    } else {
        return false;
    }
    *record = decoded;
    return true;
}
