// Plays the user of a dialog from a second thread: finds the dialog's
// window, reads and works its controls through window messages, and saves a
// picture of it. Test support for the Windows dialog tests.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kxtest {

// A thread that plays the user next to the dialog's thread `dialogThread`,
// on its desktop (a new thread does not start on it by itself).
template <class Fn>
std::thread User(DWORD dialogThread, Fn&& play) {
    HDESK desktop = GetThreadDesktop(dialogThread);
    return std::thread([desktop, play = std::forward<Fn>(play)]() mutable {
        SetThreadDesktop(desktop);
        play();
    });
}

// Long enough for a slow first window under a fresh window system; the wait
// ends as soon as the window is there.
constexpr DWORD kWindowDeadlineMs = 30000;

struct sFind {
    const wchar_t* title;
    HWND found;
};

inline BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
    auto* find = reinterpret_cast<sFind*>(data);
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    if (IsWindowVisible(window) && std::wstring(text) == find->title) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window of `thread` with that title, or null once
// the deadline has passed.
inline HWND WaitForWindow(DWORD thread, const wchar_t* title, DWORD deadlineMs = kWindowDeadlineMs) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < deadlineMs) {
        sFind find{title, nullptr};
        EnumThreadWindows(thread, &MatchTitle, reinterpret_cast<LPARAM>(&find));
        if (find.found) return find.found;
        Sleep(10);
    }
    return nullptr;
}

// Waits until `done` holds, checking it as the dialog's thread answers.
template <class Done>
bool WaitUntil(Done done, DWORD deadlineMs = kWindowDeadlineMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= deadlineMs) return false;
        Sleep(10);
    }
    return true;
}

inline std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    return text;
}

inline std::vector<std::wstring> ListItems(HWND list) {
    std::vector<std::wstring> items;
    const int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        ListView_GetItemText(list, i, 0, text, 128);
        items.push_back(text);
    }
    return items;
}

// Selects one item as a click would: the list reports the change to the
// dialog before this returns.
inline void SelectItem(HWND list, int item) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
}

inline void Click(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The window as it is drawn now, frame included, as a 24-bit BMP file.
inline bool SavePicture(HWND window, const char* file) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as a BMP file stores it
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateDIBSection(source, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
        GdiFlush();
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        info.biSizeImage = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER header{};
        header.bfType = 0x4D42;  // "BM"
        header.bfOffBits = sizeof header + sizeof info;
        header.bfSize = header.bfOffBits + info.biSizeImage;
        if (FILE* out = std::fopen(file, "wb")) {
            saved = std::fwrite(&header, sizeof header, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                    std::fwrite(bits, info.biSizeImage, 1, out) == 1;
            saved = std::fclose(out) == 0 && saved;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, source);
    return saved;
}

}  // namespace kxtest
