// A small program of the class library alone: its show handler fails with the message given on
// the command line (or, with "later" after it, its timer once the form is on the screen), its
// timer and its message hook report on standard output, and a key ends it.
#include <cstdio>
#include <string>

#include "Forms.h"

namespace {

std::string failure = "Probe failure";
bool failLater = false;

class TProbeForm : public TForm {
public:
    explicit TProbeForm(TComponent* owner)
        : TForm(owner, TFormDesign{TFormBorderStyle::bsSingle, TWindowState::wsNormal, TFormStyle::fsNormal, clBlack,
                                   "Probe", 320, 200, TFont{}}),
          Timer1(this)
    {
        Timer1.Interval = 10;
        Timer1.OnTimer = [this](TObject&) {
            if (++ticks % 10 == 0)
                std::printf("ticks %d\n", ticks), std::fflush(stdout);
            if (failLater && ticks == 50)
                throw Exception(failure);
        };
        OnCreate = [this](TObject&) { Timer1.SetEnabled(true); };
        OnShow = [](TObject&) {
            if (!failLater)
                throw Exception(failure);
        };
    }

    TTimer Timer1;
    int ticks = 0;
};

TProbeForm* ProbeForm = nullptr;

} // namespace

// This program carries no resources.
const TResourceEntry* FindResourceEntry(const std::string&, const std::string&)
{
    return nullptr;
}

int main(int argc, char** argv)
{
    if (argc > 1)
        failure = argv[1];
    failLater = argc > 2 && std::string(argv[2]) == "later";
    Application.Initialize();
    Application.CreateForm(ProbeForm);
    Application.OnMessage = [](TMsg& msg, bool&) {
        if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) {
            std::printf("message 0x%04x\n", msg.message), std::fflush(stdout);
            if (msg.message == WM_KEYDOWN)
                ProbeForm->Close();
        }
    };
    Application.Run();
    return 0;
}
