// Forms and the application object: the event loop, its message hook and the one dispatch point
// that turns a failure in any handler into the error dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "ExtCtrls.h"
#include "SysUtils.h"

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = std::function<void(TObject& sender, TCloseAction& action)>;
using TMessageEvent = std::function<void(TMsg& msg, bool& handled)>;

// The stored look of a form, fixed when its window is created.
struct TFormDesign {
    TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
    TWindowState WindowState = TWindowState::wsNormal;
    TFormStyle FormStyle = TFormStyle::fsNormal;
    TColor Color = clBtnFace;
    std::string Caption;
    int ClientWidth = 640;
    int ClientHeight = 480;
    TFont Font;
};

class TForm : public TWinControl {
public:
    TForm(TComponent* owner, const TFormDesign& design);

    const TFormDesign& Design() const { return design_; }
    const TFont& Font() const { return design_.Font; }

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TCloseEvent OnClose;
    // The screen changed size (display settings, a monitor replaced). A maximised form already
    // covers the new screen when this runs.
    TNotifyEvent OnScreenChange;

    // Runs OnShow, then puts the window on the screen.
    void Show();
    // The close query, OnClose, then for the main form a termination request.
    void Close();
    // Back on the screen in the normal state and raised (from minimised too).
    void Restore();

    void WndProc(TMsg& msg) override;

    // Whether anything of the form can be seen: the platform says when that changes (covered whole,
    // taken off the screen or minimised, its monitor powered down), and the form tells the controls
    // in it. A form is taken as seen until the platform says otherwise.
    bool Seen() const { return seen_; }
    void SetSeen(bool seen);

    // Called once by the application after construction.
    void DoCreate();

private:
    // What closing does to the window itself, on each platform: for the main form, wake the event
    // loop to serve the termination request; for another, take it off the screen.
    void EndMainLoop();
    void HideWindow();

    TFormDesign design_;
    bool seen_ = true;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Connects to the display. Without one, says so on standard error and ends with exit code 1.
    void Initialize();

    // Creates a form; the first becomes the main form. Its OnCreate runs before this returns.
    template <class TFormClass> void CreateForm(TFormClass*& reference)
    {
        auto form = std::make_unique<TFormClass>(this);
        reference = form.get();
        TForm* created = form.get();
        forms_.push_back(std::move(form));
        created->DoCreate();
        if (!mainForm_)
            mainForm_ = created;
    }

    // Shows the main form and takes messages until termination is requested, then destroys the
    // forms. A termination requested before the loop starts ends it without showing anything.
    void Run();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    TForm* MainForm() const { return mainForm_; }

    // The caption of the application's hidden identifying window.
    std::string Title() const;
    void SetTitle(const std::string& title);
    HWND Handle() const { return handle_; }

    // Sees every queued message before its window does.
    TMessageEvent OnMessage;

    // Runs a handler; a failure it raises is shown in the error dialog, then the program carries on.
    void Dispatch(const std::function<void()>& handler);
    // The application's error dialog: modal, an error icon, the title, the message, an OK button.
    void ShowException(const Exception& error);

    // Used by the class library.
    void AddTimer(TTimer* timer);
    void RemoveTimer(TTimer* timer);
    // Where the system keeps the timers (Windows), sets them again at the pace that whether the
    // main form can be seen allows; the other event loops work it out at each wait.
    void PaceTimers();
    void DestroyForms();

private:
    void ProcessMessage(TMsg& msg, bool modal);
    // At the process's end, forms still there (it was ended from inside, by exit() in a library)
    // are left to the system, which takes back their windows and memory: destroying them would
    // reach registries and the connection that may already be gone. Run destroys them in order.
    void LeaveFormsToTheSystem();

    std::vector<std::unique_ptr<TForm>> forms_;
    std::vector<TTimer*> timers_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    HWND handle_ = 0;
    std::string title_;

    friend class TEventLoop;
    friend class TWaylandLoop;
    friend class TLoopServices;
};

extern TApplication Application;
