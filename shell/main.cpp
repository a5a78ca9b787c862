/*
 * Initializes the application, creates and runs the form, returns ExitCode.
 */
#include "Forms.h"
#include "HostMode.h"
#include "System.h"
#include "Unit1.h"

int main()
{
    Application.Initialize();
    PrepareForHost();
    Application.CreateForm(Form1);
    Application.Run();
    return ExitCode;
}
