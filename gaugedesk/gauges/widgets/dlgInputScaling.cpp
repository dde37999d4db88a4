// Input dialog, not built yet.
#include "dlgInputScaling.h"

dlgInputScaling::dlgInputScaling(SCADAConnection *, int, int, QWidget *parent)
    : InputDialogPlaceholder(QStringLiteral("dlgInputScaling"), QStringLiteral("Set scaling"), QStringLiteral("scaling of an input"), parent)
{
}
