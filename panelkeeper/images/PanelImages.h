// The front panel's built-in font and images, shared by panelkeeper and the simulated
// display card (which reads the OLED's cells back by matching the font).
#pragma once

#include <cstdint>

namespace PanelImages
{

constexpr int GlyphCount = 97; // glyph n draws character 32 + n
constexpr int GlyphBytes = 24; // 8 rows of 3 bytes, two 4-bit pixels per byte
constexpr int GlyphWidth = 6;  // pixels, the sixth column is the gap
constexpr int GlyphHeight = 8; // pixels, the eighth row is the gap
constexpr int FirstCharacter = 32;
constexpr int LastDrawnCharacter = 126;

constexpr int Brevant16Width = 97; // text display main screen logo: 97 x 16 dots
constexpr int Brevant16Rows = 2;
constexpr int Brevant24Width = 140; // text display start-up logo: 140 x 24 dots
constexpr int Brevant24Rows = 3;
constexpr int WirelessBarsCount = 7; // 0 a cross, 1..6 rising bars
constexpr int WirelessBarsWidth = 12;
constexpr int OledLogoWidth = 128; // OLED logos: 128 x 32 pixels, 4 bits each
constexpr int OledLogoHeight = 32;
constexpr int OledLogoBytes = OledLogoWidth / 2 * OledLogoHeight;

} // namespace PanelImages

// OLED font: glyph n for character 32 + n, frame-buffer rows (even pixel in the low nibble).
extern const uint8_t *const g_fontDefinitions;
// Text display bitmaps: rows of 8 dots, one byte per dot column, bit 0 the top dot.
extern const uint8_t *const g_brevant16;    // 2 rows of 97 bytes
extern const uint8_t *const g_brevant24;    // 3 rows of 140 bytes
extern const uint8_t *const g_wirelessBars; // 7 images of 12 bytes
// OLED logos, frame-buffer rows of 64 bytes.
extern const uint8_t *const g_imageHXRStrovikLogo;
extern const uint8_t *const g_imageHXRLogo;

namespace PanelImages
{
// The 5 x 7 dot pattern of a character (rows top first, bit 4 the leftmost dot); all zero
// outside 32..128.
void glyphRows(int character, uint8_t rows[7]);
} // namespace PanelImages
