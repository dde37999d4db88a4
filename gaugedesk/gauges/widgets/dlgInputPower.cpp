// Input dialog, not built yet.
#include "dlgInputPower.h"

dlgInputPower::dlgInputPower(SCADAConnection *, int, QWidget *parent)
    : InputDialogPlaceholder(QStringLiteral("dlgInputPower"), QStringLiteral("Set line power"), QStringLiteral("line power of an input"), parent)
{
}
