// The gauge diagnostic file analysis tool. Its form is not built yet; the start screen hosts
// this placeholder in its tool dialog.
#pragma once

#include "PlaceholderPage.h"

class wgtDiagnosticAnalysis : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtDiagnosticAnalysis(QWidget *parent);
};
