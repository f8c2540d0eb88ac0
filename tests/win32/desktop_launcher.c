/* Runs a Windows program on a desktop of its own and returns its exit status.
 *
 *   kx_desktop_launcher.exe <program> [args...]
 *
 * A program takes its window system from the desktop it starts on, and the
 * first program that needs a desktop starts that desktop's shell with its own
 * display. The dialog tests run on a private desktop so that its shell is
 * started by them, with their display, whatever the shared wine server's
 * default desktop was started with, and so that nothing else running meets
 * their windows. This launcher itself touches no desktop: it imports nothing
 * that would make a window on the default desktop. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* The command line after the launcher's own name. */
static wchar_t* ProgramCommandLine(void) {
    wchar_t* line = GetCommandLineW();
    int quoted = 0;
    for (; *line; ++line) {
        if (*line == L'"') quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t')) break;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int wmain(void) {
    wchar_t* program = ProgramCommandLine();
    if (!*program) {
        fwprintf(stderr, L"usage: kx_desktop_launcher <program> [args...]\n");
        return 2;
    }
    wchar_t name[64];
    swprintf(name, 64, L"kx-tests-%lu", (unsigned long)GetCurrentProcessId());
    HDESK desktop = CreateDesktopW(name, NULL, NULL, 0, GENERIC_ALL, NULL);
    if (!desktop) {
        fwprintf(stderr, L"CreateDesktopW failed: %lu\n", GetLastError());
        return 1;
    }
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    startup.lpDesktop = name;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {0};
    if (!CreateProcessW(NULL, program, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fwprintf(stderr, L"CreateProcessW failed: %lu\n", GetLastError());
        CloseDesktop(desktop);
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseDesktop(desktop);
    return (int)status;
}
