// Windowed controls: a native window with bounds, a colour and a caption.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Classes.h"
#include "Graphics.h"

class TWinControl : public TComponent {
public:
    // A child window of parent, or a top-level window when parent is null.
    TWinControl(TComponent* owner, TWinControl* parent, const TRect& bounds, TColor color);
    ~TWinControl() override;

    HWND Handle() const { return handle_; }
    TWinControl* Parent() const { return parent_; }

    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width(); }
    int Height() const { return bounds_.Height(); }
    void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
    void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
    void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
    void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }
    void SetBounds(int left, int top, int width, int height);
    virtual TRect ClientRect() const { return Rect(0, 0, Width(), Height()); }

    TColor Color() const { return color_; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    // Runs after every repaint of this control, for whoever draws into its window too.
    std::function<void()> AfterPaint;
    // Runs when whether anything of the control's form can be seen changes (SetSeen), for whoever
    // draws into its window too.
    std::function<void(bool seen)> WhenSeen;

    // A message that reached this control's window, after the application's hook.
    virtual void WndProc(TMsg& msg);

protected:
    virtual void Paint() {}
    void Invalidate();

private:
    // In the registry FindControl reads from the moment the control has its window until it is
    // destroyed.
    void Register();
    void Unregister();

    TWinControl* parent_;
    TRect bounds_;
    TColor color_;
    std::string caption_;
    HWND handle_ = 0;
};

// Finds the control that owns a native window, or nullptr.
TWinControl* FindControl(HWND window);
