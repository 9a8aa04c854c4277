// The password window on Windows: a modal dialog box ("Enter password") made from an in-memory
// template without controls; the controls are created in pixels when the dialog starts, so the
// layout does not depend on the dialog font's units. The edit and the buttons sit beside the
// group box, not inside it: a group box does not pass its children's notifications on.
// The dialog manager gives Escape (IDCANCEL), Enter (the default button, IDOK) and Tab. An
// exception from the controller must not cross the dialog procedure: it closes the dialog and is
// raised again once the dialog is gone.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/password_window.h"
#include "platform/terminal.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

namespace korvel::platform {

namespace {

constexpr int kStandardInput = 0;
constexpr int kClientWidth = 273;
constexpr int kClientHeight = 132;
constexpr int kGroupLeft = 8;
constexpr int kGroupTop = 8;

enum TControlId : int {
  kOK = IDOK,
  kCancel = IDCANCEL,
  kGroupBox = 100,
  kEdit = 101,
  kAdd = 102,
  kRemove = 103,
  kRemoveAll = 104,
};

struct TControlLayout {
  TControlId Id;
  const char* ClassName;
  const char* Caption;
  int Left, Top, Width, Height;  // within the parent of the form's description
  bool InGroup;                  // placed relative to the group box
  DWORD Style;
};

// In creation order, which is the tab order.
const TControlLayout kControls[] = {
    {kGroupBox, "BUTTON", "Password", kGroupLeft, kGroupTop, 257, 81, false, BS_GROUPBOX},
    {kEdit, "EDIT", "", 16, 18, 225, 21, true, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER},
    {kAdd, "BUTTON", "&Add", 16, 46, 65, 25, true, BS_PUSHBUTTON | WS_TABSTOP},
    {kRemove, "BUTTON", "&Remove", 88, 46, 65, 25, true, BS_PUSHBUTTON | WS_TABSTOP},
    {kRemoveAll, "BUTTON", "Re&move all", 160, 46, 81, 25, true, BS_PUSHBUTTON | WS_TABSTOP},
    {kOK, "BUTTON", "&OK", 109, 98, 75, 25, false, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {kCancel, "BUTTON", "Cancel", 190, 98, 75, 25, false, BS_PUSHBUTTON | WS_TABSTOP},
};

struct TDialogState {
  TPasswordWindowController* Controller;
  std::exception_ptr Failure;
  bool Updating = false;  // the dialog itself sets the edit's text
};

// A dialog template without controls: style, caption, and the font for the controls.
std::vector<WORD> DialogTemplate() {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* dialog = reinterpret_cast<DLGTEMPLATE*>(words.data());
  dialog->style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  dialog->dwExtendedStyle = WS_EX_DLGMODALFRAME;
  dialog->cdit = 0;
  dialog->cx = 180;  // resized to the client size in pixels when the dialog starts
  dialog->cy = 80;
  words.push_back(0);  // no menu
  words.push_back(0);  // the predefined dialog class
  for (const char* c = "Enter password";; ++c) {
    words.push_back(static_cast<WORD>(static_cast<unsigned char>(*c)));
    if (*c == '\0') break;
  }
  words.push_back(8);  // point size
  for (const char* c = "MS Shell Dlg";; ++c) {
    words.push_back(static_cast<WORD>(static_cast<unsigned char>(*c)));
    if (*c == '\0') break;
  }
  return words;
}

// Client area of 273 x 132 pixels, centred on the screen.
void PlaceDialog(HWND dialog) {
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER);
}

void CreateControls(HWND dialog) {
  const auto font = static_cast<WPARAM>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  for (const TControlLayout& c : kControls) {
    const int left = c.Left + (c.InGroup ? kGroupLeft : 0);
    const int top = c.Top + (c.InGroup ? kGroupTop : 0);
    HWND control = CreateWindowExA(0, c.ClassName, c.Caption, WS_CHILD | WS_VISIBLE | c.Style,
                                   left, top, c.Width, c.Height, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id)),
                                   GetModuleHandleA(nullptr), nullptr);
    SendMessageA(control, WM_SETFONT, font, FALSE);
  }
  SendDlgItemMessageA(dialog, kEdit, EM_SETPASSWORDCHAR, '*', 0);
  SendMessageA(dialog, DM_SETDEFID, kOK, 0);
}

