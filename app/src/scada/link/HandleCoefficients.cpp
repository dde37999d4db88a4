// Handlers of the coefficient file commands: a gauge's COE file to the desktop, and a new
// one stored for a gauge, which creates the gauge when the line has none at the address.
#include "Connection.h"
#include "ConnectionManager.h"
#include "KeptOriginal.h"
#include "LinkCommandTable.h"
#include "LinkHandlers.h"
#include "LinkText.h"

#include "GaugeCoefficients.h"
#include "GenericGaugeCoefficients.h"
#include "System.h"
#include "ZenithCoefficients.h"
#include "cards/ExpansionCard.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"
#include "gauges/generic/GenericGauge.h"
#include "gauges/hxr/HXRGauge.h"
#include "gauges/zenith/ZenithGauge.h"

#include "LogSink.h"
#include "Message.h"
#include "StagedFile.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace
{

GaugeManager *lineOf(int slot)
{
    ExpansionCard *card = g_pSystem->cardInSlot(slot);
    return card ? card->gaugeManager() : nullptr;
}

void handleGetCoefficients(const LinkRequest &request)
{
    const Message &m = request.message;
    GaugeManager *line = m.formatIs("cs") ? lineOf(m.parameterAsInt8(0)) : nullptr;
    Gauge *gauge = line ? line->gaugeAtAddress(quint16(m.parameterAsInt16(1))) : nullptr;
    if (!gauge) {
        request.replyEmpty();
        return;
    }
    QByteArray bytes;
    if (isPlainName(gauge->coeffFile())) {
        QFile file(
            UnitPaths::machinePath(gauge->configFileDirectory() + QLatin1Char('/') + gauge->coeffFile()));
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    Message reply;
    reply.construct(m.command(), "csSB", gauge->slot(), qint16(gauge->address()),
                    gauge->coeffFile().toLatin1(), bytes);
    request.sendBuilt(reply, "csSB", true);
}

// A parser of the gauge's own family, or null when the unit has none for it.
std::unique_ptr<GaugeCoefficients> parserFor(const Gauge *gauge)
{
    if (qobject_cast<const HXRGauge *>(gauge))
        return std::make_unique<HXRCoefficients>();
    if (qobject_cast<const ZenithGauge *>(gauge))
        return std::make_unique<ZenithCoefficients>();
    if (qobject_cast<const GenericGauge *>(gauge))
        return std::make_unique<GenericGaugeCoefficients>();
    return nullptr;
}

// What creating a gauge adds to the gauge's folder: the folder itself, or its settings file,
// taken away again (the earlier settings file put back) when the gauge is not kept.
class NewGaugeFolder
{
public:
    NewGaugeFolder(int slot, int address)
        : m_folder(UnitPaths::machinePath(Gauge::configFileDirectoryFor(slot, address))),
          m_existed(QFileInfo::exists(m_folder)),
          m_settings(m_folder + QLatin1Char('/') + Gauge::settingsFileName())
    {
    }
    void undo() const
    {
        if (!m_existed)
            QDir(m_folder).removeRecursively();
        else
            m_settings.restore();
    }

private:
    QString m_folder;
    bool m_existed;
    mutable KeptOriginal m_settings;
};

// The gauge name a created gauge takes from its COE file name.
QString gaugeNameFor(const QString &fileName, int address)
{
    QString name = fileName;
    for (const QLatin1String extension : {QLatin1String(".coe"), QLatin1String(".cof2")}) {
        const int at = int(name.lastIndexOf(extension, -1, Qt::CaseInsensitive));
        if (at > 0) {
            name = name.left(at);
            break;
        }
    }
    if (name.startsWith(QLatin1String("__HXR")))
        name = QStringLiteral("HXR_%1").arg(address);
    else if (name.startsWith(QLatin1String("__Z")))
        name = QStringLiteral("Zenith");
    return name;
}

void handleSetCoefficients(const LinkRequest &request)
{
    const Message &m = request.message;
    auto refuse = [&](const QString &why) {
        request.manager.debug("MESSAGE_SET_GAUGE_COEFFICIENTS %s", why.toLatin1().constData());
        request.replyEmpty();
    };
    if (!m.formatIs("csSB"))
        return refuse(QStringLiteral("invalid format"));
    const int slot = m.parameterAsInt8(0);
    const int address = quint16(m.parameterAsInt16(1));
    GaugeManager *line = lineOf(slot);
    if (!line)
        return refuse(QStringLiteral("no card at slot %1").arg(slot));
    const QString fileName = QString::fromLatin1(m.parameterAsString(2));
    const QByteArray bytes = m.parameterAsByteArray(3);
    // The file name becomes a file in the gauge's folder: a plain name or none, never hidden
    // (a deleted gauge would leave it) and never the gauge's settings file.
    if (!fileName.isEmpty() && (!isPlainName(fileName) || fileName.startsWith(QLatin1Char('.')) ||
                                fileName.compare(Gauge::settingsFileName(), Qt::CaseInsensitive) == 0))
        return refuse(QStringLiteral("file name \"%1\" refused").arg(escapeControlCharacters(fileName)));

    Gauge *gauge = line->gaugeAtAddress(address);
    bool result = true;
    if (!gauge) {
        request.manager.debug("MESSAGE_SET_GAUGE_COEFFICIENTS creating gauge for gaugeAddress %d", address);
        if (fileName.isEmpty())
            return refuse(QStringLiteral("failed to parse COE file"));
        std::unique_ptr<Gauge> created(Gauge::createGaugeFromCOE(fileName, bytes, line->log()));
        if (!created)
            return refuse(QStringLiteral("failed to parse COE file"));
        // A gauge the unit cannot keep leaves its folder as it found it.
        const NewGaugeFolder folder(slot, address);
        auto refuseCreated = [&](const QString &why) {
            folder.undo();
            refuse(why);
        };
        const QString name = gaugeNameFor(fileName, address);
        if (!created->create(QString(), slot, address, true, name, QStringLiteral("SN?"),
                             QStringLiteral("..."), fileName))
            return refuseCreated(QStringLiteral("create() failed"));
        if (name.startsWith(QLatin1String("Zenith"))) {
            ZenithCoefficients zenith(line->log());
            if (zenith.loadContents(QStringLiteral("Zenith"), bytes)) {
                if (line->log())
                    line->log()->log(QStringLiteral("ZenithCoefficients"),
                                     QStringLiteral("Model: %1").arg(zenith.model()));
                if (!zenith.model().isEmpty())
                    created->setName(QStringLiteral("Zenith_%1").arg(zenith.model()));
            }
        }
        if (!created->save(QString()))
            return refuseCreated(QStringLiteral("save failed"));
        gauge = created.get();
        if (!line->addGauge(created.release(), false))
            return refuseCreated(QStringLiteral("failed to add the gauge to the line"));
        if (!g_pSystem->save(QString())) {
            // Not in the saved configuration: the gauge leaves the line again.
            line->removeGauge(gauge);
            return refuseCreated(QStringLiteral("failed to update system file"));
        }
    } else if (!fileName.isEmpty()) {
        // Bytes the gauge's own parser refuses are never written over good coefficients.
        std::unique_ptr<GaugeCoefficients> parser = parserFor(gauge);
        if (!parser || !parser->loadContents(fileName, bytes)) {
            request.manager.debug("MESSAGE_SET_GAUGE_COEFFICIENTS the gauge's parser refused \"%s\"",
                                  fileName.toLatin1().constData());
            request.reply("csc", slot, qint16(address), 0);
            return;
        }
    }

    if (!fileName.isEmpty()) {
        const QString path =
            UnitPaths::machinePath(gauge->configFileDirectory() + QLatin1Char('/') + fileName);
        // The file it replaces comes back when the gauge cannot record the new one.
        KeptOriginal replaced(path);
        const QString formerFile = gauge->coeffFile();
        QString error;
        result = StagedFile::writeAll(path, bytes, StagedFile::readableByAll(), &error);
        request.manager.debug("COE file written");
        if (result) {
            gauge->setCoeffFile(fileName);
            result = gauge->save(QString());
            if (!result) {
                gauge->setCoeffFile(formerFile);
                if (!replaced.restore())
                    request.manager.debug("MESSAGE_SET_GAUGE_COEFFICIENTS cannot put \"%s\" back",
                                          fileName.toLatin1().constData());
            }
        }
        request.manager.debug("gauge updated");
        if (result && gauge->coeffs())
            result = gauge->coeffs()->load(path);
        request.manager.debug("COE load attempt done");
    }
    request.reply("csc", slot, qint16(address), result ? 1 : 0);
}

} // namespace

void registerCoefficientHandlers(LinkHandlerTable &table)
{
    table.add(MESSAGE_GET_GAUGE_COEFFICIENTS, handleGetCoefficients, loginOnly());
    table.add(MESSAGE_SET_GAUGE_COEFFICIENTS, handleSetCoefficients,
              controlAccess("Unauthorized attempt to change a gauge's coefficients!"));
}
