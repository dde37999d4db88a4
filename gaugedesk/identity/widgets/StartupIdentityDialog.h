// Asks the user for the identity to work under, at start-up when none is stored.
#pragma once

class QWidget;

namespace StartupIdentity
{
// Runs the identity selection modally in a dialog titled "Select User Digital Identity".
// True when the engine has an identity afterwards.
bool askForIdentity(QWidget *parent);
} // namespace StartupIdentity
