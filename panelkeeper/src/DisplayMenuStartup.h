// "STARTUP": the logo and the loading line, then the startup menu after 6 s or a key.
#pragma once

#include "DisplayMenu.h"

class DisplayMenuStartup : public DisplayMenu
{
    Q_OBJECT

public:
    explicit DisplayMenuStartup(DisplayInterface *displayInterface);
    void enter() override;
    QString menuName() const override { return QStringLiteral("STARTUP"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;

private:
    void switchToStartupMenu();

    QString m_softwareVersion;
    qint64 m_enteredTime; // monotonic seconds
};

// The trimmed contents of "/root/version.txt", or "?.??" when it cannot be read.
QString readSoftwareVersion();
