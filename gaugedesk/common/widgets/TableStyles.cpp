/*
 * Builds the table style sheet in pieces, keeping the QTableView block open until the image rules
 * are added.
 */
#include "TableStyles.h"

#include <QtCore/QFile>

namespace TableStyles
{
QString watermarkTable()
{
    static const QString watermark = QStringLiteral(":/images/LOGO - VandrelHXR Watermark.png");
    QString sheet = QStringLiteral("QTableView { background-color: white;");
    // Without the image the table is plain white; the path holds spaces, so url() quotes it.
    if (QFile::exists(watermark))
        sheet += QStringLiteral(" background-image: url(\"%1\"); background-repeat: no-repeat;"
                                " background-position: center; background-attachment: fixed;")
                     .arg(watermark);
    sheet += QStringLiteral(" } QHeaderView::section { background-color: #eee; }");
    return sheet;
}
} // namespace TableStyles
