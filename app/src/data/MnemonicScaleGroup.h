// A group of mnemonics that share one value axis when plotted: the axis, its colours and
// place, and the names in the group. Stored as an XML element "sg" or built from a scale
// group of a data-file template.
#pragma once

#include "Mnemonic.h"

#include <QString>
#include <QStringList>

class DataFileTemplate;
class QXmlStreamReader;
class QXmlStreamWriter;

class MnemonicScaleGroup
{
public:
    MnemonicScaleGroup(const QString &name, const QString &description = QString(),
                       const QString &unitsClass = QString(), const QString &sourceTemplate = QString(),
                       Mnemonic::Owner owner = Mnemonic::User, bool autoScale = true, double lowerBound = 0.0,
                       double upperBound = 1.0, double minimumDelta = 1.0, bool autoColour = true,
                       quint32 colourFc = 0, quint32 colourBc = 0xFFFFFFFFu, qint32 graphColumn = 0,
                       qint32 graphTop = 0, qint32 graphBottom = 100);
    ~MnemonicScaleGroup();

    void clearMnemonics();
    // Appends, also when the name is already in the list.
    void addMnemonic(const QString &name);
    // Inserts before index (0 to the list's length; other indexes are clamped).
    void insertMnemonic(int index, const QString &name);
    // Removes the first entry equal to name and returns it; a null text when there is none.
    QString takeMnemonic(const QString &name);
    bool removeMnemonic(const QString &name);

    // Writes the "sg" element.
    bool save(QXmlStreamWriter &writer) const;
    // A new group from the "sg" element the reader stands on (left on its end), or null.
    static MnemonicScaleGroup *fromStream(QXmlStreamReader &reader);
    // A new group from the template's scale group of that name, listing every template
    // field that names the group once; null when the template has no such group.
    static MnemonicScaleGroup *fromTemplate(const QString &name, const DataFileTemplate &dataTemplate);

    QString name() const { return _name; }
    QString description() const { return _description; }
    QString unitsClass() const { return _unitsClass; }
    QString sourceTemplate() const { return _sourceTemplate; }
    Mnemonic::Owner owner() const { return _owner; }
    bool autoScale() const { return _autoScale; }
    double lowerBound() const { return _lowerBound; }
    double upperBound() const { return _upperBound; }
    double minimumDelta() const { return _minimumDelta; }
    bool autoColour() const { return _autoColour; }
    quint32 colourFc() const { return _colourFc; }
    quint32 colourBc() const { return _colourBc; }
    qint32 graphColumn() const { return _graphColumn; }
    qint32 graphTop() const { return _graphTop; }
    qint32 graphBottom() const { return _graphBottom; }
    const QStringList &mnemonics() const { return _mnemonics; }

    void setDescription(const QString &text) { _description = text; }
    void setUnitsClass(const QString &text) { _unitsClass = text; }
    void setOwner(Mnemonic::Owner owner) { _owner = owner; }
    void setAutoScale(bool on) { _autoScale = on; }
    void setBounds(double lower, double upper, double minimumDelta)
    {
        _lowerBound = lower;
        _upperBound = upper;
        _minimumDelta = minimumDelta;
    }
    void setColours(bool autoColour, quint32 fc, quint32 bc)
    {
        _autoColour = autoColour;
        _colourFc = fc;
        _colourBc = bc;
    }
    void setGraphPlace(qint32 column, qint32 top, qint32 bottom)
    {
        _graphColumn = column;
        _graphTop = top;
        _graphBottom = bottom;
    }

private:
    QString _name;
    QString _description;
    QString _unitsClass;
    QString _sourceTemplate;
    Mnemonic::Owner _owner;
    bool _autoScale;
    double _lowerBound;
    double _upperBound;
    double _minimumDelta;
    bool _autoColour;
    quint32 _colourFc;
    quint32 _colourBc;
    qint32 _graphColumn;
    qint32 _graphTop;
    qint32 _graphBottom;
    QStringList _mnemonics;
};
