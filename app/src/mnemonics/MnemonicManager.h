// The mnemonic table: every named live value of the unit, by name, with its change signals.
#pragma once

#include "Mnemonic.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class LogSink;
class QIODevice;

// Names compare by UTF-16 code units (QString's operator<), so "G10P" comes before
// "G1P" and upper-case letters before lower-case ones; every walk follows that order.
using MnemonicMap = QMap<QString, Mnemonic *>;

// Owns every mnemonic it holds. Used from one thread only; receivers of the signals run
// inside setMnemonicValue. Debug lines go to the log sink under "MnemonicManager".
class MnemonicManager : public QObject
{
    Q_OBJECT

public:
    // An empty table, then the standard mnemonics. Without a sink, lines are dropped.
    explicit MnemonicManager(QObject *parent = nullptr, LogSink *log = nullptr);
    ~MnemonicManager() override;

    void setLogSink(LogSink *log);

    // The unit path of the user mnemonics file.
    static QString userMnemonicsFile() { return QStringLiteral("/root/config/user-mnemonics.xml"); }

    // Destroys every mnemonic and empties the table.
    void clear();

    // Reads a mnemonic file (a path on this machine): false when it cannot be opened.
    bool load(const QString &path);
    // Reads a mnemonic file from an open device. A root other than "mnemonics" gives false
    // and leaves the table as it was; otherwise the table becomes the standard set plus
    // every well-formed "m" element, an element replacing any mnemonic of its name. A file
    // that breaks off or turns malformed keeps what came before and gives false.
    bool load(QIODevice &file);
    // Writes the User mnemonics in name order to a path on this machine, through a
    // temporary file that replaces the old one only once complete; false on any failure,
    // and then the old file is left as it was.
    bool save(const QString &path) const;

    // Creates the mnemonic when the name is new; sets the description in either case.
    // Emits nothing. Always true.
    bool defineMnemonic(const QString &name, const QString &description, Mnemonic::Type type);

    // Creates the mnemonic with the overload's type when the name is new, stores the value
    // when the types match, and emits the matching mnemonicChanged with the given value in
    // every case, before returning.
    void setMnemonicValue(const QString &name, float value);
    void setMnemonicValue(const QString &name, int value);
    void setMnemonicValue(const QString &name, const QString &text, int width);

    // The value word as Mnemonic::floatValue/intValue read it, whatever the type; 0 or an
    // empty text for a name the table does not hold.
    float mnemonicValueAsFloat(const QString &name) const;
    int mnemonicValueAsInt(const QString &name) const;
    const QString &mnemonicValueAsString(const QString &name) const;
    // The type number, or -1 for a name the table does not hold.
    int getMnemonicType(const QString &name) const;

    MnemonicMap &mnemonics() { return _mnemonics; }
    const MnemonicMap &mnemonics() const { return _mnemonics; }

    Mnemonic *findMnemonic(const QString &name) const;

    // Takes ownership and files the mnemonic under its name, destroying any other
    // mnemonic of that name.
    void addMnemonic(Mnemonic *mnemonic);
    // Removes and destroys the table's entry of the mnemonic's name, only when both are
    // User mnemonics; a System mnemonic is never removed.
    void removeMnemonic(Mnemonic *mnemonic);

    // The list for the PCs, in name order: each name and each description in UTF-8 with a
    // zero byte after it, and one type byte per mnemonic.
    void buildMnemonicList(QByteArray &names, QByteArray &descriptions, QByteArray &types) const;

    // Defines the 329 standard mnemonics (gauges 1 to 50, lines 1 to 4, the unit's own).
    void defineStandardMnemonics();
    // Merges the user mnemonics file into the table: new names are added with the file's
    // values, existing ones take the file's type and description, and User mnemonics the
    // file no longer names are removed. An unreadable file or another root changes
    // nothing; a file that breaks off adds what came before and removes nothing.
    void loadUserMnemonics();

signals:
    void mnemonicChanged(const QString &mnemonic, float value);
    void mnemonicChanged(const QString &mnemonic, int value);
    void mnemonicChanged(const QString &mnemonic, const QString &value, int width);

private:
    enum FileResult { FileRefused, FileComplete, FileDamaged };

    // Reads a mnemonic file into `read` (the caller owns them): every named "m" element in
    // file order, up to any damage. Refused when the root is not "mnemonics".
    FileResult readFile(QIODevice &file, const QString &source, QList<Mnemonic *> &read) const;
    Mnemonic *createMnemonic(const QString &name, Mnemonic::Type type);
    void log(const QString &text) const;

    MnemonicMap _mnemonics;
    LogSink *_log;
};
