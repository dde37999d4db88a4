// "SYS_STAT": 22 values about the unit from scada's system mnemonics, a page at a time,
// turning by itself at every full repaint.
#pragma once

#include "DisplayMenu.h"

class DisplayMenuSystemStatus : public DisplayMenu
{
    Q_OBJECT

public:
    static constexpr int ItemCount = 22;

    explicit DisplayMenuSystemStatus(DisplayInterface *displayInterface);
    ~DisplayMenuSystemStatus() override;
    QString menuName() const override { return QStringLiteral("SYS_STAT"); }
    void updateDisplay() override {}
    void repaintDisplay() override;
    bool handleKey(DisplayInterface::Keys key) override;
    void handleMnemonic(const QString &name, float value) override;
    void handleMnemonic(const QString &name, int value) override;
    using DisplayMenu::handleMnemonic;

    QString valueText(int item) const { return m_values[item]; }
    int topIndex() const { return m_topIndex; }

private:
    int m_topIndex = 0;
    int m_lastItemIndex = ItemCount - 1;
    float m_inputVoltage = 0;
    bool m_holdPage = false;
    QString m_values[ItemCount];
};
