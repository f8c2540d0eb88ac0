/* Holds a device the way another program that uses it does: opens the path
 * for exclusive reading and writing, says "held" on stdout, and keeps the
 * handle until its standard input ends.
 *
 *   kx_hold_device.exe <device path>
 *
 * Exit status 0 after holding, 1 when the open failed (its error on stderr). */
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fputs("usage: kx_hold_device.exe <device path>\n", stderr);
        return 1;
    }
    HANDLE device = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (device == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "kx_hold_device: open failed: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    puts("held");
    fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, NULL) && got != 0) {
    }
    CloseHandle(device);
    return 0;
}
