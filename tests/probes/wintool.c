/* Looks at and pokes the windows of a program running under Wine, from inside the same Wine prefix,
   the way another Windows program would. One command per run; answers on standard output, one line
   per item, fields separated by tabs.

     wintool children <caption>   every top-level window with that caption, then each of its
                                  descendants: depth, class, screen rectangle, same thread as the
                                  top-level window or not, and its text
     wintool dialog <caption>     the texts and buttons of a dialog box (class #32770) with that
                                  caption, and where it shows an icon
     wintool close <caption>      posts WM_CLOSE to the top-level window with that caption
     wintool mcierrors            every error text of the multimedia device interface
     wintool syserror <number>    the system's text for an error number, without its line end
     wintool screen               the primary screen's size as the system reports it now
     wintool setmode <w> <h>      changes the display settings to that size, as a control panel
                                  does (the system tells every window with WM_DISPLAYCHANGE)
     wintool displaychange <caption>   sends WM_DISPLAYCHANGE with the screen's size now to the
                                  top-level window with that caption
     wintool hostwindow <caption> <left> <top> <width> <height>
                                  a plain top-level window in a blue of its own, as a screen-saver
                                  host has for the preview; prints its number and its client area
                                  on the screen (left, top, width, height), then keeps it until it
                                  is closed or the tool is killed
     wintool resize <caption> <width> <height>   resizes the top-level window with that caption
     wintool monitors             every monitor: left, top, width, height, and "primary" or not
   Exit code 0 when the window was found (or for mcierrors), 1 when it was not, 2 on bad usage. */
// windows.h before the headers that build on it.
#include <windows.h>

#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct search {
    const char* caption;
    int found;
};

static void print_window(HWND window, int depth, DWORD top_thread)
{
    char class_name[128] = "", text[512] = "";
    RECT r;
    GetClassNameA(window, class_name, sizeof class_name);
    GetWindowTextA(window, text, sizeof text);
    GetWindowRect(window, &r);
    printf("%d\t%s\t%ld\t%ld\t%ld\t%ld\t%s\t%s\t%s\n", depth, class_name, r.left, r.top, r.right - r.left,
           r.bottom - r.top, GetWindowThreadProcessId(window, NULL) == top_thread ? "same" : "other",
           IsWindowVisible(window) ? "visible" : "hidden", text);
}

static void print_tree(HWND parent, int depth, DWORD top_thread)
{
    /* GetWindow walks one level at a time, so the depth is known. */
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        print_window(child, depth, top_thread);
        print_tree(child, depth + 1, top_thread);
    }
}

static BOOL CALLBACK each_top_level(HWND window, LPARAM param)
{
    struct search* s = (struct search*)param;
    char text[512] = "";
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, s->caption) == 0) {
        DWORD thread = GetWindowThreadProcessId(window, NULL);
        s->found = 1;
        print_window(window, 0, thread);
        print_tree(window, 1, thread);
    }
    return TRUE;
}

static int children(const char* caption)
{
    struct search s = {caption, 0};
    EnumWindows(each_top_level, (LPARAM)&s);
    return s.found ? 0 : 1;
}