// Shows the controller's edit text and enabled buttons.
void ShowState(HWND dialog, TDialogState& state) {
  const TPasswordWindowController& controller = *state.Controller;
  std::vector<char> shown(static_cast<size_t>(GetWindowTextLengthA(GetDlgItem(dialog, kEdit))) + 1);
  GetDlgItemTextA(dialog, kEdit, shown.data(), static_cast<int>(shown.size()));
  if (controller.EditText() != shown.data()) {
    state.Updating = true;
    SetDlgItemTextA(dialog, kEdit, controller.EditText().c_str());
    state.Updating = false;
  }
  EnableWindow(GetDlgItem(dialog, kAdd), controller.AddEnabled());
  EnableWindow(GetDlgItem(dialog, kRemove), controller.RemoveEnabled());
  EnableWindow(GetDlgItem(dialog, kOK), controller.OKEnabled());
}

std::string EditTextOf(HWND dialog) {
  std::vector<char> text(static_cast<size_t>(GetWindowTextLengthA(GetDlgItem(dialog, kEdit))) + 1);
  GetDlgItemTextA(dialog, kEdit, text.data(), static_cast<int>(text.size()));
  return text.data();
}

void FocusEdit(HWND dialog) {
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kEdit)), TRUE);
}

// One command of a control; may raise what the controller raises.
void Command(HWND dialog, TDialogState& state, int id, int code) {
  TPasswordWindowController& controller = *state.Controller;
  switch (id) {
    case kEdit:
      // Only a finished change counts: at EN_UPDATE the controller has not seen the new text
      // yet, and showing its state then would put the old text back.
      if (code != EN_CHANGE || state.Updating) return;
      controller.EditChange(EditTextOf(dialog));
      break;
    case kAdd: controller.AddButtonClick(); FocusEdit(dialog); break;
    case kRemove: controller.RemoveButtonClick(); FocusEdit(dialog); break;
    case kRemoveAll: controller.RemoveAllButtonClick(); FocusEdit(dialog); break;
    case kOK:
      // Enter reaches here even while the button is disabled: then it does nothing.
      if (!IsWindowEnabled(GetDlgItem(dialog, kOK))) return;
      controller.OKButtonClick();
      EndDialog(dialog, IDOK);
      return;
    case kCancel: EndDialog(dialog, IDCANCEL); return;
    default: return;
  }
  ShowState(dialog, state);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<TDialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
  try {
    switch (message) {
      case WM_INITDIALOG:
        state = reinterpret_cast<TDialogState*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        CreateControls(dialog);
        PlaceDialog(dialog);
        ShowState(dialog, *state);
        FocusEdit(dialog);
        return FALSE;  // the focus is set
      case WM_COMMAND:
        if (state != nullptr) Command(dialog, *state, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    if (state != nullptr) state->Failure = std::current_exception();
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
}

}  // namespace

void SetPasswordTerminal(int, int) {}

bool PasswordWindowReachesUser() { return IsTerminal(kStandardInput); }

bool ShowPasswordWindow(TPasswordWindowController& controller) {
  TDialogState state{&controller, nullptr};
  const std::vector<WORD> dialogTemplate = DialogTemplate();
  const INT_PTR result = DialogBoxIndirectParamA(
      GetModuleHandleA(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()),
      GetActiveWindow(), DialogProc, reinterpret_cast<LPARAM>(&state));
  if (state.Failure) std::rethrow_exception(state.Failure);
  return result == IDOK;  // -1 (no screen, no resources) counts as Cancel
}

}  // namespace korvel::platform
