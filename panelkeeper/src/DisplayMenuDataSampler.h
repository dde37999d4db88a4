// "DATA_SAMPLER": starts and stops a recording and shows what the recording service
// reports; without a report 5 s after a start or stop it shows the last reported state
// and "NO SERVICE".
#pragma once

#include "DisplayMenu.h"

class DisplayMenuDataSampler : public DisplayMenu
{
    Q_OBJECT

public:
    static constexpr int ReportWaitMs = 5000;

    explicit DisplayMenuDataSampler(DisplayInterface *displayInterface) : DisplayMenu(displayInterface) {}
    void enter() override;
    void leave() override;
    QString menuName() const override { return QStringLiteral("DATA_SAMPLER"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    bool handleToken(const QString &token, PubSubMessage *record) override;

    bool recording() const { return m_recording; }

private:
    int m_selectedItem = 0;
    bool m_recording = false;
    QString m_fileName;
    int m_fileSize = 0;
    bool m_shownRecording = false;
    QString m_shownFileName;
    bool m_reportedRecording = false; // the service's last word
    bool m_awaitingReport = false;
    bool m_noService = false;
    qint64 m_requestTime = 0; // monotonic ms of the last start or stop
};
