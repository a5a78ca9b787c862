// Closing a form, and the forms at the process's end, the same on every platform.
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

void TApplication::LeaveFormsToTheSystem()
{
    mainForm_ = nullptr;
    for (auto& form : forms_)
        static_cast<void>(form.release());
    forms_.clear();
}
