// Closing a form, the same on every platform.
#include "Forms.h"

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
