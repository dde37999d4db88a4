// Input dialog, not built yet.
#include "dlgInputSampleRate.h"

dlgInputSampleRate::dlgInputSampleRate(SCADAConnection *, int, int, QWidget *parent)
    : InputDialogPlaceholder(QStringLiteral("dlgInputSampleRate"), QStringLiteral("Set sample rate"), QStringLiteral("sample rate of the inputs"), parent)
{
}
