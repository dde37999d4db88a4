// The main screen.
#include "DisplayMenuMain.h"

#include "DisplayMenuStartup.h"
#include "PanelImages.h"
#include "UnitPaths.h"

#include <QFile>

namespace
{

// A fuse word: the text from its third character, trimmed, read as hexadecimal.
bool readFuseWord(const QString &unitPath, quint64 *value)
{
    // If the file cannot be opened, *value stays untouched. Text such as 0x2A loses its first two
    // characters and reads as 42; text that is not hexadecimal reads as 0 and still returns true.
    QFile file(UnitPaths::machinePath(unitPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    *value = QString::fromLatin1(file.readAll()).mid(2).trimmed().toULongLong(nullptr, 16);
    return true;
}

} // namespace

DisplayMenuMain::DisplayMenuMain(DisplayInterface *displayInterface)
    : DisplayMenu(displayInterface), m_softwareVersion(readSoftwareVersion())
{
    // Requested here and released in the destructor, not on entering and leaving, so the signal
    // level can follow along while another menu is shown.
    displayInterface->requestMnemonic(this, QStringLiteral("SmdmRSSI"));
    displayInterface->requestMnemonic(this, QStringLiteral("SmdmStatus"));
    quint64 value = 0;
    m_serialNumber = readFuseWord(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST0"), &value)
                         ? QStringLiteral("SN%1").arg(value + 200)
                         : QStringLiteral("SN???");
    if (readFuseWord(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), &value) && value != 0)
        m_serialNumber = QStringLiteral("SN%1").arg(value + 200);
}

DisplayMenuMain::~DisplayMenuMain()
{
    interface()->releaseMnemonic(this, QStringLiteral("SmdmRSSI"));
    interface()->releaseMnemonic(this, QStringLiteral("SmdmStatus"));
}

void DisplayMenuMain::handleMnemonic(const QString &name, int value)
{
    if (name == QLatin1String("SmdmRSSI")) {
        // At level -1 the first reading only raises the level to 0, which makes the bars appear;
        // later readings are graded from the strongest down. A value of -80 fails the first two
        // limits, passes -90 and gives 4.
        if (m_signalLevel == -1)
            m_signalLevel = 0;
        else if (value >= -59)
            m_signalLevel = 6;
        else if (value >= -75)
            m_signalLevel = 5;
        else if (value >= -90)
            m_signalLevel = 4;
        else if (value >= -100)
            m_signalLevel = 3;
        else if (value >= -110)
            m_signalLevel = 2;
        else
            m_signalLevel = 1;
    } else if (name == QLatin1String("SmdmStatus") && !(value & 2)) {
        // A status with bit 1 clear, such as 5, empties the bars until the next reading; with the
        // bit set, as in 3, the level stays.
        m_signalLevel = 0;
    }
}

void DisplayMenuMain::updateDisplay()
{
    if (m_signalLevel < 0)
        return;
    DisplayInterface *d = interface();
    d->setPosition(128, 3);
    // The images lie one after another in g_wirelessBars, so level 4 starts four image widths in.
    d->drawBitmap(PanelImages::WirelessBarsWidth, 1,
                  g_wirelessBars + m_signalLevel * PanelImages::WirelessBarsWidth);
    d->setPosition(0, 0);
}

void DisplayMenuMain::repaintDisplay()
{
    DisplayInterface *d = interface();
    const int lastRow = d->rowCount() - 1;
    d->clearScreen();
    if (d->isOLED()) {
        d->drawOLEDBitmap(0, 0, PanelImages::OledLogoWidth, PanelImages::OledLogoHeight,
                          g_imageHXRStrovikLogo);
    } else {
        d->setPosition(23, 0);
        d->drawBitmap(PanelImages::Brevant16Width, PanelImages::Brevant16Rows, g_brevant16);
    }
    d->setDisplayWidth(2);
    d->setFontSize(1, 1);
    d->setPosition(0, lastRow);
    d->sendText(QStringLiteral("v%1").arg(m_softwareVersion));
    d->setPosition(0, lastRow - 1);
    d->sendText(m_serialNumber);
    d->setDisplayWidth(1);
    const QString address = d->getIPAddress();
    // Right-aligned at 7 columns per character: a text of 12 characters starts at 140 - 84 = 56.
    d->setPosition(140 - 7 * int(address.size()), lastRow - 1);
    d->sendText(address);
    const QString alias = d->getAltIPAddress();
    d->setPosition(140 - 7 * int(alias.size()) - (m_signalLevel >= 0 ? 2 : 0), lastRow);
    d->sendText(alias);
    if (m_signalLevel >= 0) {
        d->setPosition(128, lastRow);
        d->drawBitmap(PanelImages::WirelessBarsWidth, 1,
                      g_wirelessBars + m_signalLevel * PanelImages::WirelessBarsWidth);
    }
    d->setPosition(0, 0);
}

bool DisplayMenuMain::handleKey(DisplayInterface::Keys key)
{
    if (key == DisplayInterface::KeySelect)
        interface()->switchToMenu(QStringLiteral("MENU"));
    return false;
}
