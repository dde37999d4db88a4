// witsfeeder: live gauge readings out of one serial port as WITS level-0 blocks, sampled
// from the latest mnemonic values every 2 s.
#pragma once

#include "SerialFeedProcess.h"

#include <QList>

// How an item's value is printed (the code of a letter).
enum WITSType {
    WITSFloat = 70,    // 'F': scaled float, fixed point, 6 decimals
    WITSLong = 76,     // 'L': signed decimal
    WITSUnsigned = 85, // 'U': unsigned decimal
    WITSString = 83,   // 'S': text
};

struct WITSMnemonicRecord {
    quint8 recordID = 0;
    quint8 indexID = 0;
    WITSType type = WITSFloat;
    quint8 length = 0;
    QString witsMnemonic;
    QString localMnemonic;
    float factor = 1.0f;
    float offsetBefore = 0.0f;
    float offsetAfter = 0.0f;
};

struct WITSRecord {
    quint8 recordID = 0;
    bool enabled = true;
    QString description;
    quint32 lastUpdate = 0;
    quint32 updateInterval = 2000;
    QList<WITSMnemonicRecord> mnemonics;
};

class WitsFeeder : public SerialFeedProcess
{
public:
    // Distinct names kept at most; later new names are dropped with a log line.
    static constexpr int MaxMnemonics = 1024;

    explicit WitsFeeder(Clock &clock = Clock::system());

    // The built-in record 4: G1P-G4P and G1T-G4T (degrees Fahrenheit).
    static WITSRecord defaultRecord();
    // One item line, or empty when the mnemonic has no value yet.
    QByteArray formatRecord(const WITSMnemonicRecord &item);
    // The block of a record ("&&", item lines, "!!"), or empty when no item has a value.
    QByteArray buildBlock(const WITSRecord &record);
    // The latest value under a name, or an empty record.
    StreamMnemonicRecord findMnemonic(const QString &name) const;
    // Sends every record that is due; 0.
    int sendMnemonicRecords();

    const QList<StreamMnemonicRecord> &mnemonics() const { return m_mnemonics; }

protected:
    void storeMnemonic(const StreamMnemonicRecord &record) override;
    void runOwnWork() override;

private:
    QList<WITSRecord> m_records;
    QList<StreamMnemonicRecord> m_mnemonics;
    bool m_fullLogged = false;
};
