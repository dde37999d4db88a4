// The start-up screen.
#include "DisplayMenuStartup.h"

#include "PanelImages.h"
#include "UnitPaths.h"

#include <QFile>

// Shows a logo with the software version and then hands over to the configured startup menu. The
// version is read once, at construction, while the waiting time restarts at each enter. The
// periodic update and the key handler both end in switchToStartupMenu, which checks the configured
// name before it switches.
QString readSoftwareVersion()
{
    QFile file(UnitPaths::machinePath(QStringLiteral("/root/version.txt")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("?.??");
    return QString::fromLatin1(file.readAll()).trimmed();
}

DisplayMenuStartup::DisplayMenuStartup(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface), m_softwareVersion(readSoftwareVersion()),
      m_enteredTime(displayInterface->monotonicSeconds())
{
}

void DisplayMenuStartup::enter()
{
    // The object is built before it is shown, so the 6 s are counted from the entry and not from
    // construction.
    m_enteredTime = interface()->monotonicSeconds();
}

void DisplayMenuStartup::switchToStartupMenu()
{
    DisplayInterface *d = interface();
    QString name = d->startupMenuName();
    // A name no menu has would keep this screen up for good: fall back to the main screen.
    if (name == menuName() || !d->findMenu(name)) {
        d->debugTarget().send("startup menu \"%s\" does not exist, showing MAIN",
                              name.toLatin1().constData());
        name = QStringLiteral("MAIN");
        d->setStartupMenuName(name);
    }
    d->switchToMenu(name);
}

void DisplayMenuStartup::updateDisplay()
{
    if (interface()->monotonicSeconds() - m_enteredTime >= 6)
        switchToStartupMenu();
}

void DisplayMenuStartup::repaintDisplay()
{
    DisplayInterface *d = interface();
    d->clearScreen();
    if (d->isOLED()) {
        d->drawOLEDBitmap(0, 0, PanelImages::OledLogoWidth, PanelImages::OledLogoHeight, g_imageHXRLogo);
    } else {
        // The logo is three text rows high and goes out as one strip per row; strip 2 starts 2 *
        // Brevant24Width elements into the image.
        for (int row = 0; row < 3; ++row) {
            d->setPosition(0, row);
            d->drawBitmap(PanelImages::Brevant24Width, 1, g_brevant24 + row * PanelImages::Brevant24Width);
        }
    }
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    const int lastRow = d->rowCount() - 1;
    if (d->isOLED()) {
        d->setPosition(0, lastRow);
        d->sendText(QStringLiteral("SW v%1 loading...").arg(m_softwareVersion));
    } else {
        d->setPosition(10, lastRow);
        d->sendText(QStringLiteral("Software v%1 loading...").arg(m_softwareVersion));
    }
    d->setPosition(0, 0);
}

bool DisplayMenuStartup::handleKey(DisplayInterface::Keys)
{
    // Whichever key it is, it just cuts the wait short.
    switchToStartupMenu();
    return false;
}
