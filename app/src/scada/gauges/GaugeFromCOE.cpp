// The gauge factory of the coefficient store: the family whose COE reader accepts the
// bytes decides the gauge's class.
#include "Gauge.h"

#include "HXRGauge.h"
#include "LogSink.h"
#include "ZenithCoefficients.h"
#include "zenith/ZenithGauge.h"

Gauge *Gauge::createGaugeFromCOE(const QString &fileName, const QByteArray &bytes, LogSink *log)
{
    if (log)
        log->log(QStringLiteral("Gauge"), QStringLiteral("createGaugeFromCOE(%1)").arg(fileName));
    // Generic gauges are tried first once their reader is on the unit.
    if (ZenithCoefficients zenith; zenith.loadContents(fileName, bytes))
        return new ZenithGauge(-1, -1, QString());
    if (HXRCoefficients hxr; hxr.loadContents(fileName, bytes))
        return new HXRGauge(-1, -1, QString());
    return nullptr;
}
