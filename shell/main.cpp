#include "Forms.h"
#include "System.h"
#include "Unit1.h"

int main()
{
    Application.Initialize();
    Application.CreateForm(Form1);
    Application.Run();
    return ExitCode;
}
