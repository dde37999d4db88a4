// The gauge diagnostic file analysis tool. Its form is not built yet; the start screen hosts
// this placeholder in its tool dialog.
#pragma once

#include "PlaceholderPage.h"

#include <QtCore/QList>

class GaugeController;
class GenericGaugeCardController;

class wgtDiagnosticAnalysis : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtDiagnosticAnalysis(QWidget *parent);
    // What a gauge-driver page hands its tool; kept for the real form.
    void setCardController(GenericGaugeCardController *controller);
    void setGauges(const QList<GaugeController *> &gauges);

public slots:
    void newGaugeList(GenericGaugeCardController *controller);
};
