// Data-file templates (".gdft"): the record types of one data source with, for each field,
// how it is shown (description, units class, scale group, category bits), plus scale
// groups and unit conversions. Texts are kept as the bytes the file holds.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// One field of a template record type (329 bytes in the file).
struct DataFileTemplateMnemonic {
    static constexpr int Size = 329;

    QByteArray name;        // at most 64 bytes
    QByteArray description; // at most 126 bytes
    quint8 valueType = 0;   // DataFileRecordType::MnemonicType code
    quint16 count = 0;      // elements; 0 counts as 1
    QByteArray unitsClass;  // at most 64 bytes; may be empty
    QByteArray scaleGroup;  // at most 64 bytes; empty for none
    qint32 categoryBits = 0;

    bool isNull() const { return name.isEmpty(); }
    QByteArray toBytes() const;
    static DataFileTemplateMnemonic fromBytes(const char *bytes);
};

// A scale group of a template (168 bytes in the file).
struct DataFileTemplateScaleGroup {
    static constexpr int Size = 168;

    QByteArray name;       // at most 64 bytes
    QByteArray unitsClass; // at most 64 bytes; may be empty
    quint8 autoScale = 0;
    double lowerBound = 0;
    double upperBound = 0;
    double minimumDelta = 0;
    quint16 graphColumn = 0;
    quint8 graphTop = 0;    // percent
    quint8 graphBottom = 0; // percent
    quint8 autoColour = 0;
    quint32 colourFc = 0;
    quint32 colourBc = 0;

    bool isNull() const { return name.isEmpty(); }
    QByteArray toBytes() const;
    static DataFileTemplateScaleGroup fromBytes(const char *bytes);
};

// A unit conversion of a template (304 bytes in the file).
struct DataFileTemplateUnitsConversion {
    static constexpr int Size = 304;

    QByteArray name;          // at most 64 bytes
    QByteArray unitsClass;    // at most 64 bytes
    QByteArray unitsText;     // at most 16 bytes
    QByteArray unitsLongText; // at most 64 bytes
    quint8 scalingMethod = 0; // 1 linear
    double rawOffset = 0;
    double factor = 0;
    double scaledOffset = 0;
    quint8 rangeCheckOn = 0;
    double minimumValid = 0;
    double maximumValid = 0;
    double unitEpsilon = 0;
    quint8 displayMethod = 0;
    qint32 width = 0;
    quint8 base = 0;
    char formatType = 0;
    quint8 precision = 0;
    char fillCharacter = 0;
    QByteArray format; // at most 32 bytes; "%1" when none is given

    bool isNull() const { return name.isEmpty(); }
    QByteArray toBytes() const;
    static DataFileTemplateUnitsConversion fromBytes(const char *bytes);
};

class DataFileTemplate : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 Version = 1;
    static constexpr int HeadSize = 79;
    static constexpr int RecordTypeEntrySize = 70;

    // A record type with its fields (70 bytes in the file, then the fields).
    struct RecordTypeEntry {
        QByteArray name; // at most 64 bytes
        quint8 id = 0;
        quint16 payloadLength = 0; // sum of the field lengths, type byte not counted
        quint16 fieldCount = 0;
        QList<DataFileTemplateMnemonic> fields;

        bool isNull() const { return name.isEmpty(); }
    };

    // The name is cut to 64 bytes of UTF-8.
    explicit DataFileTemplate(const QString &name, qint32 owner = 0, QObject *parent = nullptr);

    // "/root/config/templates", in unit form (see UnitPaths).
    static QString templateDir();
    // "<templateDir>/<name>.gdft", in unit form.
    QString defaultFilename() const;
    // Whether the default file exists on this machine.
    bool exists() const;

    QString name() const;
    qint32 owner() const { return _owner; }
    QList<RecordTypeEntry> recordTypes() const { return _recordTypes; }
    QList<DataFileTemplateScaleGroup> scaleGroups() const { return _scaleGroups; }
    QList<DataFileTemplateUnitsConversion> unitConversions() const { return _unitConversions; }

    // False when a record type of that name or id exists.
    bool addRecordType(const QString &name, quint8 id);
    // False when no record type has the id. A count of 0 is stored as 1.
    bool addRecordTypeMnemonic(quint8 id, const QString &name, const QString &unitsClass,
                               const QString &description, qint32 categoryBits, quint8 valueType, int count,
                               const QString &scaleGroup = QString());
    // False when a group of that name exists. Graph column is kept in 16 bits, top and
    // bottom in 8 bits each.
    bool addScaleGroup(const QString &name, const QString &unitsClass, bool autoScale, double lowerBound,
                       double upperBound, double minimumDelta, bool autoColour, quint32 colourFc,
                       quint32 colourBc, int graphColumn, int graphTop, int graphBottom);
    // False when a conversion of that name exists. An empty format is stored as "%1".
    bool addUnitConversion(const QString &name, const QString &unitsClass, const QString &unitsText,
                           const QString &unitsLongText, const QString &format, int scalingMethod,
                           double rawOffset, double factor, double scaledOffset, bool rangeCheckOn,
                           double minimumValid, double maximumValid, double unitEpsilon, int displayMethod,
                           int width, int base, char formatType, int precision, char fillCharacter);

    bool hasRecordType(const QByteArray &name) const;
    bool hasRecordType(quint8 id) const;
    bool hasScaleGroup(const QByteArray &name) const;
    bool hasUnitConversion(const QByteArray &name) const;

    // Finders answer the first match, or an entry whose name is empty (isNull()).
    // Names are compared whole and case-sensitive, as stored (at most 64 bytes).
    RecordTypeEntry findRecordType(const QByteArray &name) const;
    RecordTypeEntry findRecordType(quint8 id) const;
    DataFileTemplateMnemonic findMnemonic(const QByteArray &recordTypeName,
                                          const QByteArray &fieldName) const;
    DataFileTemplateMnemonic findMnemonic(quint8 id, const QByteArray &fieldName) const;
    static DataFileTemplateMnemonic findMnemonic(const RecordTypeEntry &entry, const QByteArray &fieldName);
    DataFileTemplateScaleGroup findScaleGroup(const QByteArray &name) const;
    DataFileTemplateUnitsConversion findUnitConversion(const QByteArray &name) const;

    // Payload length of the record type with that id; 0 when there is none.
    int recordTypeLength(quint8 id) const;
    // Element width x count, a count of 0 counting as 1.
    static int mnemonicLength(const DataFileTemplateMnemonic &field);

    // The whole file image as save() writes it.
    QByteArray toBytes() const;

    // Writes the file (an empty path: the default file, mapped through UnitPaths). The bytes
    // go to a temporary file that is flushed and renamed over the target, so a power cut
    // leaves the old file or the new one, never a partial one.
    bool save(const QString &path = QString()) const;
    // Reads a file and appends its record types, scale groups and conversions; the name
    // comes from the file, the owner is kept. A short file answers false; what was read
    // before the cut stays appended.
    bool load(const QString &path = QString());

private:
    QString resolvedPath(const QString &path) const;

    QByteArray _name; // UTF-8, at most 64 bytes
    qint32 _owner;
    QList<RecordTypeEntry> _recordTypes;
    QList<DataFileTemplateScaleGroup> _scaleGroups;
    QList<DataFileTemplateUnitsConversion> _unitConversions;
};
