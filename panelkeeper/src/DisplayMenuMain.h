// "MAIN": logo, version, serial number, addresses and the cellular signal symbol.
#pragma once

#include "DisplayMenu.h"

class DisplayMenuMain : public DisplayMenu
{
    Q_OBJECT

public:
    explicit DisplayMenuMain(DisplayInterface *displayInterface);
    ~DisplayMenuMain() override;
    QString menuName() const override { return QStringLiteral("MAIN"); }
    void updateDisplay() override;
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    void handleMnemonic(const QString &name, int value) override;
    using DisplayMenu::handleMnemonic;

    int signalLevel() const { return m_signalLevel; }
    QString serialNumberText() const { return m_serialNumber; }

private:
    QString m_softwareVersion;
    QString m_serialNumber;
    int m_signalLevel = -1; // -1 until the modem reports, else 0..6
};
