// The password dialog driven through its window: a second thread finds the dialog by its
// caption, types by setting the edit's text, presses buttons with BM_CLICK and keys through the
// dialog's message queue (so the dialog manager turns them into commands, as for a person).
// A posted key is known to be handled once a marker posted after it (the edit's text limit)
// has been applied: the queue is handled in order.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/password_window_driver.h"

namespace korvel::testing {

namespace {

constexpr int kFindAttempts = 3000;  // 10 ms apart: the dialog appears well within this

struct TFind {
  const char* Caption;
  HWND Found;
};

HWND ChildByCaption(HWND dialog, const char* caption) {
  TFind find{caption, nullptr};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<TFind*>(param);
        char text[64] = {};
        GetWindowTextA(child, text, sizeof text);
        if (std::string(text) != f->Caption) return TRUE;
        f->Found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

HWND EditOf(HWND dialog) { return FindWindowExA(dialog, nullptr, "Edit", nullptr); }

std::string TextOf(HWND window) {
  std::vector<char> text(static_cast<size_t>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)) + 1);
  SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  return text.data();
}

// The dialog's state as one line: the edit's text and each button's caption and enabling.
std::string Describe(HWND dialog) {
  std::string line = "edit=" + std::to_string(TextOf(EditOf(dialog)).size()) + " characters";
  for (const char* caption : {"&Add", "&Remove", "Re&move all", "&OK", "Cancel"}) {
    HWND button = ChildByCaption(dialog, caption);
    line += std::string(" [") + caption + (button && IsWindowEnabled(button) ? "]" : " off]");
  }
  return line + "\n";
}

// Posts a key to the edit and waits until the dialog has handled it (or closed).
void PressKey(HWND dialog, WPARAM key) {
  HWND edit = EditOf(dialog);
  const auto limit = static_cast<WPARAM>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0));
  const WPARAM marker = limit == 12345 ? 12346 : 12345;
  PostMessageA(edit, WM_KEYDOWN, key, 1);
  PostMessageA(edit, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  PostMessageA(edit, EM_SETLIMITTEXT, marker, 0);
  while (IsWindow(dialog) && static_cast<WPARAM>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0)) != marker)
    Sleep(5);
  if (IsWindow(dialog)) SendMessageA(edit, EM_SETLIMITTEXT, limit, 0);
}

void Click(HWND dialog, const char* caption) {
  HWND button = ChildByCaption(dialog, caption);
  if (button != nullptr && IsWindowEnabled(button)) SendMessageA(button, BM_CLICK, 0, 0);
}

void Act(HWND dialog, const TPasswordStep& step) {
  switch (step.Action) {
    case TPasswordAction::Type:
      SendMessageA(EditOf(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.Text.c_str()));
      break;
    case TPasswordAction::Add: Click(dialog, "&Add"); break;
    case TPasswordAction::Remove: Click(dialog, "&Remove"); break;
    case TPasswordAction::RemoveAll: Click(dialog, "Re&move all"); break;
    case TPasswordAction::OK: Click(dialog, "&OK"); break;
    case TPasswordAction::Cancel: Click(dialog, "Cancel"); break;
    case TPasswordAction::Escape: PressKey(dialog, VK_ESCAPE); break;
    case TPasswordAction::Enter: PressKey(dialog, VK_RETURN); break;
    case TPasswordAction::Close: SendMessageA(dialog, WM_CLOSE, 0, 0); break;
  }
}

// A 24-bit .bmp of the dialog's window as the screen shows it.
void Screenshot(HWND dialog, const std::string& path) {
  RECT rect;
  GetWindowRect(dialog, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
  constexpr DWORD kHeaders = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  BITMAPFILEHEADER file{0x4D42, kHeaders + imageBytes, 0, 0, kHeaders};
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), imageBytes);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// A dialog that closes is hidden first and destroyed later.
bool Shown(HWND dialog) { return dialog != nullptr && IsWindow(dialog) && IsWindowVisible(dialog); }

// The shown password dialog of this process (tests of other processes may show theirs).
HWND FindDialog() {
  HWND dialog = nullptr;
  while ((dialog = FindWindowExA(nullptr, dialog, "#32770", "Enter password")) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(dialog, &process);
    if (process == GetCurrentProcessId() && Shown(dialog) && EditOf(dialog) != nullptr)
      return dialog;
  }
  return nullptr;
}

HWND WaitForDialog(const std::atomic<bool>& over) {
  for (int i = 0; i < kFindAttempts && !over; ++i) {
    if (HWND dialog = FindDialog()) return dialog;
    Sleep(10);
  }
  return nullptr;
}

}  // namespace

bool PasswordWindowAvailable() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

TPasswordRun DrivePasswordWindow(const std::function<bool()>& show,
                                 const std::vector<TPasswordStep>& steps,
                                 const std::string& screenshot) {
  std::atomic<bool> over{false};
  std::string transcript;
  std::thread driver([&] {
    HWND dialog = nullptr;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!Shown(dialog)) {  // the first dialog, or the next one after a dialog closed
        dialog = WaitForDialog(over);
        if (dialog == nullptr) return;
        transcript += "Enter password\n" + Describe(dialog);
      }
      Act(dialog, steps[i]);
      if (Shown(dialog)) transcript += Describe(dialog);
      if (i == 0 && !screenshot.empty() && Shown(dialog)) Screenshot(dialog, screenshot);
    }
    // A dialog still open, or shown again after the last step, is closed.
    while ((dialog = WaitForDialog(over)) != nullptr) SendMessageA(dialog, WM_CLOSE, 0, 0);
  });
  TPasswordRun run;
  try {
    run.Result = show();
  } catch (...) {
    over = true;
    driver.join();
    throw;
  }
  over = true;
  driver.join();
  run.Transcript = transcript;
  return run;
}

}  // namespace korvel::testing
