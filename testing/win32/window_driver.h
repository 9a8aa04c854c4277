// Driving the windows of another process from a Windows test: find a program's top-level window,
// read its texts, press its buttons, type into its edits, send it keys, keep a screenshot of it.
// The program itself is started and waited for (with a limit, so a test never hangs) as a
// platform::ChildProcess: its Id() is what WaitForProcessWindow looks for.
//
// Built for the Windows target only (under Wine the windows need an X display, e.g. Xvfb).
// Every wait takes a timeout in milliseconds and gives up after it; the timeouts are guards
// against a hang, never a measure. Input is posted to the window's queue, so the driven program
// handles it on its own thread and a dead program cannot block the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::testing::win32 {

using WindowHandle = void*;  // an HWND

// A visible top-level window of the process with that id (and, when `title` is not empty, with
// that exact title); null when none appeared within timeoutMs.
WindowHandle WaitForProcessWindow(uint32_t processId, int timeoutMs, const std::string& title = {});
// A visible top-level window of any process with that exact title; null after timeoutMs.
WindowHandle WaitForWindowTitled(const std::string& title, int timeoutMs);
// True when the window was destroyed within timeoutMs.
bool WaitForWindowGone(WindowHandle window, int timeoutMs);

std::string WindowText(WindowHandle window);     // the title of a window, the text of a control
std::string WindowClass(WindowHandle window);    // "Button", "Edit", "Static", "#32770", ...

struct Control {
  WindowHandle Handle = nullptr;
  std::string Class;
  std::string Text;
  int Id = 0;
  bool Enabled = false;
  bool Visible = false;
};
// The child controls of a window (dialog), in the order the system lists them.
std::vector<Control> Controls(WindowHandle window);
// The texts of the visible static controls that have text, joined by "\n": a message box's text.
std::string DialogStaticText(WindowHandle dialog);

// The first control of that class whose text, without its '&' accelerator marks, is `text`.
std::optional<Control> FindControl(WindowHandle dialog, const std::string& className,
                                   const std::string& text);
// The index-th control of that class (0 the first), e.g. the second "Edit" of a dialog.
std::optional<Control> NthControl(WindowHandle dialog, const std::string& className, int index);

// Presses the enabled button with that caption ('&' marks ignored) as a click would: the dialog
// receives its command. False when there is no such enabled button.
bool ClickButton(WindowHandle dialog, const std::string& caption);
// Types text into a control (an edit) one character at a time, as the keyboard would.
bool TypeText(WindowHandle control, const std::string& text);
// Replaces the whole text of a control (an edit); its parent sees the change.
bool SetControlText(WindowHandle control, const std::string& text);
// Sends a key press and release (a virtual-key code: 0x0D Enter, 0x1B Escape, 0x09 Tab) to the
// control that has the keyboard focus in the window's thread, else to the window itself.
bool SendKey(WindowHandle window, int virtualKey);
inline constexpr int kKeyEnter = 0x0D;
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeyTab = 0x09;

// Saves what the screen shows of the window as a 24-bit .bmp file. False when it could not.
bool SaveScreenshot(WindowHandle window, const std::string& bmpPath);

}  // namespace korvel::testing::win32
