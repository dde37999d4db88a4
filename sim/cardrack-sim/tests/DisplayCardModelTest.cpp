// The simulated display cards in process: the text display's command bytes, the OLED's
// controller and pixel words read back through the font, LEDs, keys and the picture.
#include "DisplayCardModel.h"
#include "PanelImages.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Commands, their arguments and characters all go through register 0, so the order of calls
// matters: an argument left out would make the next character count as part of the command.
void bytes(DisplayCardModel &card, std::initializer_list<uint32_t> words)
{
    for (uint32_t word : words)
        card.writeRegister(0, word);
}

void text(DisplayCardModel &card, const std::string &characters)
{
    // The cast to uint8_t keeps a character above 0x7F from being sign-extended into the upper
    // bits of the 32-bit register word.
    for (char c : characters)
        card.writeRegister(0, static_cast<uint8_t>(c));
}

// Returns one line of the newline-separated screen text. An index past the last line wraps round
// to the start, because npos + 1 is 0, so callers must stay within the screen.
std::string row(const std::string &screen, int index)
{
    size_t at = 0;
    for (int i = 0; i < index; ++i)
        at = screen.find('\n', at) + 1;
    return screen.substr(at, screen.find('\n', at) - at);
}

// The OLED's frame-buffer transfer for rows first..last of a 64-byte-per-row image.
void oledRows(DisplayCardModel &card, int first, int last, const uint8_t *image)
{
    // The row range has to be set before the pixel words that fill it. The leading pair 0x1C1,
    // 0x9A also sets the contrast, so each transfer overwrites an earlier contrast value.
    for (uint32_t word :
         {0x1C1u, 0x9Au, 0x115u, 0x1Cu, 0x5Bu, 0x175u, uint32_t(first), uint32_t(last), 0x15Cu})
        card.writeRegister(0, word);
    for (int row = first; row <= last; ++row)
        for (int word = 0; word < 16; ++word) {
            // Four image bytes go into one word, lowest byte first, so 16 words carry one 64-byte
            // row.
            const uint8_t *b = image + row * 64 + 4 * word;
            card.writeRegister(3, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24);
        }
}

// Draws one font cell: 8 pixel rows of 3 bytes, with the glyph table starting at the space
// character (32). Cells start at byte 2 of a row, so column 19 ends at byte 61 and two bytes stay
// free on either side. Character and column are not range-checked.
void glyphAt(uint8_t *image, int column, int textRow, char character, bool invert)
{
    const uint8_t *glyph = g_fontDefinitions + (character - 32) * PanelImages::GlyphBytes;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 3; ++j)
            image[(8 * textRow + i) * 64 + 3 * column + 2 + j] =
                invert ? uint8_t(~glyph[3 * i + j]) : glyph[3 * i + j];
}

} // namespace

TEST(DisplayCardModel, TextDisplayPlacesCharactersInSevenDotCells)
{
    DisplayCardModel card(false);
    // The position is sent low byte first. With 7 dots to a cell, x 14 is cell 2, which gives the
    // two spaces before "Hi!".
    bytes(card, {0x0C, 0x1F, 0x24, 14, 0, 1, 0}); // clear, position x 14 row 1
    bytes(card, {0x1F, 0x28, 0x67, 0x03, 2});     // width mode 2 still advances 7 dots
    text(card, "Hi");
    bytes(card, {0x1F, 0x72, 1}); // inverted
    text(card, "!");
    bytes(card, {0x1F, 0x72, 0});
    bytes(card, {0x1F, 0x24, 0, 0, 9, 0}); // row beyond the screen: nothing drawn
    text(card, "x");
    const std::string screen = card.screenText();
    EXPECT_EQ(row(screen, 2), "  Hi!               ");
    EXPECT_EQ(row(screen, 3), "....^...............");
    EXPECT_EQ(screen.find('x'), std::string::npos);
}

