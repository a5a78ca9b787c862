// The class library's members written the same on every platform; the native side of each class is
// in x11/ and win32/.
#include <map>
#include <vector>

#include "Forms.h"

namespace {

// Every control that has a window, by its window.
std::map<HWND, TWinControl*>& Controls()
{
    static std::map<HWND, TWinControl*> controls;
    return controls;
}

} // namespace

TWinControl* FindControl(HWND window)
{
    auto found = Controls().find(window);
    return found == Controls().end() ? nullptr : found->second;
}

void TWinControl::Register()
{
    Controls()[handle_] = this;
}

void TWinControl::Unregister()
{
    Controls().erase(handle_);
}

void TForm::SetSeen(bool seen)
{
    if (seen == seen_)
        return;
    seen_ = seen;
    // A copy: a control told may change what the registry holds.
    std::vector<TWinControl*> inside;
    for (const auto& [window, control] : Controls()) {
        const TWinControl* top = control;
        while (top->Parent())
            top = top->Parent();
        if (top == this && control->WhenSeen)
            inside.push_back(control);
    }
    for (TWinControl* control : inside)
        if (FindControl(control->Handle()) == control && control->WhenSeen)
            control->WhenSeen(seen);
}

void TForm::DoCreate()
{
    if (OnCreate)
        Application.Dispatch([this] { OnCreate(*this); });
}

TApplication::TApplication()
    : TComponent(nullptr)
{}

TApplication::~TApplication()
{
    LeaveFormsToTheSystem();
}

std::string TApplication::Title() const
{
    return title_;
}

// The one place where a failure in any handler becomes the error dialog.
void TApplication::Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Exception& error) {
        ShowException(error);
    } catch (const std::exception& error) {
        ShowException(Exception(error.what()));
    }
}

void TForm::Close()
{
    // There is no close query to ask: closing always goes ahead.
    TCloseAction action = TCloseAction::caHide;
    if (OnClose)
        OnClose(*this, action);
    if (action == TCloseAction::caNone)
        return;
    if (Application.MainForm() == this) {
        Application.Terminate();
        EndMainLoop();
    } else {
        HideWindow();
    }
}

// At the process's end, the forms still there are left to the system.
void TApplication::LeaveFormsToTheSystem()
{
    mainForm_ = nullptr;
    for (auto& form : forms_)
        static_cast<void>(form.release());
    forms_.clear();
}
