// The program's compiled-in images and first-name list are there and readable.
#include "DesktopTestEnvironment.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QImage>

#include <gtest/gtest.h>

// QImage comes out null both when the resource is missing and when its format can't be decoded;
// the path in the message tells which image failed.
TEST(Resources, EveryNamedImageLoads)
{
    for (const char *path : {":/images/LOGO - VandrelHXR.png", ":/images/LOGO - VandrelHXRSmall.png",
                             ":/images/VandrelStrovik.png", ":/images/HelpImages/SN_3xx_AccessBracket.jpg"}) {
        const QImage image(QString::fromLatin1(path));
        EXPECT_FALSE(image.isNull()) << path;
    }
}

TEST(Resources, TheFirstNameListHoldsLowerCaseGroupsOnCrLfLines)
{
    QFile file(QStringLiteral(":/data/CommonNames.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    // Drops just the last LF, so split() gives no empty last entry and every line keeps its CR:
    // "a,b\r\nc,d\r\n" becomes "a,b\r" and "c,d\r".
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    EXPECT_GE(lines.size(), 40);
    // Each line: 2 to 16 lower-case names, commas between, at most 100 characters, CR LF.
    const QRegularExpression group(QStringLiteral("^[a-z]+(,[a-z]+){1,15}$"));
    for (const QByteArray &line : lines) {
        ASSERT_TRUE(line.endsWith('\r')) << line.constData();
        const QByteArray names = line.chopped(1);
        EXPECT_TRUE(group.match(QString::fromLatin1(names)).hasMatch()) << names.constData();
        // The limit counts names and commas, without the line end.
        EXPECT_LE(names.size(), 100);
    }
}