TEST(DisplayCardModel, TextDisplayDoubleSizeAndBitmaps)
{
    DisplayCardModel card(false);
    bytes(card, {0x1F, 0x28, 0x67, 0x40, 2, 2, 0x1F, 0x24, 0, 0, 2, 0});
    text(card, "AB");
    // Back to single size before the bitmap, otherwise the "z" after it would cover 2 by 2 cells.
    bytes(card, {0x1F, 0x28, 0x67, 0x40, 1, 1});
    // A 10-dot-wide bit image at x 7 covers cells 1 and 2 and moves the cursor to x 17.
    bytes(card, {0x1F, 0x24, 7, 0, 0, 0, 0x1F, 0x28, 0x66, 0x11, 10, 0, 1, 0, 1});
    // Exactly the ten announced data bytes must follow; one fewer and the "z" would be taken as
    // image data.
    for (int i = 0; i < 10; ++i)
        card.writeRegister(0, 0xFF);
    text(card, "z");
    const std::string screen = card.screenText();
    // Bitmap cells read as "#". The cursor at x 17 falls in cell 2 (17 / 7), so "z" replaces the
    // second "#".
    EXPECT_EQ(row(screen, 0), " #z                 ");
    EXPECT_EQ(row(screen, 4), "AABB                ");
    EXPECT_EQ(row(screen, 6), "AABB                ");
}

TEST(DisplayCardModel, TextDisplayBrightnessAndPower)
{
    DisplayCardModel card(false);
    EXPECT_FALSE(card.displayOn());
    card.writeRegister(2, 6);
    card.writeRegister(2, 7);
    bytes(card, {0x1F, 0x58, 7, 0x00});
    EXPECT_TRUE(card.displayOn());
    EXPECT_EQ(card.brightness(), 7);
    // An unknown command is dropped whole; what follows draws again.
    bytes(card, {0x1F, 0x99});
    text(card, "ok");
    EXPECT_EQ(row(card.screenText(), 0), "ok                  ");
}

TEST(DisplayCardModel, OledCellsAreReadBackThroughTheFont)
{
    DisplayCardModel card(true);
    std::vector<uint8_t> image(4096, 0);
    glyphAt(image.data(), 0, 1, 'G', false);
    glyphAt(image.data(), 1, 1, '7', true);
    glyphAt(image.data(), 19, 1, '~', false);
    // One stray byte in the otherwise blank cell 5 is enough to make it unreadable, which the
    // screen text shows as "?".
    image[(8 * 1) * 64 + 3 * 5 + 2] = 0x35; // matches no glyph
    oledRows(card, 8, 15, image.data());
    const std::string screen = card.screenText();
    EXPECT_EQ(row(screen, 2), "G7   ?             ~");
    EXPECT_EQ(row(screen, 3), ".^..................");
    EXPECT_EQ(row(screen, 0), std::string(20, ' '));
    // A later transfer of rows 8..8 only rewrites row 8.
    std::vector<uint8_t> blank(4096, 0);
    oledRows(card, 8, 8, blank.data());
    // Only the top pixel row of "G" was erased. The seven rows left match no glyph, so the cell
    // reads "?"; a space here would mean the transfer had cleared too much.
    EXPECT_EQ(row(card.screenText(), 2)[0], '?');
}

TEST(DisplayCardModel, OledControllerStartAndContrast)
{
    DisplayCardModel card(true);
    card.writeRegister(2, 0x17);
    card.writeRegister(2, 0x16);
    for (uint32_t word : {0x1AEu, 0x1B3u, 0x91u,  0x1CAu, 0x3Fu,  0x1A2u, 0x00u,  0x1ABu, 0x01u,  0x1A0u,
                          0x16u,  0x11u,  0x1C7u, 0x0Fu,  0x1C1u, 0x9Fu,  0x1B1u, 0xF2u,  0x1BBu, 0x1Fu,
                          0x1B4u, 0xA0u,  0xFDu,  0x1BEu, 0x04u,  0x1B9u, 0x100u, 0x1A6u, 0x1AFu})
        card.writeRegister(0, word);
    EXPECT_TRUE(card.displayOn());
    card.writeRegister(0, 0x1C1);
    card.writeRegister(0, 0xA0);
    bool contrast = false;
    // The contrast line is searched for rather than indexed, so describe() may reorder or add
    // lines without breaking this test.
    for (const std::string &line : card.describe())
        contrast = contrast || line == "contrast 0x000000A0";
    EXPECT_TRUE(contrast);
    card.writeRegister(0, 0x1AE);
    EXPECT_FALSE(card.displayOn());
}

