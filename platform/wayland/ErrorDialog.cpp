/*
 * Shows a modal error window with an icon, wrapped text and an OK button, drawn by hand into a
 * shared-memory picture. The constructor does the layout in logical pixels, creates the surface
 * and its two xdg roles, and registers itself for modal input. Nothing is drawn until the
 * compositor's configure event arrives, which is acknowledged and answered with a paint. Keys,
 * clicks and a close from the compositor all end in one flag, which ShowError polls through the
 * modal event loop. The destructor then takes everything down in reverse order.
 */
#include "ErrorDialog.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Client.h"
#include "Native.h"
#include "x11/DialogLook.h"
#include "x11/TextWrap.h"

namespace wayland {
using namespace dialog;

namespace {

const xdg_surface_listener surfaceListener = {
    [](void* data, xdg_surface* xdg, std::uint32_t serial) {
        // The acknowledgement has to precede the commit that answers this configure, and
        // Configured() paints and commits straight away.
        xdg_surface_ack_configure(xdg, serial);
        static_cast<ErrorDialog*>(data)->Configured();
    },
};

// The sizes the compositor suggests are ignored, because the window keeps the width and height
// worked out in the constructor.
const xdg_toplevel_listener toplevelListener = {
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
    // Closed by the compositor: as the X11 dialog's window-manager close, a dismissal.
    [](void* data, xdg_toplevel*) { static_cast<ErrorDialog*>(data)->Dismiss(); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

// Drawing in a picture of the dialog's logical size times the scale.
class Canvas {
public:
    Canvas(Buffer& picture, int scale)
        : pixels_(picture.Pixels()),
          width_(picture.Width()),
          height_(picture.Height()),
          scale_(scale)
    {}

    void Fill(const TRect& r, TColor color)
    {
        const std::uint32_t pixel = Pixel(color);
        // Right and Bottom are exclusive and the loop is clipped to the picture. At scale 2 a
        // rectangle from 0 to 1 covers pixels 0 and 1.
        for (int y = std::max(0, r.Top * scale_); y < std::min(height_, r.Bottom * scale_); ++y)
            for (int x = std::max(0, r.Left * scale_); x < std::min(width_, r.Right * scale_); ++x)
                pixels_[y * width_ + x] = pixel;
    }

    void Frame(const TRect& r, TColor color)
    {
        // Four strips one logical pixel thick, all inside r, so a second frame can be nested by
        // shrinking r by one on each side.
        Fill(Rect(r.Left, r.Top, r.Right, r.Top + 1), color);
        Fill(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom), color);
        Fill(Rect(r.Left, r.Top, r.Left + 1, r.Bottom), color);
        Fill(Rect(r.Right - 1, r.Top, r.Right, r.Bottom), color);
    }

    void Disc(const TRect& r, TColor color)
    {
        // Unlike Fill, this does not clip: r must lie wholly inside the picture. Pixels are tested
        // at their centres, hence the 0.5.
        const std::uint32_t pixel = Pixel(color);
        const double cx = (r.Left + r.Right) * scale_ / 2.0, cy = (r.Top + r.Bottom) * scale_ / 2.0;
        const double radius = r.Width() * scale_ / 2.0;
        for (int y = r.Top * scale_; y < r.Bottom * scale_; ++y)
            for (int x = r.Left * scale_; x < r.Right * scale_; ++x)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius)
                    pixels_[y * width_ + x] = pixel;
    }

    // A line `thickness` logical pixels wide between two logical points.
    void Line(int x0, int y0, int x1, int y1, TColor color, int thickness)
    {
        const std::uint32_t pixel = Pixel(color);
        // One step for each picture pixel along the longer axis, so the brush leaves no gaps. With
        // equal end points steps is 0, and the max(1, steps) below avoids a division by zero.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) * scale_;
        // The brush is a square of 2 * half + 1 pixels. Thickness 3 gives half 1 and 3 pixels at
        // scale 1, half 3 and 7 pixels at scale 2.
        const int half = thickness * scale_ / 2;
        for (int i = 0; i <= steps; ++i) {
            const int x = (x0 * scale_) + (x1 - x0) * scale_ * i / std::max(1, steps);
            const int y = (y0 * scale_) + (y1 - y0) * scale_ * i / std::max(1, steps);
            for (int dy = -half; dy <= half; ++dy)
                for (int dx = -half; dx <= half; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < width_ && y + dy < height_)
                        pixels_[(y + dy) * width_ + x + dx] = pixel;
        }
    }

    void Text(const Font& font, int x, int y, const std::string& text, TColor color)
    {
        // Only the position is scaled here, so the font passed in must already be opened at the
        // scaled size.
        font.Draw(pixels_, width_, height_, x * scale_, y * scale_, text, Pixel(color));
    }

private:
    std::uint32_t* pixels_;
    int width_, height_, scale_;
};

int ScaleNow()
{
    const Output* output = MainOutput();
    return output ? output->scale : 1;
}

} // namespace

ErrorDialog::ErrorDialog(const std::string& title, const std::string& text)
    : font_(Font::Open("Sans", kFontSize))
{
    Client& client = Client::Get();
    const TRect screen = ScreenArea();
    // Lines as wide as the screen allows, up to the usual width; a long message grows downwards.
    const int fitsScreen = screen.Width() - 2 * kScreenGap - (kMargin + kIconSize + kMargin + kMargin);
    // At least 1, so that a very narrow or unknown screen never gives a zero or negative wrap
    // width.
    const int wrapWidth = std::max(1, std::min(kMaxTextWidth, fitsScreen));
    auto widthOf = [this](const std::string& line) { return font_ ? font_->Width(line) : 0; };
    lines_ = x11::WrapText(text, wrapWidth, widthOf);
    // Paint() repeats this formula, fallback included; the two must agree or the text will not fit
    // the height computed here.
    const int lineHeight = font_ ? font_->Ascent() + font_->Descent() + 2 : 16;
    int textWidth = 0;
    for (const auto& line : lines_)
        textWidth = std::max(textWidth, widthOf(line));
    const int textHeight = lineHeight * static_cast<int>(lines_.size());
    // Wide enough for the text, but no narrower than the button with its margins and 100 pixels
    // more, and then capped at the screen's width.
    width_ = std::min(std::max(kMargin + kIconSize + kMargin + textWidth + kMargin, kButtonWidth + 2 * kMargin + 100),
                      std::max(1, screen.Width()));
    height_ = kMargin + std::max(kIconSize, textHeight) + kMargin + kButtonHeight + kMargin;
    const int buttonLeft = (width_ - kButtonWidth) / 2;
    button_ = Rect(buttonLeft, height_ - kMargin - kButtonHeight, buttonLeft + kButtonWidth, height_ - kMargin);

    // Undone by StepBack(false) in the destructor, once the surface is gone.
    StepBack(true);
    surface_.reset(wl_compositor_create_surface(client.Compositor()));
    xdg_.reset(xdg_wm_base_get_xdg_surface(client.WmBase(), surface_.get()));
    xdg_surface_add_listener(xdg_.get(), &surfaceListener, this);
    toplevel_.reset(xdg_surface_get_toplevel(xdg_.get()));
    xdg_toplevel_add_listener(toplevel_.get(), &toplevelListener, this);
    if (xdg_toplevel* owner = MainToplevel())
        xdg_toplevel_set_parent(toplevel_.get(), owner);
    xdg_toplevel_set_title(toplevel_.get(), title.c_str());
    xdg_toplevel_set_app_id(toplevel_.get(), "moviesaver");
    // Equal minimum and maximum sizes ask the compositor for a window that cannot be resized.
    xdg_toplevel_set_min_size(toplevel_.get(), width_, height_);
    xdg_toplevel_set_max_size(toplevel_.get(), width_, height_);
    // This first commit carries no buffer, as xdg-shell requires: it prompts the first configure,
    // and a picture may be attached only after that.
    wl_surface_commit(surface_.get());
    modal_.surface = surface_.get();
    modal_.key = [this](std::uint32_t key, bool down) { Key(key, down); };
    modal_.button = [this](std::uint32_t button, bool down) { Button(button, down); };
    // The address of a member and callbacks holding this are handed out, so the dialog must stay
    // where it is; copying is deleted.
    SetModal(&modal_);
    client.Flush();
}

ErrorDialog::~ErrorDialog()
{
    // Input is detached before the surface it refers to goes. The toplevel must then go before its
    // xdg_surface, and that before the wl_surface.
    SetModal(nullptr);
    toplevel_.reset();
    xdg_.reset();
    surface_.reset();
    StepBack(false);
    Client::Get().Flush();
}

void ErrorDialog::Configured()
{
    Paint();
}

void ErrorDialog::Dismiss()
{
    dismissed_ = true;
}

void ErrorDialog::Key(std::uint32_t key, bool down)
{
    const bool dismisses = key == KEY_ENTER || key == KEY_KPENTER || key == KEY_SPACE || key == KEY_ESC;
    // Remembers which key went down here. The release of an Enter pressed before the dialog opened
    // finds pressedKey_ at 0 and does not dismiss it.
    if (down && dismisses)
        pressedKey_ = key;
    // On the release, so that the whole keystroke stays with the dialog.
    else if (!down)
        dismissed_ = pressedKey_ != 0 && key == pressedKey_;
}

// Needs both halves of a left click: a release whose press went elsewhere finds pressed_ false.
void ErrorDialog::Button(std::uint32_t button, bool down)
{
    // The pointer is hidden, so a click anywhere on the dialog counts as OK.
    if (down)
        pressed_ = button == BTN_LEFT;
    else
        dismissed_ = pressed_ && button == BTN_LEFT;
}

void ErrorDialog::Paint()
{
    // Read on each paint, so a changed output scale is picked up at the next configure.
    const int scale = ScaleNow();
    picture_ = Buffer::Make(Client::Get().Shm(), width_ * scale, height_ * scale);
    // Without a picture nothing is attached or committed.
    if (!picture_)
        return;
    // Opened at the scaled size for sharp glyphs, while font_ keeps measuring in logical pixels so
    // that the layout does not depend on the scale.
    std::unique_ptr<Font> font = font_ ? Font::Open("Sans", kFontSize * scale) : nullptr;
    Canvas canvas(*picture_, scale);
    canvas.Fill(Rect(0, 0, width_, height_), kFaceColor);
    // The error icon: a red disc with a white cross.
    const TRect icon = Rect(kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize);
    canvas.Disc(icon, kIconRed);
    const int inset = 10;
    canvas.Line(icon.Left + inset, icon.Top + inset, icon.Right - inset - 1, icon.Bottom - inset - 1, clWhite, 3);
    canvas.Line(icon.Right - inset - 1, icon.Top + inset, icon.Left + inset, icon.Bottom - inset - 1, clWhite, 3);

    const int lineHeight = font_ ? font_->Ascent() + font_->Descent() + 2 : 16;
    // Text shorter than the icon is centred beside it; taller text starts at the top margin.
    const int textTop = kMargin + std::max(0, (kIconSize - lineHeight * static_cast<int>(lines_.size())) / 2);
    for (std::size_t i = 0; font && i < lines_.size(); ++i)
        canvas.Text(*font, kMargin + kIconSize + kMargin, textTop + static_cast<int>(i) * lineHeight, lines_[i],
                    clBlack);

    canvas.Fill(button_, 0xFFFFFF);
    canvas.Frame(button_, kFocusBlue);
    canvas.Frame(Rect(button_.Left + 1, button_.Top + 1, button_.Right - 1, button_.Bottom - 1), kFocusBlue);
    if (font) {
        const std::string ok = "OK";
        const int w = font_->Width(ok), h = font_->Ascent() + font_->Descent();
        canvas.Text(*font, button_.Left + (button_.Width() - w) / 2, button_.Top + (button_.Height() - h) / 2, ok,
                    clBlack);
    }
    // The buffer is scale times the logical size: at scale 2 a 400 by 150 dialog has an 800 by 300
    // picture, still shown as 400 by 150. Damage below is in surface coordinates, so it stays
    // logical.
    wl_surface_set_buffer_scale(surface_.get(), scale);
    wl_surface_attach(surface_.get(), picture_->Get(), 0, 0);
    wl_surface_damage(surface_.get(), 0, 0, width_, height_);
    wl_surface_commit(surface_.get());
    Client::Get().Flush();
}

void ShowError(TApplication& app, const std::string& title, const std::string& text)
{
    ErrorDialog dialog(title, text);
    // Termination also ends the wait, so an open dialog cannot hold up the program's end.
    RunModal(app, [&] { return dialog.Dismissed() || app.Terminated(); });
}

} // namespace wayland
