// Text drawn with FreeType in a font fontconfig finds, the error dialog's font rule: the family
// at a pixel size, or the closest font the system has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace wayland {

class Font {
public:
    // Null when fontconfig finds no font at all.
    static std::unique_ptr<Font> Open(const std::string& family, int pixelSize);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int Ascent() const;
    int Descent() const;
    int Width(const std::string& text) const;
    // Draws text with its top-left corner at (x, y) into 0x00RRGGBB pixels, blending in colour.
    void Draw(std::uint32_t* pixels, int width, int height, int x, int y, const std::string& text,
              std::uint32_t colour) const;

private:
    Font() = default;
    struct Library;
    std::shared_ptr<Library> library_;
    void* face_ = nullptr; // FT_Face
};

} // namespace wayland
