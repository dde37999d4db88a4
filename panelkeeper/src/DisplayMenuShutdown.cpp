// The shutdown menu: each entry shows a notice, asks scada with its confirmation text and
// ends the display process.
#include "DisplayMenuShutdown.h"

#include "LinkConstants.h"

// Draws the three shutdown entries and turns a Select or Left key press into a request to scada.
// Both methods share m_selected: handleKey moves it within 0..2 and repaints, and repaintDisplay
// passes it to drawMenuItem to mark the entry. The same index picks the row of the action table,
// so the labels drawn and the table rows must stay in the same order.
void DisplayMenuShutdown::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    drawTitle(0, QStringLiteral("Shutdown"), 1, 1);
    const char *entries[3] = {"Restart application", "Reboot system", "HALT SYSTEM"};
    for (int i = 0; i < 3; ++i)
        drawMenuItem(0, i, 1, 3, m_selected, QString::fromLatin1(entries[i]));
}

bool DisplayMenuShutdown::handleKey(DisplayInterface::Keys key)
{
    DisplayInterface *d = interface();
    switch (key) {
    case DisplayInterface::KeyBack:
    case DisplayInterface::KeyRight:
        d->switchToMenu(QStringLiteral("MENU"));
        break;
    case DisplayInterface::KeyUp:
        m_selected = qMax(0, m_selected - 1);
        repaintDisplay();
        break;
    case DisplayInterface::KeyDown:
        // 2 is the index of the last entry; a fourth entry needs this limit, the loop and both
        // arrays changed together.
        m_selected = qMin(2, m_selected + 1);
        repaintDisplay();
        break;
    case DisplayInterface::KeySelect:
    case DisplayInterface::KeyLeft: {
        static const struct {
            const char *notice;
            const char *token;
            const char *confirmation;
        } actions[3] = {
            {"Restarting app", "System.restartApplication", LinkConstants::RestartConfirmation},
            {"Rebooting system", "System.rebootSystem", LinkConstants::RebootConfirmation},
            {"HALTING SYSTEM", "System.haltSystem", LinkConstants::HaltConfirmation},
        };
        const auto &action = actions[m_selected];
        d->showMessage(QStringLiteral("... PLEASE WAIT ..."), QString::fromLatin1(action.notice));
        // The QByteArray takes the text without its terminating NUL, so the NUL is appended to
        // become part of the payload.
        QByteArray payload(action.confirmation);
        payload.append('\0');
        d->sendToken(QString::fromLatin1(action.token), payload);
        // Comes last, so the notice is drawn and the token handed over before the process is asked
        // to end.
        d->requestQuit();
        break;
    }
    default:
        break;
    }
    return false;
}
