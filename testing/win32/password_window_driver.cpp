// The password dialog driven through its window with the window driver (window_driver.h): a
// second thread finds this process's dialog by its caption, sets the edit's text (the dialog
// sees the change as from the keyboard), presses buttons and keys. The driver posts its input; a step is known to be handled once a marker
// posted after it (a new text limit of the edit) has been applied, because the dialog's thread
// handles its posted messages in order.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "testing/password_window_driver.h"
#include "testing/win32/window_driver.h"

namespace korvel::testing {

namespace {

namespace wd = korvel::testing::win32;

constexpr int kFindTimeoutMs = 100;  // one look; the caller repeats until the show is over
constexpr int kFindRounds = 300;
constexpr const char* kTitle = "Enter password";

HWND Hwnd(wd::WindowHandle window) { return static_cast<HWND>(window); }

// A dialog that closes is hidden first and destroyed later.
bool Shown(wd::WindowHandle dialog) {
  return dialog != nullptr && IsWindow(Hwnd(dialog)) && IsWindowVisible(Hwnd(dialog));
}

wd::WindowHandle EditOf(wd::WindowHandle dialog) {
  const auto edit = wd::NthControl(dialog, "Edit", 0);
  return edit ? edit->Handle : nullptr;
}

// Waits until the dialog has handled everything posted to it so far (or closed).
void Settle(wd::WindowHandle dialog) {
  HWND edit = Hwnd(EditOf(dialog));
  if (edit == nullptr) return;
  const auto limit = static_cast<WPARAM>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0));
  const WPARAM marker = limit == 12345 ? 12346 : 12345;
  PostMessageA(edit, EM_SETLIMITTEXT, marker, 0);
  while (Shown(dialog) && static_cast<WPARAM>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0)) != marker)
    Sleep(5);
  if (Shown(dialog)) SendMessageA(edit, EM_SETLIMITTEXT, limit, 0);
}

// The dialog's state as one line: the length of the edit's text (never the text) and each
// button with its enabling.
std::string Describe(wd::WindowHandle dialog) {
  std::string line = "edit: " + std::to_string(wd::WindowText(EditOf(dialog)).size()) + " characters";
  for (const char* caption : {"Add", "Remove", "Remove all", "OK", "Cancel"}) {
    const auto button = wd::FindControl(dialog, "Button", caption);
    line += std::string(" [") + caption + (button && button->Enabled ? "]" : " off]");
  }
  return line + "\n";
}

void Act(wd::WindowHandle dialog, const TPasswordStep& step) {
  switch (step.Action) {
    case TPasswordAction::Type:  // the edit's whole text, as a paste would set it
      wd::SetControlText(EditOf(dialog), step.Text);
      break;
    case TPasswordAction::Add: wd::ClickButton(dialog, "Add"); break;
    case TPasswordAction::Remove: wd::ClickButton(dialog, "Remove"); break;
    case TPasswordAction::RemoveAll: wd::ClickButton(dialog, "Remove all"); break;
    case TPasswordAction::OK: wd::ClickButton(dialog, "OK"); break;
    case TPasswordAction::Cancel: wd::ClickButton(dialog, "Cancel"); break;
    case TPasswordAction::Escape: wd::SendKey(dialog, wd::kKeyEscape); break;
    case TPasswordAction::Enter: wd::SendKey(dialog, wd::kKeyEnter); break;
    case TPasswordAction::Close: PostMessageA(Hwnd(dialog), WM_CLOSE, 0, 0); break;
  }
  Settle(dialog);
}

// This process's shown dialog, looked for until it appears or the show is over.
wd::WindowHandle WaitForDialog(const std::atomic<bool>& over) {
  for (int i = 0; i < kFindRounds && !over; ++i) {
    wd::WindowHandle dialog = wd::WaitForProcessWindow(GetCurrentProcessId(), kFindTimeoutMs, kTitle);
    if (Shown(dialog) && EditOf(dialog) != nullptr) return dialog;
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
    wd::WindowHandle dialog = nullptr;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!Shown(dialog)) {  // the first dialog, or the next one after a dialog closed
        dialog = WaitForDialog(over);
        if (dialog == nullptr) return;
        transcript += std::string(kTitle) + "\n" + Describe(dialog);
      }
      Act(dialog, steps[i]);
      if (Shown(dialog)) transcript += Describe(dialog);
      if (i == 0 && !screenshot.empty() && Shown(dialog)) wd::SaveScreenshot(dialog, screenshot);
    }
    // A dialog still open, or shown again after the last step, is closed.
    while ((dialog = WaitForDialog(over)) != nullptr) SendMessageA(Hwnd(dialog), WM_CLOSE, 0, 0);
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
