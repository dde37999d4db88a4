// The panel's images, built once from the font: the OLED glyph table, the two text-display
// logos, the signal symbols and the two OLED logos.
#include "PanelImages.h"

#include <cstring>

using namespace PanelImages;

namespace
{

struct Tables {
    uint8_t font[GlyphCount * GlyphBytes];
    uint8_t brevant16[Brevant16Width * Brevant16Rows];
    uint8_t brevant24[Brevant24Width * Brevant24Rows];
    uint8_t wirelessBars[WirelessBarsCount * WirelessBarsWidth];
    uint8_t strovikLogo[OledLogoBytes];
    uint8_t hxrLogo[OledLogoBytes];
};

// A dot canvas that the logos are drawn on before conversion.
struct Canvas {
    int width;
    int height;
    uint8_t level[140 * 32];
    void set(int x, int y, uint8_t value)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            level[y * width + x] = value;
    }
    // Text at (x, y) with every dot scale x scale.
    void text(int x, int y, const char *characters, int scale, uint8_t value)
    {
        for (; *characters; ++characters, x += GlyphWidth * scale) {
            uint8_t rows[7];
            glyphRows(static_cast<unsigned char>(*characters), rows);
            for (int row = 0; row < 7; ++row)
                for (int dot = 0; dot < 5; ++dot)
                    if (rows[row] & (0x10 >> dot))
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx)
                                set(x + dot * scale + sx, y + row * scale + sy, value);
        }
    }
    static int textWidth(const char *characters, int scale)
    {
        return int(strlen(characters)) * GlyphWidth * scale - scale;
    }
};

// Text-display rows: byte per dot column, bit 0 the top dot of the 8-dot row.
void toTextRows(const Canvas &canvas, uint8_t *out)
{
    for (int row = 0; row < canvas.height / 8; ++row)
        for (int x = 0; x < canvas.width; ++x) {
            uint8_t bits = 0;
            for (int dot = 0; dot < 8; ++dot)
                if (canvas.level[(row * 8 + dot) * canvas.width + x])
                    bits |= uint8_t(1u << dot);
            out[row * canvas.width + x] = bits;
        }
}

// Frame-buffer rows: two pixels per byte, the even one in the low nibble.
void toOledRows(const Canvas &canvas, uint8_t *out)
{
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; x += 2)
            out[y * (canvas.width / 2) + x / 2] = uint8_t((canvas.level[y * canvas.width + x] & 0x0F) |
                                                          (canvas.level[y * canvas.width + x + 1] << 4));
}

void drawBrandLogo(Canvas &canvas, int scale)
{
    memset(canvas.level, 0, sizeof canvas.level);
    const char *brand = "BREVANT";
    const int width = Canvas::textWidth(brand, scale);
    canvas.text((canvas.width - width) / 2, (canvas.height - 7 * scale) / 2, brand, scale, 1);
}

const Tables &tables()
{
    static Tables *built = [] {
        Tables *t = new Tables;
        memset(t, 0, sizeof *t);
        // Font: glyph rows 0..6 from the dot patterns, row 7 and pixel column 5 dark.
        for (int n = 0; n < GlyphCount; ++n) {
            uint8_t rows[7];
            glyphRows(FirstCharacter + n, rows);
            uint8_t *glyph = t->font + n * GlyphBytes;
            for (int row = 0; row < 7; ++row)
                for (int pixel = 0; pixel < 5; ++pixel)
                    if (rows[row] & (0x10 >> pixel))
                        glyph[row * 3 + pixel / 2] |= uint8_t(pixel % 2 ? 0xF0 : 0x0F);
        }
        Canvas canvas;
        canvas.width = Brevant16Width;
        canvas.height = 16;
        drawBrandLogo(canvas, 2);
        toTextRows(canvas, t->brevant16);
        canvas.width = Brevant24Width;
        canvas.height = 24;
        drawBrandLogo(canvas, 3);
        toTextRows(canvas, t->brevant24);

        // Signal symbols: a cross, then one to six bars rising to the right.
        for (int i = 0; i < 7; ++i) {
            uint8_t *image = t->wirelessBars + i * WirelessBarsWidth;
            image[i] = 0;
            if (i == 0) {
                for (int k = 0; k < 7; ++k)
                    image[2 + k] = uint8_t((1u << k) | (1u << (6 - k)));
                continue;
            }
            for (int bar = 0; bar < i; ++bar) {
                const int height = bar + 2;
                image[bar * 2] = uint8_t((0xFFu << (8 - height)) & 0xFF);
            }
        }

        // OLED logos: the gauge brand large, the product below it.
        canvas.width = OledLogoWidth;
        canvas.height = OledLogoHeight;
        memset(canvas.level, 0, sizeof canvas.level);
        canvas.text((OledLogoWidth - Canvas::textWidth("HXR", 3)) / 2, 2, "HXR", 3, 15);
        canvas.text((OledLogoWidth - Canvas::textWidth("gauges", 1)) / 2, 24, "gauges", 1, 9);
        toOledRows(canvas, t->hxrLogo);
        memset(canvas.level, 0, sizeof canvas.level);
        canvas.text(4, 1, "HXR", 2, 15);
        canvas.text(OledLogoWidth - 4 - Canvas::textWidth("STROVIK", 2), 17, "STROVIK", 2, 10);
        toOledRows(canvas, t->strovikLogo);
        return t;
    }();
    return *built;
}

} // namespace

const uint8_t *const g_fontDefinitions = tables().font;
const uint8_t *const g_brevant16 = tables().brevant16;
const uint8_t *const g_brevant24 = tables().brevant24;
const uint8_t *const g_wirelessBars = tables().wirelessBars;
const uint8_t *const g_imageHXRStrovikLogo = tables().strovikLogo;
const uint8_t *const g_imageHXRLogo = tables().hxrLogo;
