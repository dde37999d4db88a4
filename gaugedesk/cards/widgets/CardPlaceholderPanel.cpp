// Placeholder card page.
#include "CardPlaceholderPanel.h"

// The page's whole content is the card's name and a fixed notice handed to PlaceholderPage.
CardPlaceholderPanel::CardPlaceholderPanel(const QString &cardName, QWidget *parent)
    : PlaceholderPage(QStringLiteral("wgtCardPlaceholder"), cardName,
                      QStringLiteral("The page of this card is not part of this version yet."), parent)
{
}
