// The mnemonic table: lookup, setting with change signals, the PC list and the mnemonic file.
#include "MnemonicManager.h"

#include "LogSink.h"
#include "StagedFile.h"
#include "UnitPaths.h"

#include <QFile>
#include <QList>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// readFile compares against this and save writes it, so a saved file always has a root that
// loading accepts. The comparison is case-sensitive.
const QString rootElement = QStringLiteral("mnemonics");

QString deviceName(const QIODevice &device)
{
    // The name is used in log lines only. A QFile gives its path; for any other device, such as a
    // buffer, there is none to show.
    if (const auto *file = qobject_cast<const QFile *>(&device))
        return file->fileName();
    return QStringLiteral("mnemonic data");
}

QString readerError(const QXmlStreamReader &reader)
{
    return QStringLiteral("line %1 column %2: %3")
        .arg(reader.lineNumber())
        .arg(reader.columnNumber())
        .arg(reader.errorString());
}

// Length of the leading part of data that is well-formed UTF-8.
qsizetype utf8PrefixLength(const QByteArray &data)
{
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const uchar lead = uchar(data.at(i));
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Sequence length, payload bits of the lead byte, smallest code point of that length.
        int length = 4;
        // The four-byte form is the starting assumption, and the branches below correct it. For F0
        // 9F 98 80 the lead gives 0, then the following bytes build 0x1F, 0x7D8 and 0x1F600.
        char32_t codePoint = lead & 0x07;
        char32_t smallest = 0x10000;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) != 0xF0) {
            // A byte from 0x80 to 0xBF cannot start a character, and 0xF8 to 0xFF never occur in
            // UTF-8.
            return i;
        }
        // A sequence cut off by the end of the data counts as a fault at its lead byte, so the
        // prefix never ends inside a character. It also keeps the reads at i + k inside the array.
        if (i + length > size)
            return i;
        for (int k = 1; k < length; ++k) {
            const uchar next = uchar(data.at(i + k));
            if ((next & 0xC0) != 0x80)
                return i;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Three forms pass the bit checks and are still invalid: overlong ones (C0 80 gives 0,
        // below 0x80), surrogates (ED A0 80 gives 0xD800) and values past the end of Unicode (F4
        // 90 80 80 gives 0x110000).
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return i;
        i += length;
    }
    return size;
}

// Whether the file is meant as UTF-8: no UTF-16 or UTF-32 mark and no declaration of
// another encoding.
bool meantAsUtf8(const QByteArray &data)
{
    // FF FE opens both the UTF-16 and the UTF-32 little-endian mark, and a leading zero byte
    // covers the big-endian UTF-32 mark 00 00 FE FF.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF") || data.startsWith('\0'))
        return false;
    if (!data.startsWith("<?xml"))
        return true;
    const QByteArray declaration = data.left(data.indexOf("?>"));
    // A declaration such as <?xml version="1.0"?> names no encoding, and XML then defaults to
    // UTF-8.
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    // The 8 steps over the word "encoding". The quotes are part of the match, so only the whole
    // value utf-8 counts, in either case and with either kind of quote.
    const QByteArray value = declaration.mid(at + 8).toLower();
    return value.contains("\"utf-8\"") || value.contains("'utf-8'");
}

} // namespace

// _log has to be set before the body runs, because defining the standard mnemonics logs a line for
// each new name.
MnemonicManager::MnemonicManager(QObject *parent, LogSink *log)
    : QObject(parent), _log(log ? log : &LogSink::discard())
{
    defineStandardMnemonics();
}

MnemonicManager::~MnemonicManager()
{
    // The map holds plain pointers, so its own destructor would free none of the mnemonics.
    clear();
}

// Only the pointer is kept and the sink is never deleted here, so it must outlive its use by the
// manager. Null selects the discarding sink, which is why log() can call through _log without a
// check.
void MnemonicManager::setLogSink(LogSink *log)
{
    _log = log ? log : &LogSink::discard();
}

