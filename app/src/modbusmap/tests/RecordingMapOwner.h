// A map owner that records what the map hands it.
#pragma once

#include "LogSink.h"
#include "MODBUSMapOwner.h"
#include "MODBUSRegister.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Plays both the map's owner and its log sink for tests: calls are appended to public lists in
// call order, and mnemonic lookups are answered from values, which a test fills beforehand.
class RecordingMapOwner : public MODBUSMapOwner, public LogSink
{
public:
    void sendRegisterValue(MODBUSRegister *reg) override { sent.append(reg->name); }
    void addPendingUpdate(const QString &registerID, float value) override
    {
        pending.append({registerID, value});
    }
    // A mnemonic that is not in values reads as 0.
    float mnemonicValueAsFloat(const QString &mnemonic) const override { return values.value(mnemonic); }
    void log(const QString &label, const QString &text) override
    {
        lines.append(label + QLatin1String(": ") + text);
    }

    QStringList sent;
    QList<QPair<QString, float>> pending;
    QHash<QString, float> values;
    QStringList lines;
};
