// The diagnostic analysis placeholder.
#include "wgtDiagnosticAnalysis.h"

// Only fills in the placeholder's fixed texts; the layout comes from the base class, and no back
// button is added.
wgtDiagnosticAnalysis::wgtDiagnosticAnalysis(QWidget *parent)
    : PlaceholderPage(
          QStringLiteral("wgtDiagnosticAnalysis"), QStringLiteral("Examine diagnostics"),
          QStringLiteral("Opening and analysing a gauge's diagnostic files arrives with the gauge "
                         "diagnostics tools."),
          parent)
{
}

// Accepts the controller and ignores it, so callers can already make the call.
void wgtDiagnosticAnalysis::setCardController(GenericGaugeCardController *)
{
}

void wgtDiagnosticAnalysis::setGauges(const QList<GaugeController *> &)
{
}

void wgtDiagnosticAnalysis::newGaugeList(GenericGaugeCardController *)
{
}
