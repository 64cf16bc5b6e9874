/*
 * Shows two modal dialogs: an about box and an information report. Both dialog procedures set the
 * window icon, fill in the version and build-time texts, and turn static controls into hyperlinks
 * that open a page through the shell when clicked. The information dialog gets its message and
 * number from a Report passed as the dialog's init parameter, which lives on the caller's stack
 * for the whole modal call. If that dialog cannot be made from the resource module or the
 * executable, a message box shows the same text and number.
 */
#include "dialogs/InfoDialogs.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "app/KEBviewerApp.h"
#include "app/UiText.h"
#include "app/Version.h"
#include "dialogs/BuildInfo.h"
#include "dialogs/DialogHelpers.h"
#include "resources/StringIds.h"
#include "resources/resource.h"

namespace {

// The product's pages.
const char kWebSite[] = "https://quillmar.example/";
const char kForum[] = "https://quillmar.example/forum/";
const char kSourceCode[] = "https://quillmar.example/source/";
const char kDownloads[] = "https://quillmar.example/downloads/";


// The about-prefix text followed by the file version that FormatFileVersion writes into a 64-byte
// buffer.
std::string VersionText() {
  char version[64] = "";
  FormatFileVersion(version);
  return std::string(UiText(IDS_ABOUT_PREFIX)) + version;
}

// The executable's main icon serves as both the big and the small window icon; if it cannot be
// loaded, the dialog keeps its default icon.
void SetIcon(HWND dlg) {
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAINICON));
  if (!icon) return;
  SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void OpenPage(const char* url) { ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL); }

INT_PTR CALLBACK AboutProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetIcon(dlg);
      SetDlgItemTextA(dlg, IDC_ABOUT_VERSION, VersionText().c_str());
      SetDlgItemTextA(dlg, IDC_BUILD_TIME, BuildDateTime().c_str());
      ConvertStaticToHyperlink(dlg, IDC_ABOUT_LINK);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_ABOUT_LINK:
          // Only a click opens the page, but every notification from the link is reported as
          // handled.
          if (HIWORD(wParam) == STN_CLICKED) OpenPage(kWebSite);
          return TRUE;
        case IDOK:
        case IDCANCEL:
          // The dialog's result is the button's id, IDOK or IDCANCEL.
          EndDialog(dlg, LOWORD(wParam));
          return TRUE;
      }
      break;
  }
  return FALSE;
}

// Carries the message and number to InformationProc through the WM_INITDIALOG lParam, so it must
// outlive the modal call.
struct Report {
  const char* message;
  int number;
};

INT_PTR CALLBACK InformationProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      const Report* r = reinterpret_cast<const Report*>(lParam);
      SetIcon(dlg);
      SetDlgItemTextA(dlg, IDC_INFO_MESSAGE, r->message);
      char number[96];
      // IDS_ERROR_NUMBER is the format string, so it must hold exactly one int conversion for
      // InformationNumber's result.
      std::snprintf(number, sizeof number, UiText(IDS_ERROR_NUMBER), InformationNumber(r->message, r->number));
      SetDlgItemTextA(dlg, IDC_INFO_NUMBER, number);
      SetDlgItemTextA(dlg, IDC_INFO_VERSION, VersionText().c_str());
      SetDlgItemTextA(dlg, IDC_BUILD_TIME, BuildDateTime().c_str());
      for (int id : {IDC_INFO_FORUM, IDC_INFO_WEBSITE, IDC_INFO_SOURCE, IDC_INFO_DOWNLOADS})
        ConvertStaticToHyperlink(dlg, id);
      SetForegroundWindow(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == STN_CLICKED) {
        switch (LOWORD(wParam)) {
          case IDC_INFO_FORUM: OpenPage(kForum); return TRUE;
          case IDC_INFO_WEBSITE: OpenPage(kWebSite); return TRUE;
          case IDC_INFO_SOURCE: OpenPage(kSourceCode); return TRUE;
          case IDC_INFO_DOWNLOADS: OpenPage(kDownloads); return TRUE;
        }
      }
      // Either button closes the dialog with IDCANCEL, so the caller cannot tell which one was
      // pressed.
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

void ShowAboutBox(HWND parent) {
  DialogBoxParamA(ResourceModuleWith(RT_DIALOG, IDD_ABOUT_BOX), MAKEINTRESOURCEA(IDD_ABOUT_BOX), parent, AboutProc, 0);
}

void ShowInformationDialog(const char* message, int number) {
  // A null message becomes an empty string, so neither the dialog nor the fallback formats a null
  // pointer.
  Report r{message ? message : "", number};
  INT_PTR shown = DialogBoxParamA(ResourceModuleOf(), MAKEINTRESOURCEA(IDD_INFORMATION), nullptr, InformationProc,
                                  reinterpret_cast<LPARAM>(&r));
  // DialogBoxParamA returns -1 when no dialog could be made. The retry uses the executable's own
  // resources, and only when the resource module is a different one, so the same failed load is
  // not repeated.
  if (shown == -1 && ResourceModuleOf() != GetModuleHandleA(nullptr))
    shown = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_INFORMATION), nullptr, InformationProc,
                            reinterpret_cast<LPARAM>(&r));
  if (shown == -1) {
    // No dialog could be made (no resources): the report still reaches the user.
    char text[2300];
    // A message longer than the 2300-byte buffer is cut short, and snprintf still ends the text
    // with a terminator.
    std::snprintf(text, sizeof text, "%s\n\n%d", r.message, InformationNumber(r.message, number));
    MessageBoxA(nullptr, text, "Quillmar Remote - Information", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }
}
