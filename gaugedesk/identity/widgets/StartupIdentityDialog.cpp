// The start-up identity dialog.
#include "StartupIdentityDialog.h"

#include "TLCloudEngine.h"
#include "WidgetDialog.h"
#include "wgtTLSelectIdentity.h"

bool StartupIdentity::askForIdentity(QWidget *parent)
{
    auto *form = new wgtTLSelectIdentity;
    auto *dialog = new WidgetDialog(parent, QStringLiteral("Select User Digital Identity"), form, 400, 450);
    dialog->setObjectName(QStringLiteral("dlgSelectUserIdentity"));
    // Room for the whole form, also on a small screen.
    dialog->resize(dialog->sizeHint().expandedTo(dialog->minimumSize()));
    WidgetDialog::run(dialog);
    return !TLCloudEngine::engine().identity().isNull();
}