static int dialog(const char* caption)
{
    HWND box = FindWindowA("#32770", caption);
    if (!box)
        return 1;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char class_name[128] = "", text[1024] = "";
        GetClassNameA(child, class_name, sizeof class_name);
        GetWindowTextA(child, text, sizeof text);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (_stricmp(class_name, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            RECT r;
            GetWindowRect(child, &r);
            printf("icon\t%ld\t%ld\t%ld\t%ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        } else if (_stricmp(class_name, "Button") == 0)
            printf("button\t%s\n", text);
        else if (text[0])
            printf("text\t%s\n", text);
    }
    return 0;
}

static int close_window(const char* caption)
{
    HWND window = FindWindowA(NULL, caption);
    if (!window)
        return 1;
    return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
}

static int mci_errors(void)
{
    /* The device driver's own error numbers start at MCIERR_CUSTOM_DRIVER_BASE. */
    for (DWORD code = MCIERR_BASE; code < MCIERR_CUSTOM_DRIVER_BASE; ++code) {
        char text[256];
        if (mciGetErrorStringA(code, text, sizeof text) && text[0])
            printf("%lu\t%s\n", (unsigned long)code, text);
    }
    return 0;
}

static int system_error(const char* number)
{
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  (DWORD)strtoul(number, NULL, 10), 0, text, sizeof text, NULL);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    printf("%s\n", text);
    return length ? 0 : 1;
}

static int screen(void)
{
    printf("%d\t%d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
}

static int set_mode(const char* width, const char* height)
{
    DEVMODEA mode;
    memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = (DWORD)strtoul(width, NULL, 10);
    mode.dmPelsHeight = (DWORD)strtoul(height, NULL, 10);
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    LONG result = ChangeDisplaySettingsExA(NULL, &mode, NULL, 0, NULL);
    printf("%ld\n", result);
    return result == DISP_CHANGE_SUCCESSFUL ? 0 : 1;
}

static int display_change(const char* caption)
{
    HWND window = FindWindowA(NULL, caption);
    if (!window)
        return 1;
    DEVMODEA current;
    memset(&current, 0, sizeof current);
    current.dmSize = sizeof current;
    EnumDisplaySettingsA(NULL, ENUM_CURRENT_SETTINGS, &current);
    SendMessageA(window, WM_DISPLAYCHANGE, current.dmBitsPerPel,
                 MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    return 0;
}

static LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

static int host_window(char** args)
{
    WNDCLASSA host_class;
    memset(&host_class, 0, sizeof host_class);
    host_class.lpfnWndProc = host_procedure;
    host_class.hInstance = GetModuleHandleA(NULL);
    host_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    host_class.hbrBackground = CreateSolidBrush(RGB(0, 128, 255));
    host_class.lpszClassName = "wintool host";
    if (!RegisterClassA(&host_class))
        return 1;
    HWND window = CreateWindowExA(0, host_class.lpszClassName, args[0], WS_POPUP | WS_VISIBLE, atoi(args[1]),
                                  atoi(args[2]), atoi(args[3]), atoi(args[4]), NULL, NULL, host_class.hInstance, NULL);
    if (!window)
        return 1;
    UpdateWindow(window);
    RECT client;
    POINT origin = {0, 0};
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    printf("%llu\t%ld\t%ld\t%ld\t%ld\n", (unsigned long long)(UINT_PTR)window, origin.x, origin.y, client.right,
           client.bottom);
    fflush(stdout);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

static int resize(const char* caption, const char* width, const char* height)
{
    HWND window = FindWindowA(NULL, caption);
    if (!window)
        return 1;
    return SetWindowPos(window, NULL, 0, 0, atoi(width), atoi(height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0
                                                                                                                   : 1;
}

static BOOL CALLBACK each_monitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM param)
{
    MONITORINFO info;
    (void)dc, (void)rect, (void)param;
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(monitor, &info))
        printf("%ld\t%ld\t%ld\t%ld\t%s\n", info.rcMonitor.left, info.rcMonitor.top,
               info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top,
               info.dwFlags & MONITORINFOF_PRIMARY ? "primary" : "other");
    return TRUE;
}

/* The desktop's window, which stays the same one only while some program of the session runs: this
   one, until it is ended. */
static int desktop(void)
{
    printf("%llu\n", (unsigned long long)(UINT_PTR)GetDesktopWindow());
    fflush(stdout);
    for (;;)
        Sleep(INFINITE);
}

int main(int argc, char** argv)
{
    int result = 2;
    if (argc == 3 && strcmp(argv[1], "children") == 0)
        result = children(argv[2]);
    else if (argc == 3 && strcmp(argv[1], "dialog") == 0)
        result = dialog(argv[2]);
    else if (argc == 3 && strcmp(argv[1], "close") == 0)
        result = close_window(argv[2]);
    else if (argc == 2 && strcmp(argv[1], "mcierrors") == 0)
        result = mci_errors();
    else if (argc == 3 && strcmp(argv[1], "syserror") == 0)
        result = system_error(argv[2]);
    else if (argc == 2 && strcmp(argv[1], "screen") == 0)
        result = screen();
    else if (argc == 4 && strcmp(argv[1], "setmode") == 0)
        result = set_mode(argv[2], argv[3]);
    else if (argc == 3 && strcmp(argv[1], "displaychange") == 0)
        result = display_change(argv[2]);
    else if (argc == 7 && strcmp(argv[1], "hostwindow") == 0)
        result = host_window(argv + 2);
    else if (argc == 5 && strcmp(argv[1], "resize") == 0)
        result = resize(argv[2], argv[3], argv[4]);
    else if (argc == 2 && strcmp(argv[1], "monitors") == 0)
        result = EnumDisplayMonitors(NULL, NULL, each_monitor, 0) ? 0 : 1;
    else if (argc == 2 && strcmp(argv[1], "desktop") == 0)
        result = desktop();
    else
        fprintf(stderr, "usage: wintool children|dialog|close|displaychange <caption> | wintool mcierrors | "
                        "wintool syserror <number> | wintool screen | wintool setmode <width> <height> | "
                        "wintool hostwindow <caption> <left> <top> <width> <height> | "
                        "wintool resize <caption> <width> <height> | wintool monitors | wintool desktop\n");
    fflush(stdout);
    return result;
}