TEST(DisplayCardModel, LedsShowTheirRegisters)
{
    DisplayCardModel card(false);
    // The 32-bit values are split into 16-bit halves, low half first: 2600001 becomes 44097 and
    // 39, since 39 * 65536 + 44097 = 2600001.
    const uint32_t values[7] = {1, 2, 2600001 & 0xFFFF, 2600001 >> 16, 2600000 & 0xFFFF, 2600000 >> 16, 1};
    for (int i = 0; i < 7; ++i)
        card.writeRegister(uint16_t(48 + i), values[i]);
    EXPECT_NE(card.ledText().find("led 1 state 1 mode 2 value-a 2600001 value-b 2600000 latches 1"),
              std::string::npos)
        << card.ledText();
}

TEST(DisplayCardModel, KeysAreQueuedAsPressThenRelease)
{
    DisplayCardModel card(false);
    std::string error;
    EXPECT_FALSE(card.queueKeys("SX", error));
    EXPECT_FALSE(card.queueKeys("", error));
    ASSERT_TRUE(card.queueKeys("S", error));
    std::vector<uint32_t> words;
    card.dueStreamWords(words);
    // ASSERT stops the test here, before words[0] would read from an empty vector.
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], 4u);
}

TEST(DisplayCardModel, KeySpecificationsWithHoldAndGap)
{
    // A specification is keys, then an optional hold and an optional gap, separated by colons.
    // Every key queues two words, press and release, so "DDU" gives 6. A hold of 60s is the
    // longest accepted here, and an empty field is refused.
    const struct {
        const char *spec;
        bool accepted;
        size_t words;
    } cases[] = {
        {"D:20ms", true, 2},     {"S:2s", true, 2},      {"DDU:60ms:30ms", true, 6}, {"D:0", true, 2},
        {"D:60s", true, 2},      {"D:61s", false, 0},    {"D:5min", false, 0},       {"D:", false, 0},
        {":20ms", false, 0},     {"D:20ms:", false, 0},  {"D:1:2:3", false, 0},      {"D:-5", false, 0},
        {"D:9999999", false, 0}, {"D:20ms:x", false, 0},
    };
    for (const auto &c : cases) {
        // A fresh card for each case keeps the queue count from carrying over; a refused
        // specification must leave it at 0.
        DisplayCardModel card(false);
        std::string error;
        EXPECT_EQ(card.queueKeys(c.spec, error), c.accepted) << c.spec << " " << error;
        const std::vector<std::string> queue = card.keyQueueText();
        EXPECT_EQ(queue.at(0), "keys-queued " + std::to_string(c.words)) << c.spec;
    }
}

TEST(DisplayCardModel, AFullKeyQueueTakesWhatFitsAndCountsTheRest)
{
    DisplayCardModel card(false);
    std::string error;
    EXPECT_TRUE(card.queueKeys(std::string(60, 'D'), error));
    // False does not mean nothing was queued: 60 presses leave room for 4 of these 10, so 6 are
    // dropped and the queue holds 64 * 2 = 128 words.
    EXPECT_FALSE(card.queueKeys(std::string(10, 'U'), error));
    EXPECT_EQ(error, "key queue full (64 presses): 6 of 10 presses dropped");
    const std::vector<std::string> queue = card.keyQueueText();
    EXPECT_EQ(queue.at(0), "keys-queued 128");
    EXPECT_EQ(queue.at(3), "keys-dropped 6");
}

TEST(DisplayCardModel, PictureIsFourTimesTheScreen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (bool oled : {false, true}) {
        DisplayCardModel card(oled);
        const std::string path = folder.filePath(oled ? "oled.png" : "text.png").toStdString();
        std::string error;
        ASSERT_TRUE(card.writePng(path, error)) << error;
        QImage image(QString::fromStdString(path));
        // At four times scale, 560 by 128 is 140 by 32 dots, or 20 cells of 7 dots across, and 512
        // by 256 is 128 by 64 pixels.
        EXPECT_EQ(image.width(), oled ? 512 : 560);
        EXPECT_EQ(image.height(), oled ? 256 : 128);
    }
    DisplayCardModel card(false);
    std::string error;
    // Folders are not created on the way, so a path in a missing one must report failure.
    EXPECT_FALSE(card.writePng(folder.filePath("missing/folder/x.png").toStdString(), error));
}
