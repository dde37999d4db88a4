// The program's push-button looks. application() is set once on the application so every
// push button takes the common look; a page's main action takes mainAction(), back and close
// buttons close(), each set on the button itself.
#pragma once

#include <QtCore/QString>

namespace ButtonStyles
{
QString common();
QString mainAction();
QString close();
QString application();
} // namespace ButtonStyles
