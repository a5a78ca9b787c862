#include "Unit1.h"

#include "HostMode.h"
#include "InputWatch.h"
#include "PanelLayout.h"
#include "Playback.h"
#include "SingleInstance.h"
#include "WorkingFile.h"

TForm1* Form1 = nullptr;

namespace {

TFormDesign Form1Design()
{
    TFormDesign design;
    design.BorderStyle = TFormBorderStyle::bsNone;
    design.WindowState = TWindowState::wsMaximized;
    design.Color = clBlack;
    design.Caption = "Form1";
    design.ClientWidth = 686;
    design.ClientHeight = 444;
    design.Font = TFont{"MS Sans Serif", -11, clWindowText, DEFAULT_CHARSET};
    return design;
}

} // namespace

TForm1::TForm1(TComponent* owner)
    : TForm(owner, Form1Design()),
      Panel1(this, this, Rect(0, 32, 257, 65), clBlack),
      MediaPlayer1(this),
      Timer1(this),
      MovieSource(MovieSourceForHost())
{
    Panel1.Ctl3D = false;
    Panel1.Locked = true;
    Panel1.Font = Font();
    Panel1.SetCaption("Panel1");

    MediaPlayer1.Visible = false;
    MediaPlayer1.AutoEnable = false;
    MediaPlayer1.Display = &Panel1;

    Timer1.Interval = 10;
    Timer1.OnTimer = [this](TObject& sender) { Timer1Timer(sender); };

    OnCreate = [this](TObject& sender) { FormCreate(sender); };
    OnShow = [this](TObject& sender) { FormShow(sender); };
    OnClose = [this](TObject& sender, TCloseAction& action) { FormClose(sender, action); };
    OnScreenChange = [this](TObject& sender) { FormScreenChange(sender); };
}

void TForm1::FormCreate(TObject&)
{
    // Comes first, so that another running copy is dealt with before this one lays out its panel
    // or, at show, writes its movie file.
    EnsureSingleInstance();
    LayOutPanel();
}

// The window has covered the new screen; the panel, and the picture in it, follow. A pointer on a
// monitor that went has been moved onto one that remains, and the window may have moved under it:
// neither is the user's doing, so the movement test measures from where the pointer is now.
void TForm1::FormScreenChange(TObject&)
{
    LayOutPanel();
    MediaPlayer1.SetDisplayRect(Panel1.ClientRect());
    RecordMouseOrigin(Handle());
}

void TForm1::LayOutPanel()
{
    PanelBounds bounds = PanelLayout(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    Panel1.SetLeft(bounds.Left);
    Panel1.SetTop(bounds.Top);
    Panel1.SetWidth(bounds.Width);
    Panel1.SetHeight(bounds.Height);
}

void TForm1::FormShow(TObject&)
{
    Application.OnMessage = [this](TMsg& msg, bool& handled) { AppMessage(msg, handled); };
    RecordMouseOrigin(Handle());
    ShowCursor(false);
    MpegResToFile("SRC1", "MPEG", WorkingMovieFile);
    StartPlayback(MediaPlayer1, Panel1, Timer1, MovieSource);
}

void TForm1::FormClose(TObject&, TCloseAction&)
{
    DeleteWorkingMovieFile(MovieSource);
}

void TForm1::Timer1Timer(TObject&)
{
    RestartAtEnd(MediaPlayer1);
}

void TForm1::AppMessage(TMsg& Msg, bool&)
{
    if (IsUserActivity(Msg, MouseOriginX, MouseOriginY))
        Close();
}

void TForm1::MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName)
{
    ::MpegResToFile(resName, resType, fileName, MovieSource);
}
