// Driving another process's windows through the Win32 API (see window_driver.h).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "testing/win32/window_driver.h"

#include <fstream>

namespace korvel::testing::win32 {
namespace {

// The pause between two polls of PollUntil, so a wait can run past its timeout by up to one pause
// plus the time of one poll.
constexpr int kPollMs = 50;
// Bounds each cross-process message round trip in WindowText and SetControlText; with
// SMTO_ABORTIFHUNG a hung target makes the call fail instead of blocking the test.
constexpr UINT kMessageTimeoutMs = 2000;

HWND Hwnd(WindowHandle window) { return static_cast<HWND>(window); }

// Calls poll until it gives a non-null result or timeoutMs passed.
template <typename Poll>
auto PollUntil(int timeoutMs, Poll poll) -> decltype(poll()) {
  // A zero or negative timeout sets the deadline to now, so poll runs exactly once; e.g. timeoutMs
  // -5 gives one look and then the empty result.
  const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    // Serves both HWND polls (null keeps polling) and bool polls as in WaitForWindowGone (false
    // keeps polling); the {} below is then null or false.
    if (auto result = poll()) return result;
    if (GetTickCount64() >= deadline) return {};
    Sleep(kPollMs);
  }
}

// Carried through EnumWindows' LPARAM to MatchTopLevel; found stays null when no window matched.
struct WindowSearch {
  DWORD processId;  // 0: any process
  const std::string* title;
  HWND found;
};

// Returning FALSE stops the enumeration, so the first matching window in the order EnumWindows
// lists them wins.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (search->processId != 0 && owner != search->processId) return TRUE;
  // The title must match exactly, case included, unlike class names in FindControl and NthControl.
  if (!search->title->empty() && WindowText(window) != *search->title) return TRUE;
  search->found = window;
  return FALSE;
}

WindowHandle FindTopLevel(DWORD processId, const std::string& title) {
  WindowSearch search{processId, &title, nullptr};
  // EnumWindows' own result is ignored because it also reports FALSE when the callback stopped it
  // on a match; found tells the outcome.
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// EnumChildWindows also visits the children of children, so Controls lists nested controls as
// well, each with a snapshot of its state at that moment.
BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
  auto* controls = reinterpret_cast<std::vector<Control>*>(param);
  Control control;
  control.Handle = window;
  control.Class = WindowClass(window);
  control.Text = WindowText(window);
  control.Id = GetDlgCtrlID(window);
  control.Enabled = IsWindowEnabled(window) != FALSE;
  control.Visible = IsWindowVisible(window) != FALSE;
  controls->push_back(control);
  return TRUE;
}

// Example: "&Remove all" gives "Remove all", "A&&B" gives "A&B", and a lone '&' at the very end is
// kept because no character follows it.
std::string WithoutAccelerators(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;  // "&&" stands for one '&'
    plain += text[i];
  }
  return plain;
}

// The invariant locale keeps the comparison independent of the user's locale; "static" equals
// "Static".
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(),
                        int(b.size())) == CSTR_EQUAL;
}

// Writes little-endian whatever the host's byte order, as the BMP format requires.
void PutU16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// A bottom-up 24-bit BMP file of width x height pixels whose rows (padded to 4 bytes) are `pixels`.
bool WriteBmp(const std::string& path, int width, int height, const std::string& pixels) {
  // The header is 14 file-header bytes ("BM" plus three 32-bit fields) and a 40-byte info header,
  // hence the pixel offset 54 and a file size of 54 plus the pixel bytes.
  std::string file = "BM";
  PutU32(file, uint32_t(54 + pixels.size()));
  PutU32(file, 0);
  PutU32(file, 54);
  PutU32(file, 40);
  PutU32(file, uint32_t(width));
  PutU32(file, uint32_t(height));
  PutU16(file, 1);
  PutU16(file, 24);
  PutU32(file, 0);
  PutU32(file, uint32_t(pixels.size()));
  PutU32(file, 2835);
  PutU32(file, 2835);
  PutU32(file, 0);
  PutU32(file, 0);
  file += pixels;
  // A path that cannot be opened or written leaves the stream failed, so the flush result below
  // turns that into false.
  std::ofstream out(path, std::ios::binary);
  out << file;
  return bool(out.flush());
}

}  // namespace

WindowHandle WaitForProcessWindow(uint32_t processId, int timeoutMs, const std::string& title) {
  return PollUntil(timeoutMs, [&] { return FindTopLevel(processId, title); });
}

WindowHandle WaitForWindowTitled(const std::string& title, int timeoutMs) {
  return PollUntil(timeoutMs, [&] { return FindTopLevel(0, title); });
}

bool WaitForWindowGone(WindowHandle window, int timeoutMs) {
  return PollUntil(timeoutMs, [&] { return IsWindow(Hwnd(window)) == FALSE; });
}

