// The output-only serial feeds (the WITS feed and the value stream): mnemonic values taken
// from the mnemonic tokens in the bus callback, and paced writes with the line direction
// switched around them.
#pragma once

#include "SerialUnitProcess.h"
#include "StreamMnemonicRecord.h"

#include <QRegularExpression>
#include <QStringList>

class SerialFeedProcess : public SerialUnitProcess
{
public:
    // nameRules: whole-name patterns a value's name must match (or "Sambient").
    SerialFeedProcess(const ProcessProfile &profile, const QStringList &nameRules, int logProtocol,
                      Clock &clock = Clock::system());

    // Whether a mnemonic of that name is taken in.
    bool acceptsName(const QString &name) const;
    // Takes in one record of a mnemonic token; false when it was not one or was dropped.
    bool takeMnemonic(const QString &tokenName, const QByteArray &payload);

    // Writes bytes with the pacing and line direction of the feeds; 1.
    int sendData(const QByteArray &bytes);

protected:
    bool takeRecord(const PubSubMessage &record) override;
    // A value that passed the name rules.
    virtual void storeMnemonic(const StreamMnemonicRecord &record) = 0;

private:
    QRegularExpression m_names;
    int m_logProtocol;
};

// The default settings of the feeds: 19200 baud, even parity, 1 stop bit.
SerialUnitProcess::Features serialFeedFeatures();
