// The main window: black, borderless, over the whole screen, with the movie panel in its middle.
#pragma once

#include <string>

#include "ExtCtrls.h"
#include "Forms.h"
#include "MPlayer.h"
#include "System.h"
#include "WorkingFile.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* owner);

    // The panel goes before the player: the player draws into the panel's window until it is
    // destroyed, so it must go first.
    TPanel Panel1;
    TMediaPlayer MediaPlayer1;
    TTimer Timer1;

    void FormCreate(TObject& Sender);
    void FormShow(TObject& Sender);
    void FormClose(TObject& Sender, TCloseAction& Action);
    void FormScreenChange(TObject& Sender);
    void Timer1Timer(TObject& Sender);
    void AppMessage(TMsg& Msg, bool& Handled);
    void MpegResToFile(const std::string& resName, const std::string& resType, const std::string& fileName);

private:
    // The panel an eighth of the screen in from each edge, for the screen's size now.
    void LayOutPanel();

    // Where the movie plays from, decided as the window is made: the working file this copy wrote
    // (only that one is deleted at close), or the movie kept in place.
    TMovieSource MovieSource;
};

extern TForm1* Form1;
