// The configuration table of a gauge simulator card's simulated gauges: name, enabled state and
// the type, pressure and temperature the simulator reports (kept in the gauge's description);
// simulated gauges are added by importing COE files.
#pragma once

#include "ConfigureGaugesTable.h"

class wgtConfigureGaugeSims : public ConfigureGaugesTable
{
    Q_OBJECT
public:
    explicit wgtConfigureGaugeSims(QWidget *parent);

    bool rowDiffers(int row, const GaugeController *copy) const override;

public slots:
    void on_btnAddGauge_clicked();

protected:
    void fillRowItems(int row, const GaugeController *gauge) override;
    void saveRowIntoCopy(int row, GaugeController *copy) override;
    void copyRowSettings(int from, int to) override;
    void resetRowSettings(int row) override;
    QList<RefreshSignal> refreshSignals() const override;
};
