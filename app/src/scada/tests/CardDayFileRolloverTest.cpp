// The day rollover of the cards that keep one day file: on date after they open it, off date
// the next day until the rollover reopens it on the new day.
#include "ScadaTestSupport.h"
#include "StorageManager.h"
#include "System.h"
#include "cards/Analog420InputCard.h"
#include "cards/BottomWirelessBoard.h"
#include "cards/DGH_D5251_Card.h"
#include "cards/GaugeSimCard.h"
#include "cards/MorningstarRD1Card.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// Puts five card classes through one day change, each described by a row with a factory and a way
// to open its file. Every row gets its own system and clock: the card opens its file, the clock
// moves on one day, and the rollover has to bring the card to the new date.
struct CardKind {
    const char *name;
    std::function<ExpansionCard *(QObject *)> make;
    std::function<bool(ExpansionCard *)> recreate;
    // A card that has not opened its file yet counts as on date.
    bool onDateUntilOpened;
};

// The row carries only base class pointers, so recreateFiles is reached by a cast to Card. That
// holds as long as a row's recreate is given only cards from its own make.
template <typename Card> CardKind kind(const char *name, bool onDateUntilOpened)
{
    return {name, [](QObject *parent) { return new Card(3, parent); },
            [](ExpansionCard *card) { return static_cast<Card *>(card)->recreateFiles(); },
            onDateUntilOpened};
}

} // namespace

TEST(CardDayFileRollover, EachCardOpensRollsOverAndReportsItsDate)
{
    const CardKind kinds[] = {
        kind<Analog420InputCard>("analog 4-20 mA", false),
        kind<BottomWirelessBoard>("wireless", false),
        kind<DGH_D5251_Card>("DGH D5251", false),
        kind<GaugeSimCard>("gauge simulator", true),
        kind<MorningstarRD1Card>("Morningstar RD-1", false),
    };
    for (const CardKind &k : kinds) {
        SystemFixture fixture;
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Default"); }, fixture.clock));
        fixture.system->setStorageReadings(100000000, -1, -1);
        // Declared after the fixture, so the card is deleted before the system it was given as
        // parent.
        std::unique_ptr<ExpansionCard> card(k.make(fixture.system.get()));
        // Reads the clock at each call, which is why day1 and day2 differ after the advance.
        const auto today = [&] { return fixture.clock.now().date().toString(QStringLiteral("yyyy-MM-dd")); };
        const QString day1 = today();

        // Before the file is opened the kinds differ in this answer, yet none reports a date in
        // use.
        EXPECT_EQ(card->allFilesAreOnDate(day1), k.onDateUntilOpened) << k.name;
        EXPECT_FALSE(card->dateStringInUse(day1)) << k.name;

        ASSERT_TRUE(k.recreate(card.get())) << k.name;
        EXPECT_TRUE(card->allFilesAreOnDate(day1)) << k.name;
        EXPECT_TRUE(card->dateStringInUse(day1)) << k.name;

        fixture.clock.advance(24 * 3600 * 1000);
        const QString day2 = today();
        EXPECT_FALSE(card->allFilesAreOnDate(day2)) << k.name;
        EXPECT_FALSE(card->dateStringInUse(day2)) << k.name;
        // More than a question: the checks after it expect the file to be on day2 already and day1
        // to be released.
        EXPECT_TRUE(card->safeForFileRollover(day2)) << k.name;
        EXPECT_TRUE(card->allFilesAreOnDate(day2)) << k.name;
        EXPECT_TRUE(card->dateStringInUse(day2)) << k.name;
        EXPECT_FALSE(card->dateStringInUse(day1)) << k.name;
    }
}