void MnemonicManager::log(const QString &text) const
{
    _log->log(QStringLiteral("MnemonicManager"), text);
}

// Emits nothing. Pointers obtained earlier from findMnemonic or mnemonics() dangle afterwards.
void MnemonicManager::clear()
{
    qDeleteAll(_mnemonics);
    _mnemonics.clear();
}

// The name must not be in the table yet: insert would overwrite an existing pointer without
// deleting its mnemonic. Callers therefore look the name up first.
Mnemonic *MnemonicManager::createMnemonic(const QString &name, Mnemonic::Type type)
{
    auto *mnemonic = new Mnemonic(name, type);
    _mnemonics.insert(name, mnemonic);
    return mnemonic;
}

bool MnemonicManager::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return load(file);
}

// Works on the list alone and never touches the table, so load and loadUserMnemonics can decide
// what to do once they know the result.
MnemonicManager::FileResult MnemonicManager::readFile(QIODevice &file, const QString &source,
                                                      QList<Mnemonic *> &read) const
{
    // The reader decodes in blocks and stops at a block with an encoding fault; cutting the
    // data at the first fault keeps every element before it, wherever the block ends.
    QByteArray data = file.readAll();
    // Stays -1 when the bytes are well-formed or when another encoding is meant. Otherwise it is
    // the offset of the first bad byte.
    qsizetype encodingFault = -1;
    if (meantAsUtf8(data)) {
        const qsizetype good = utf8PrefixLength(data);
        if (good < data.size()) {
            encodingFault = good;
            data.truncate(good);
        }
    }

    QXmlStreamReader reader(data);
    if (!reader.readNextStartElement() || reader.name() != rootElement) {
        // The encoding fault is reported first: after the cut, the reader would only complain
        // about a premature end, which hides the real cause.
        if (encodingFault >= 0)
            log(QStringLiteral("refused %1: not UTF-8 from byte %2")
                    .arg(source, QString::number(encodingFault)));
        else if (reader.hasError())
            log(QStringLiteral("refused %1, %2").arg(source, readerError(reader)));
        else
            log(QStringLiteral("refused %1: its root element is not \"mnemonics\"").arg(source));
        return FileRefused;
    }
    // Visits the direct children of the root and ends at the root's end tag or at an error. Bytes
    // after that end tag are not examined, so they do not make the result damaged.
    while (reader.readNextStartElement()) {
        log(QStringLiteral("MnemonicsManager::load() element %1").arg(reader.name()));
        Mnemonic *mnemonic = Mnemonic::fromStream(reader);
        // Moves to the element's end tag, past any children. It must come before the error check,
        // so that an element counts only when all of it was well-formed.
        reader.skipCurrentElement();
        if (reader.hasError()) {
            // The element being read when the error struck is dropped; those already in the list
            // stay with the caller.
            delete mnemonic;
            break;
        }
        if (mnemonic && mnemonic->name().isEmpty()) {
            log(QStringLiteral("skipped an \"m\" element without a name at line %1 of %2")
                    .arg(reader.lineNumber())
                    .arg(source));
            delete mnemonic;
            // A missing name is not damage: reading goes on and the result can still be
            // FileComplete.
            continue;
        }
        if (mnemonic)
            read.append(mnemonic);
    }
    if (!reader.hasError())
        return FileComplete;
    if (encodingFault >= 0)
        log(QStringLiteral("kept what came before the damage in %1: not UTF-8 from byte %2")
                .arg(source, QString::number(encodingFault)));
    else
        log(QStringLiteral("kept what came before the damage in %1, %2").arg(source, readerError(reader)));
    return FileDamaged;
}

bool MnemonicManager::load(QIODevice &file)
{
    QList<Mnemonic *> read;
    const FileResult result = readFile(file, deviceName(file), read);
    // The list is still empty here, as a refusal happens before the first element is read, so
    // nothing leaks. Returning before clear() is what keeps the old table.
    if (result == FileRefused)
        return false;
    // The order matters. The standard set goes in first so that an element named "G1P" replaces
    // the standard G1P, and a later element replaces an earlier one of the same name. addMnemonic
    // takes over each pointer in the list.
    clear();
    defineStandardMnemonics();
    for (Mnemonic *mnemonic : read)
        addMnemonic(mnemonic);
    // False after damage does not mean unchanged: by now the table has been rebuilt from the part
    // that could be read.
    return result == FileComplete;
}

