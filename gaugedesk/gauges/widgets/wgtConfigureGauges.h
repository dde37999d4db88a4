// The gauge configuration table of a gauge-driver card: name, serial number, address and the
// polling and failure-recovery settings of each gauge; adding gauges, following the unit's
// gauge order, and the HXR search, auto-voltage, information read and address change.
#pragma once

#include "ConfigureGaugesTable.h"

class wgtAddGauge;
class wgtHXRChangeAddress;

class wgtConfigureGauges : public ConfigureGaugesTable
{
    Q_OBJECT
public:
    explicit wgtConfigureGauges(QWidget *parent);

    bool rowDiffers(int row, const GaugeController *copy) const override;
    // The forms the table hosts, built but not shown.
    wgtAddGauge *createAddGaugeForm();
    wgtHXRChangeAddress *createChangeAddressForm();
    int infoAddress() const { return m_infoAddress; }

public slots:
    void reorder(int address, int index);
    void handleAddedGauge();
    void on_btnAddGaugeDialog_clicked();
    void runGaugeSearch();
    void runAutoVolt();
    void runGaugeInfo();
    void changeAddress();

protected:
    void fillRowItems(int row, const GaugeController *gauge) override;
    void saveRowIntoCopy(int row, GaugeController *copy) override;
    void copyRowSettings(int from, int to) override;
    void resetRowSettings(int row) override;
    QList<RefreshSignal> refreshSignals() const override;
    void addSingleGaugeEntries(QMenu *menu, int row) override;
    bool isCheckColumn(int column) const override { return column == 0 || column == 7; }

private:
    // Asks, and on Yes sends the request of the card.
    void confirmAndSend(const QString &title, const QString &text,
                        bool (GenericGaugeCardController::*request)());

    int m_infoAddress = 0;
};
