/*
 * Finds a font through fontconfig, loads it with FreeType, then measures and draws UTF-8 text with
 * it. Open yields a ready Font or null; Width and Draw walk the text through the same decoder and
 * add up the same whole-pixel advances, so a measured width matches where drawing ends. Open fonts
 * share one FreeType library, which goes with the last of them.
 */
#include "Text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace wayland {
namespace {

// The code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
template <class Each> void ForEachCodePoint(const std::string& text, Each each)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes.
        // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
        // A sequence cut off by the end of the text yields its lead byte alone, so the loop below
        // does not read past the end.
        if (i + length > text.size()) {
            each(c);
            ++i;
            continue;
        }
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        each(code);
        i += length;
    }
}

FT_Face Face(void* face)
{
    return static_cast<FT_Face>(face);
}

} // namespace

struct Font::Library {
    FT_Library library = nullptr;
    ~Library()
    {
        if (library)
            FT_Done_FreeType(library);
    }
};

std::unique_ptr<Font> Font::Open(const std::string& family, int pixelSize)
{
    // Weak, so that the fonts alone keep the library alive; the next Open after the last font is
    // gone starts it anew.
    static std::weak_ptr<Library> shared;
    std::shared_ptr<Library> library = shared.lock();
    if (!library) {
        library = std::make_shared<Library>();
        if (FT_Init_FreeType(&library->library) != 0)
            return nullptr;
        shared = library;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetString(match, FC_FILE, 0, &file);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    std::unique_ptr<Font> font(new Font());
    font->library_ = library;
    FT_Face face = nullptr;
    const bool opened = file && FT_New_Face(library->library, reinterpret_cast<const char*>(file), index, &face) == 0;
    // The file name belongs to the match, so the match is kept until FreeType has opened the file.
    FcPatternDestroy(match);
    if (!opened)
        return nullptr;
    font->face_ = face;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    return font;
}

// The face must go before its library: this body runs before library_ is released.
Font::~Font()
{
    if (face_)
        FT_Done_Face(Face(face_));
}

int Font::Ascent() const
{
    return static_cast<int>(Face(face_)->size->metrics.ascender >> 6);
}

int Font::Descent() const
{
    // FreeType gives the descender as a negative number in 64ths of a pixel: -288 becomes 288 >> 6
    // = 4.
    return static_cast<int>(-Face(face_)->size->metrics.descender >> 6);
}

int Font::Width(const std::string& text) const
{
    int width = 0;
    ForEachCodePoint(text, [&](std::uint32_t code) {
        if (FT_Load_Char(Face(face_), code, FT_LOAD_DEFAULT) == 0)
            width += static_cast<int>(Face(face_)->glyph->advance.x >> 6);
    });
    return width;
}

void Font::Draw(std::uint32_t* pixels, int width, int height, int x, int y, const std::string& text,
                std::uint32_t colour) const
{
    const int baseline = y + Ascent();
    ForEachCodePoint(text, [&](std::uint32_t code) {
        if (FT_Load_Char(Face(face_), code, FT_LOAD_RENDER) != 0)
            return;
        const FT_GlyphSlot glyph = Face(face_)->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            // bitmap_top counts upwards from the baseline, rows count downwards.
            const int py = baseline - glyph->bitmap_top + static_cast<int>(row);
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int px = x + glyph->bitmap_left + static_cast<int>(column);
                if (px < 0 || py < 0 || px >= width || py >= height)
                    continue;
                const unsigned coverage = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column];
                std::uint32_t& pixel = pixels[py * width + px];
                std::uint32_t blended = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    // Coverage runs from 0 to 255: white at 51 over 0x40 gives (255 * 51 + 64 *
                    // 204) / 255 = 102. The top byte ends up 0.
                    const unsigned under = (pixel >> shift) & 0xFF, over = (colour >> shift) & 0xFF;
                    blended |= ((over * coverage + under * (255 - coverage)) / 255) << shift;
                }
                pixel = blended;
            }
        }
        x += static_cast<int>(glyph->advance.x >> 6);
    });
}

} // namespace wayland