bool MnemonicManager::save(const QString &path) const
{
    // The whole document is built in memory first, so a writer error is found before the disk is
    // touched.
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    // No XML declaration is written, so meantAsUtf8 takes a saved file as UTF-8 when it is read
    // again.
    writer.writeStartElement(rootElement);
    for (const Mnemonic *mnemonic : _mnemonics) {
        if (mnemonic->owner() == Mnemonic::User)
            mnemonic->save(writer);
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    if (writer.hasError()) {
        log(QStringLiteral("save() failed writing %1").arg(path));
        return false;
    }
    // Synced and renamed over the old file only when every byte went out.
    QString error;
    if (!StagedFile::writeAll(path, bytes, &error)) {
        log(QStringLiteral("save() cannot write %1: %2").arg(path, error));
        return false;
    }
    return true;
}

// The type is used only on creation. An existing mnemonic keeps its type and value and takes just
// the new description.
bool MnemonicManager::defineMnemonic(const QString &name, const QString &description, Mnemonic::Type type)
{
    Mnemonic *mnemonic = findMnemonic(name);
    if (!mnemonic) {
        mnemonic = createMnemonic(name, type);
        log(QStringLiteral("NEW MNEMONIC %1 : %2").arg(name, description));
    }
    mnemonic->setDescription(description);
    return true;
}

void MnemonicManager::setMnemonicValue(const QString &name, float value)
{
    Mnemonic *mnemonic = findMnemonic(name);
    if (!mnemonic) {
        mnemonic = createMnemonic(name, Mnemonic::Float);
        log(QStringLiteral("NEW MNEMONIC %1").arg(name));
    }
    mnemonic->setValue(value);
    // Emitted after the store, so a receiver that reads the table already finds the new value when
    // the types match.
    emit mnemonicChanged(name, value);
}

// The argument's type picks the overload: 5 creates an Int and 5.0f a Float, while a plain double
// such as 5.0 is ambiguous and does not compile.
void MnemonicManager::setMnemonicValue(const QString &name, int value)
{
    Mnemonic *mnemonic = findMnemonic(name);
    if (!mnemonic) {
        mnemonic = createMnemonic(name, Mnemonic::Int);
        log(QStringLiteral("NEW MNEMONIC %1").arg(name));
    }
    mnemonic->setValue(value);
    emit mnemonicChanged(name, value);
}

void MnemonicManager::setMnemonicValue(const QString &name, const QString &text, int width)
{
    Mnemonic *mnemonic = findMnemonic(name);
    if (!mnemonic) {
        mnemonic = createMnemonic(name, Mnemonic::Text);
        log(QStringLiteral("NEW MNEMONIC %1").arg(name));
    }
    mnemonic->setValue(text, width);
    emit mnemonicChanged(name, text, width);
}

float MnemonicManager::mnemonicValueAsFloat(const QString &name) const
{
    const Mnemonic *mnemonic = findMnemonic(name);
    return mnemonic ? mnemonic->floatValue() : 0.0f;
}

int MnemonicManager::mnemonicValueAsInt(const QString &name) const
{
    const Mnemonic *mnemonic = findMnemonic(name);
    return mnemonic ? mnemonic->intValue() : 0;
}

const QString &MnemonicManager::mnemonicValueAsString(const QString &name) const
{
    // The function returns a reference, so the text for an unknown name must live beyond the call.
    static const QString empty;
    const Mnemonic *mnemonic = findMnemonic(name);
    return mnemonic ? mnemonic->stringValue() : empty;
}

int MnemonicManager::getMnemonicType(const QString &name) const
{
    const Mnemonic *mnemonic = findMnemonic(name);
    return mnemonic ? int(mnemonic->type()) : -1;
}

Mnemonic *MnemonicManager::findMnemonic(const QString &name) const
{
    // value() leaves the map alone on a miss. operator[] would file a null pointer under the name,
    // and the loops over the table dereference every entry.
    return _mnemonics.value(name, nullptr);
}

void MnemonicManager::addMnemonic(Mnemonic *mnemonic)
{
    if (!mnemonic)
        return;
    // operator[] creates a null entry for a new name, and deleting null does nothing, so new and
    // known names share one path. Adding the pointer already filed there must not delete it, hence
    // the comparison.
    Mnemonic *&entry = _mnemonics[mnemonic->name()];
    if (entry != mnemonic)
        delete entry;
    entry = mnemonic;
}

void MnemonicManager::removeMnemonic(Mnemonic *mnemonic)
{
    if (!mnemonic || mnemonic->owner() != Mnemonic::User)
        return;
    // The lookup goes by name, so the argument may be a different object from the entry. Then only
    // the entry is destroyed and the argument stays with its caller; otherwise the caller's
    // pointer dangles.
    const auto entry = _mnemonics.find(mnemonic->name());
    if (entry == _mnemonics.end() || entry.value()->owner() != Mnemonic::User)
        return;
    // The pointer is taken out first because erase invalidates the iterator.
    Mnemonic *removed = entry.value();
    _mnemonics.erase(entry);
    delete removed;
}

void MnemonicManager::buildMnemonicList(QByteArray &names, QByteArray &descriptions, QByteArray &types) const
{
    names.clear();
    descriptions.clear();
    types.clear();
    types.reserve(_mnemonics.size());
    // One walk fills all three arrays, so the nth name, nth description and nth type byte belong
    // together. "G1P" gives the bytes 47 31 50 00, and an empty description still adds its zero
    // byte, which keeps the count right.
    for (const Mnemonic *mnemonic : _mnemonics) {
        names.append(mnemonic->name().toUtf8());
        names.append('\0');
        descriptions.append(mnemonic->description().toUtf8());
        descriptions.append('\0');
        types.append(char(mnemonic->type()));
    }
}

void MnemonicManager::loadUserMnemonics()
{
    // Names the file must keep naming for their User mnemonics to stay.
    const QStringList namesBefore = _mnemonics.keys();
    // Starts with every name in the table, System ones included; removeMnemonic later refuses to
    // remove those.
    QSet<QString> notNamed(namesBefore.cbegin(), namesBefore.cend());

    QFile file(UnitPaths::machinePath(userMnemonicsFile()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QList<Mnemonic *> read;
    const FileResult result = readFile(file, userMnemonicsFile(), read);
    if (result == FileRefused)
        return;

    // New names wait here instead of going straight into the table. Otherwise a second element of
    // the same new name would count as existing and pass on only its type and description, while
    // now it replaces the first one completely.
    QList<Mnemonic *> added;
    for (Mnemonic *mnemonic : read) {
        Mnemonic *existing = findMnemonic(mnemonic->name());
        if (!existing) {
            added.append(mnemonic);
            continue;
        }
        notNamed.remove(mnemonic->name());
        // A type change goes through setValueType; with equal types the live value is left alone.
        // The value in the file is not used for an existing name.
        if (existing->type() != mnemonic->type())
            existing->setValueType(mnemonic->type());
        if (existing->description() != mnemonic->description())
            existing->setDescription(mnemonic->description());
        // The table keeps its own object, so the one read from the file is finished with.
        delete mnemonic;
    }

    // After damage the rest of the file is unknown, so nothing counts as dropped from it.
    if (result == FileComplete) {
        for (const QString &name : namesBefore) {
            if (notNamed.contains(name))
                removeMnemonic(findMnemonic(name));
        }
    }
    // Runs after the removals and hands each pointer to the table. No step of the merge emits a
    // signal.
    for (Mnemonic *mnemonic : added)
        addMnemonic(mnemonic);
}
