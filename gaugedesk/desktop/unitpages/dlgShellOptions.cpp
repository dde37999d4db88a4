/*
 * Lets the user pick a font family and a point size for the shell console. The constructor takes
 * the current pair, keeps it in m_fontName and m_pointSize and tries to select it in the two
 * boxes. Only picks made by the user change those members, and they do so at once, before OK is
 * pressed. A caller therefore has to look at the dialog's result before using fontName() and
 * pointSize().
 */
#include "dlgShellOptions.h"

#include "ButtonStyles.h"
#include "SCADAConnection.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

namespace
{
const int PresetSizes[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24, 26, 28};
}

dlgShellOptions::dlgShellOptions(SCADAConnection *connection, const QString &fontName, int pointSize,
                                 QWidget *parent)
    : QDialog(parent), m_fontName(fontName), m_pointSize(pointSize)
{
    // A closed connection cancels the dialog, the same as pressing Cancel.
    if (connection)
        connect(connection, &SCADAConnection::connectionClosed, this, &QDialog::reject);
    setObjectName(QStringLiteral("dlgShellOptions"));
    setWindowTitle(QStringLiteral("Shell Options"));
    resize(321, 105);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *grid = new QGridLayout;
    grid->setSpacing(4);
    auto *nameLabel = new QLabel(QStringLiteral("Font name"), this);
    nameLabel->setObjectName(QStringLiteral("lblFontName"));
    m_fontComboBox = new QFontComboBox(this);
    m_fontComboBox->setObjectName(QStringLiteral("fontComboBox"));
    m_fontComboBox->setFontFilters(QFontComboBox::MonospacedFonts);
    // A starting choice that stands when the name passed in is not in the list.
    m_fontComboBox->setCurrentFont(QFont(QStringLiteral("Courier New")));
    auto *sizeLabel = new QLabel(QStringLiteral("Font point size"), this);
    sizeLabel->setObjectName(QStringLiteral("lblFontPointSize"));
    m_cmbPointSize = new QComboBox(this);
    m_cmbPointSize->setObjectName(QStringLiteral("cmbPointSize"));
    for (int size : PresetSizes)
        m_cmbPointSize->addItem(QString::number(size));
    // Index 7 of PresetSizes is 12 points; inserting a size in front of it would shift this
    // default.
    m_cmbPointSize->setCurrentIndex(7);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_fontComboBox, 0, 1);
    grid->addWidget(sizeLabel, 1, 0);
    grid->addWidget(m_cmbPointSize, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    for (QAbstractButton *button : m_buttonBox->buttons())
        button->setStyleSheet(ButtonStyles::common());
    layout->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // textActivated comes from user picks only, so the selections made by code below do not write
    // to the members.
    connect(m_fontComboBox, &QComboBox::textActivated, this, &dlgShellOptions::on_fontComboBox_activated);
    connect(m_cmbPointSize, &QComboBox::textActivated, this, &dlgShellOptions::on_cmbPointSize_activated);

    // The match is exact and case-sensitive, and -1 means not found. The box then keeps its
    // default while fontName() still returns the name passed in.
    const int family = m_fontComboBox->findText(fontName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (family >= 0)
        m_fontComboBox->setCurrentIndex(family);
    // Works as for the family: a size of 17 is not among the presets, so the box stays at 12 and
    // pointSize() returns 17 until the user picks another.
    const int size =
        m_cmbPointSize->findText(QString::number(pointSize), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (size >= 0)
        m_cmbPointSize->setCurrentIndex(size);
}

void dlgShellOptions::on_fontComboBox_activated(const QString &family)
{
    // Has to be read before clear() below empties the box.
    const int shown = m_cmbPointSize->currentText().toInt(); // 0 when no number
    m_fontName = family;
    m_cmbPointSize->clear();
    for (int size = 5; size <= 29; ++size) {
        QFont font(family, size, QFont::Normal, false);
        // False when the font system would have to substitute another font, so the list offers
        // just the sizes this family really has between 5 and 29. It can hold sizes outside the
        // presets, such as 17, and is empty when nothing matches.
        if (!font.exactMatch())
            continue;
        m_cmbPointSize->addItem(QString::number(size));
        if (size >= shown)
            m_cmbPointSize->setCurrentIndex(m_cmbPointSize->count() - 1);
    }
}

void dlgShellOptions::on_cmbPointSize_activated(const QString &size)
{
    // The items are made by QString::number(), so the text converts straight back to the size.
    m_pointSize = size.toInt();
}
