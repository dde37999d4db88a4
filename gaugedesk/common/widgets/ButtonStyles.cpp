/*
 * Builds Qt style sheets for push buttons from one shared template, so the looks differ only in
 * their colours. The public functions hand their colours to sheet() and return the finished text;
 * setting it on a widget is the caller's part.
 */
#include "ButtonStyles.h"

namespace ButtonStyles
{
namespace
{
// The gradient arguments are bare "r,g,b" triples that go inside rgb(). One arg() call fills all
// six places in a single pass.
QString sheet(const char *text, const char *top, const char *bottom, const char *pressedText,
              const char *pressedTop, const char *pressedBottom)
{
    return QStringLiteral(
               "QPushButton { padding: 4px; border: 1px solid black; border-radius: 6px; color: %1;"
               " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(%2), stop:1 rgb(%3)); }\n"
               "QPushButton:pressed { color: %4;"
               " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(%5), stop:1 rgb(%6)); }\n"
               "QPushButton:disabled { color: grey; }\n")
        .arg(QLatin1String(text), QLatin1String(top), QLatin1String(bottom), QLatin1String(pressedText),
             QLatin1String(pressedTop), QLatin1String(pressedBottom));
}
} // namespace

QString common()
{
    return sheet("black", "250,250,250", "180,180,180", "white", "190,190,190", "110,110,110");
}

QString mainAction()
{
    return sheet("white", "0,150,0", "0,100,0", "white", "0,100,0", "0,60,0");
}

QString close()
{
    return sheet("white", "190,0,0", "130,0,0", "white", "120,0,0", "100,0,0");
}

QString application()
{
    return common();
}
} // namespace ButtonStyles
