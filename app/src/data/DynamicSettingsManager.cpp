// Definition parsing, value packing and editing of dynamic settings.
#include "DynamicSettingsManager.h"

#include <QCryptographicHash>
#include <QDataStream>

#include <utility>

namespace
{

// The stream form stored blocks were written in; changing it breaks every stored block.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_4_7;

// Parses a decimal field; false for anything that is not a whole number.
bool parseInt(const QString &text, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok;
}

} // namespace

DynamicSettingsManager::DynamicSettingsManager(const QString &definition, const QByteArray &values,
                                               QObject *parent)
    : QObject(parent), _definition(definition), _values(values)
{
    construct();
}

// Hashes the whole text as UTF-8, so even a changed comment line or space in the definition makes
// a stored block stop matching.
QByteArray DynamicSettingsManager::definitionDigest(const QString &definition)
{
    return QCryptographicHash::hash(definition.toUtf8(), QCryptographicHash::Md5);
}

// Walks the definition line by line and takes one value from the block for each accepted line. The
// block holds no names, so the order of the lines alone decides which value belongs to which
// setting.
bool DynamicSettingsManager::construct()
{
    _hasError = false;
    _settings.clear();

    QDataStream in(_values);
    in.setVersion(kStreamVersion);
    QByteArray storedDigest;
    in >> storedDigest;
    // An empty or cut-off block fails the status check, and every setting then takes its default.
    const bool digestMatches =
        in.status() == QDataStream::Ok && storedDigest == definitionDigest(_definition);

    const QStringList lines = _definition.split(QLatin1Char('\n'));
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("//")))
            continue;
        // Empty parts must stay, or a line without units would shift all its later fields.
        QStringList fields = line.split(QLatin1Char('|'), Qt::KeepEmptyParts);
        // A line with another number of fields is skipped without setting the error flag.
        if (fields.size() != 8 && fields.size() != 9)
            continue;
        for (QString &field : fields)
            field = field.trimmed();

        DynamicSetting setting;
        setting.name = fields[0];
        setting.label = fields[1];
        setting.units = fields[2];
        const bool typeOk = parseInt(fields[3], setting.type);
        const bool storageOk = parseInt(fields[4], setting.storage);
        setting.getFunction = fields[5];
        setting.setFunction = fields[6];
        // A failed parse leaves 0 in extra, so the default of 256 has to be put back.
        if (fields.size() == 9 && !parseInt(fields[8], setting.extra))
            setting.extra = 256;

        // A type that fails to parse reads as 0, which is Float, so the ok flags are needed
        // besides the ranges. A rejected line takes nothing from the block, and values() writes
        // nothing for it, so later values stay aligned.
        if (!typeOk || !storageOk || setting.type < Float || setting.type > Text || setting.storage < 0 ||
            setting.storage > 1) {
            _hasError = true;
            continue;
        }

        bool fromBlock = false;
        if (digestMatches && !in.atEnd()) {
            switch (setting.type) {
            case Float: {
                double d = 0.0;
                in >> d;
                setting.doubleValue = d;
                break;
            }
            case Integer: {
                qint32 i = 0;
                in >> i;
                setting.intValue = i;
                break;
            }
            default: {
                QString s;
                in >> s;
                setting.stringValue = s;
                break;
            }
            }
            // A failed read leaves the stream status bad, so this setting and the ones after it
            // fall back to their defaults.
            fromBlock = in.status() == QDataStream::Ok;
        }
        if (!fromBlock) {
            const QString &defaultText = fields[7];
            setting.doubleValue = 0.0;
            setting.intValue = 0;
            setting.stringValue.clear();
            switch (setting.type) {
            case Float:
                // The default passes through single precision: "0.1" becomes about 0.10000000149.
                // Text that is not a number gives 0.
                setting.doubleValue = double(defaultText.toFloat());
                break;
            case Integer:
                setting.intValue = defaultText.toInt(nullptr, 10);
                break;
            default:
                setting.stringValue = defaultText;
                break;
            }
        }
        _settings.append(setting);
    }
    return _hasError;
}

// Writes the values in list order, the same order construct() reads them in. The block also
// replaces _values, so a later construct() on the same definition brings back edited values.
QByteArray DynamicSettingsManager::values()
{
    _values.clear();
    QDataStream out(&_values, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << definitionDigest(_definition);
    for (const DynamicSetting &setting : std::as_const(_settings)) {
        switch (setting.type) {
        case Float:
            out << setting.doubleValue;
            break;
        case Integer:
            out << qint32(setting.intValue);
            break;
        default:
            out << setting.stringValue;
            break;
        }
    }
    return _values;
}

// Puts the current value in the default field, and writes nine fields even when the source line
// had eight.
QString DynamicSettingsManager::singleSettingDefinition(const DynamicSetting &setting)
{
    QString value;
    switch (setting.type) {
    case Float:
        // Sixteen digits print 0.1 as "0.1"; seventeen would print 0.10000000000000001.
        value = QString::number(setting.doubleValue, 'g', 16);
        break;
    case Integer:
        value = QString::number(setting.intValue);
        break;
    default:
        value = setting.stringValue;
        break;
    }
    return QStringList{setting.name,
                       setting.label,
                       setting.units,
                       QString::number(setting.type),
                       QString::number(setting.storage),
                       setting.getFunction,
                       setting.setFunction,
                       value,
                       QString::number(setting.extra)}
        .join(QLatin1Char('|'));
}

// Builds the text from the parsed settings alone, so comments, blank lines and rejected lines are
// dropped.
QString DynamicSettingsManager::toDefinition() const
{
    QStringList lines;
    for (const DynamicSetting &setting : _settings)
        lines.append(singleSettingDefinition(setting));
    return lines.join(QLatin1Char('\n'));
}

QString DynamicSettingsManager::settingAtIndex(int index) const
{
    const QStringList lines = _definition.split(QLatin1Char('\n'));
    if (index < 0 || index >= lines.size())
        return QString();
    return lines.at(index).trimmed();
}

QStringList DynamicSettingsManager::existingNames() const
{
    QStringList names;
    for (const DynamicSetting &setting : _settings)
        names.append(setting.name);
    return names;
}

// The longer text has a new digest, so a block packed for the old text is no longer accepted and
// the settings take the defaults in their lines.
void DynamicSettingsManager::addSetting(const QString &line)
{
    if (!_definition.isEmpty())
        _definition.append(QLatin1Char('\n'));
    _definition.append(line);
    construct();
}

void DynamicSettingsManager::replaceSetting(int index, const QString &line)
{
    QStringList lines = _definition.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        lines[i] = i == index ? line : lines.at(i).trimmed();
    _definition = lines.join(QLatin1Char('\n'));
    construct();
}

void DynamicSettingsManager::deleteByIndex(int index)
{
    if (index >= 0 && index < _settings.size())
        _settings.removeAt(index);
    // The text is rewritten even when the index was out of range. Nothing is parsed again, so
    // values edited in memory survive, both in the list and as the new defaults.
    _definition = toDefinition();
}

void DynamicSettingsManager::moveByIndex(int index, bool up)
{
    if (index < 0 || index >= _settings.size())
        return;
    const int target = up ? index - 1 : index + 1;
    // The first setting cannot move up nor the last one down; the definition text then stays
    // untouched.
    if (target < 0 || target >= _settings.size())
        return;
    _settings.move(index, target);
    // The text must follow the new order, because values() packs in list order under the digest of
    // this text.
    _definition = toDefinition();
}
