// The page of the gauge simulator card: its simulated gauges (list, and the configuration table
// behind a toggle) and the simulated line's waveform.
#pragma once

#include "DeskHooks.h"

#include <QtWidgets/QWidget>

class wgtGaugeList;
class GaugeSimCardController;
class QPushButton;
class QTabWidget;
class wgtConfigureGaugeSims;
class widgetGraph;

class wgtGaugeSimCard : public QWidget, public CardPanel
{
    Q_OBJECT
public:
    wgtGaugeSimCard(GaugeSimCardController *controller, QWidget *parent);
    widgetGraph *graph() const { return m_graph; }

signals:
    void newData(int samplesPerBucket, int slot, int *samples, int sampleCount);

public slots:
    void on_btnConfigureGauges_clicked();
    void on_cbxZoom_currentIndexChanged(int index);
    void on_cbxView_currentIndexChanged(int index);
    void on_tabs_currentChanged(int index);
    void on_btnSaveSettings_clicked();
    void activated();
    void inactivated();

private:
    void updateWaveform(QWidget *currentPage);

    GaugeSimCardController *m_controller;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_comms = nullptr;
    QPushButton *m_configureButton = nullptr;
    wgtConfigureGaugeSims *m_table = nullptr;
    wgtGaugeList *m_list = nullptr;
    widgetGraph *m_graph = nullptr;
};