std::string WindowText(WindowHandle window) {
  // WM_GETTEXT is carried across processes; the timeout keeps a hung program from hanging us.
  DWORD_PTR length = 0;
  // The length excludes the terminating null, hence the extra byte in the buffer below.
  if (!SendMessageTimeoutA(Hwnd(window), WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                           kMessageTimeoutMs, &length))
    return std::string();
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(Hwnd(window), WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied))
    return std::string();
  // copied excludes the null; if the text grew between the two messages WM_GETTEXT truncates it,
  // and the clamp keeps the size at most buffer minus one. Example: length 5 gives a 6-byte
  // buffer, copied 5, result 5 characters.
  text.resize(copied < text.size() ? copied : text.size() - 1);
  return text;
}

std::string WindowClass(WindowHandle window) {
  char name[256] = {};
  // A failure returns 0 and gives an empty name; names longer than 255 characters are cut to 255.
  const int n = GetClassNameA(Hwnd(window), name, sizeof name);
  return std::string(name, n > 0 ? size_t(n) : 0);
}

std::vector<Control> Controls(WindowHandle window) {
  std::vector<Control> controls;
  EnumChildWindows(Hwnd(window), CollectChild, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

std::string DialogStaticText(WindowHandle dialog) {
  std::string text;
  for (const Control& control : Controls(dialog)) {
    if (!EqualIgnoringCase(control.Class, "Static") || !control.Visible || control.Text.empty())
      continue;
    if (!text.empty()) text += "\n";
    text += control.Text;
  }
  return text;
}

std::optional<Control> FindControl(WindowHandle dialog, const std::string& className,
                                   const std::string& text) {
  for (const Control& control : Controls(dialog)) {
    if (EqualIgnoringCase(control.Class, className) && WithoutAccelerators(control.Text) == text)
      return control;
  }
  return std::nullopt;
}

std::optional<Control> NthControl(WindowHandle dialog, const std::string& className, int index) {
  for (const Control& control : Controls(dialog)) {
    // index is decremented only on controls of the class; for index 1 the first "Edit" compares 1,
    // the second compares 0 and is returned. A negative index never matches.
    if (EqualIgnoringCase(control.Class, className) && index-- == 0) return control;
  }
  return std::nullopt;
}

bool ClickButton(WindowHandle dialog, const std::string& caption) {
  const std::optional<Control> button = FindControl(dialog, "Button", caption);
  // A disabled button is refused because the posted WM_COMMAND would reach the dialog even though
  // a user could not click it.
  if (!button || !button->Enabled) return false;
  // Posted, so the dialog handles the click later on its own thread; a true result says only that
  // the message was queued.
  return PostMessageA(Hwnd(dialog), WM_COMMAND, MAKEWPARAM(button->Id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(button->Handle)) != FALSE;
}

bool TypeText(WindowHandle control, const std::string& text) {
  for (char c : text) {
    // The unsigned char cast keeps bytes above 0x7F from turning into large sign-extended WPARAMs;
    // lParam 1 is a repeat count of one.
    if (!PostMessageA(Hwnd(control), WM_CHAR, WPARAM(static_cast<unsigned char>(c)), 1)) return false;
  }
  return true;
}

bool SetControlText(WindowHandle control, const std::string& text) {
  DWORD_PTR result = 0;
  // Sent rather than posted because the text pointer must stay valid until the target has read it.
  return SendMessageTimeoutA(Hwnd(control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result) != 0 &&
         result != FALSE;
}

bool SendKey(WindowHandle window, int virtualKey) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(Hwnd(window), nullptr);
  HWND target = Hwnd(window);
  // Without GUI thread info or a focused control, the keys go to the window itself.
  if (GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr) target = info.hwndFocus;
  const UINT scan = MapVirtualKeyA(UINT(virtualKey), MAPVK_VK_TO_VSC);
  // Repeat count 1 in the low bits and the scan code in bits 16 to 23; the release also sets bit
  // 30 (key was down) and bit 31 (being released).
  const LPARAM down = 1 | LPARAM(scan << 16);
  const LPARAM up = down | (LPARAM(1) << 30) | (LPARAM(1) << 31);
  // If the key-down cannot be posted, && skips the key-up.
  return PostMessageA(target, WM_KEYDOWN, WPARAM(virtualKey), down) &&
         PostMessageA(target, WM_KEYUP, WPARAM(virtualKey), up);
}

bool SaveScreenshot(WindowHandle window, const std::string& bmpPath) {
  RECT rect = {};
  if (!GetWindowRect(Hwnd(window), &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // A window with no area (such as a minimized one) gives no file.
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copies from the screen, so whatever covers the window at that moment is in the picture.
  bool ok = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
  // The bitmap is deselected first because GetDIBits needs a bitmap that is not selected into a
  // device context.
  SelectObject(memory, old);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as the file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // Each row is padded to a multiple of 4 bytes: width 3 gives 9 bytes, stored as 12.
  std::string pixels(size_t((width * 3 + 3) / 4 * 4) * size_t(height), '\0');
  // GetDIBits returns the number of scan lines copied, so anything short of height counts as a
  // failure.
  ok = ok && GetDIBits(memory, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS) == height;
  // Released whether or not the capture succeeded.
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok && WriteBmp(bmpPath, width, height, pixels);
}

}  // namespace korvel::testing::win32
