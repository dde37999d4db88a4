// The gauge factory of the coefficient store: the family whose COE reader accepts the
// bytes decides the gauge's class.
#include "Gauge.h"

#include "GenericGaugeCoefficients.h"
#include "LogSink.h"
#include "ZenithCoefficients.h"
#include "generic/GenericGauge.h"
#include "hxr/HXRGauge.h"
#include "zenith/ZenithGauge.h"

Gauge *Gauge::createGaugeFromCOE(const QString &fileName, const QByteArray &bytes, LogSink *log)
{
    if (log)
        log->log(QStringLiteral("Gauge"), QStringLiteral("createGaugeFromCOE(%1)").arg(fileName));
    if (GenericGaugeCoefficients generic(log); generic.loadContents(fileName, bytes))
        return new GenericGauge(-1, -1, QString());
    if (ZenithCoefficients zenith; zenith.loadContents(fileName, bytes))
        return new ZenithGauge(-1, -1, QString());
    if (HXRCoefficients hxr; hxr.loadContents(fileName, bytes))
        return new HXRGauge(-1, -1, QString());
    return nullptr;
}
