/*
 * Runs the modal session dialog in which the person picks a server and edits options before
 * connecting. It works on m_work, a copy of the shared options taken under the encoding-choice
 * lock, and writes it back under the same lock only when a connection starts or a listening
 * instance is launched. The option pages are child dialogs created on first display, filled
 * through optionpages::Fill and read through ReadPages via DialogControls. Host choice loads
 * per-host settings files over the defaults, after which command-line switches apply. On connect
 * the pages and host fields are read, the options stored, the plug-in prepared, passwords matched
 * to the server and the host settings saved.
 */
#include "dialogs/SessionDialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/IniStore.h"
#include "app/KEBviewerApp.h"
#include "app/Log.h"
#include "app/OptionsSys.h"
#include "app/UiText.h"
#include "app/Version.h"
#include "dialogs/ConnectionFile.h"
#include "dialogs/ConnectionFileDialogs.h"
#include "dialogs/DialogHelpers.h"
#include "dialogs/InfoDialogs.h"
#include "dialogs/MRU.h"
#include "dialogs/SessionSettings.h"
#include "resources/StringIds.h"
#include "resources/resource.h"
#include "security/CredentialsFile.h"
#include "security/DSMPlugin.h"
#include "security/Secret.h"
#include "security/StoredPassword.h"
#include "session/ClientConnection.h"

namespace {

using optionpages::Page;

// Every command the dialog does not handle sets this timer for 3000 ms, and its first tick only
// kills it.
constexpr UINT_PTR kIdleTimer = 100;
// Caps how many recent hosts are read from the credentials file into the host list.
constexpr int kMaxRecentHosts = 20;
const char kMruKey[] = "Software\\WEM\\KEBviewer\\MRU";

// Tab p shows page p, so this array has to follow the Page enum order.
const int kTabLabels[optionpages::kPageCount] = {IDS_TAB_ENCODERS, IDS_TAB_INPUT,  IDS_TAB_DISPLAY, IDS_TAB_MISC,
                                                 IDS_TAB_SECURITY, IDS_TAB_QUICK,  IDS_TAB_LISTEN,  IDS_TAB_CONF};


std::string DialogText(HWND dlg, int id) {
  // Initialised empty so that a missing control gives "". Longer text is cut at 1023 bytes.
  char text[1024] = "";
  GetDlgItemTextA(dlg, id, text, sizeof text);
  return text;
}

// The controls of one option page.
class DialogControls : public PageControls {
public:
  // Holds the page's handle without owning it, so one can be made for each call.
  explicit DialogControls(HWND page) : m_page(page) {}
  bool Checked(int id) override { return IsDlgButtonChecked(m_page, id) == BST_CHECKED; }
  void SetChecked(int id, bool on) override { CheckDlgButton(m_page, id, on ? BST_CHECKED : BST_UNCHECKED); }
  // A missing control or text that is not a whole number returns false and leaves *value
  // untouched, which is how Read keeps old options. The signed flag lets "-5" read as -5.
  bool Number(int id, int* value) override {
    if (!GetDlgItem(m_page, id)) return false;
    BOOL ok = FALSE;
    const int v = static_cast<int>(GetDlgItemInt(m_page, id, &ok, TRUE));
    if (ok) *value = v;
    return ok != FALSE;
  }
  void SetNumber(int id, int value) override { SetDlgItemInt(m_page, id, static_cast<UINT>(value), TRUE); }
  std::string Text(int id) override { return DialogText(m_page, id); }
  // A drop-down list has no editable text, so the entry is selected by exact match and a text not
  // in the list clears the selection. Edit fields and editable combos take the text directly.
  void SetText(int id, const char* text) override {
    HWND c = GetDlgItem(m_page, id);
    if (!c) return;
    char cls[16] = "";
    GetClassNameA(c, cls, sizeof cls);
    if (lstrcmpiA(cls, "ComboBox") == 0 && (GetWindowLongA(c, GWL_STYLE) & 3) == CBS_DROPDOWNLIST) {
      const LRESULT i = SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
      SendMessageA(c, CB_SETCURSEL, i == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(i), 0);
      return;
    }
    SetWindowTextA(c, text);
  }
  void Enable(int id, bool on) override {
    HWND c = GetDlgItem(m_page, id);
    // A page without that control is left alone, so the shared page code can name controls that
    // only some templates have.
    if (c) EnableWindow(c, on);
  }

private:
  HWND m_page;
};

std::string AppDataFolder() {
  char folder[MAX_PATH] = "";
  // An empty result means the lookup failed; callers still append their folder to it.
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE)) return std::string();
  return folder;
}

// The window rectangle for a client area of that size.
void AdjustForDpi(RECT* r, DWORD style, DWORD exStyle, int dpi) {
  using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Looked up once for the process. When the function is absent or fails, the size is computed
  // without the DPI, using the system's own.
  static auto fn =
      reinterpret_cast<AdjustFn>(GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi"));
  if (!fn || !fn(r, style, FALSE, exStyle, static_cast<UINT>(dpi))) AdjustWindowRectEx(r, style, FALSE, exStyle);
}

RECT ChildRect(HWND dlg, HWND child) {
  RECT r = {};
  GetWindowRect(child, &r);
  // The RECT's two corners are mapped as two points from screen to dialog client coordinates.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The repeater field as the options give it: "host:port" (a port below 100 as "host::port",
// which reads back as the same port).
std::string RepeaterText(const char* host, int port) {
  if (!host || !*host) return std::string();
  char text[KEBOptions::kHostCapacity + 16];
  // Example: host "relay" with port 5500 gives "relay:5500" and port 42 gives "relay::42". An
  // empty or null host gives "".
  std::snprintf(text, sizeof text, port >= 0 && port < 100 ? "%s::%d" : "%s:%d", host, port);
  return text;
}

// snprintf truncates to cap - 1 bytes and terminates for any cap above 0. Unlike the page version,
// it keeps line breaks.
void CopyField(char* dst, std::size_t cap, const std::string& src) { std::snprintf(dst, cap, "%s", src.c_str()); }

// The options are every connection's: another connection's thread may change its encoding
// choice while the dialog copies them in or out.
KEBOptions CopyOfShared(const KEBOptions& shared) {
  std::lock_guard<std::mutex> choice(KEBOptions::EncodingChoiceLock());
  // The return value is copied while the guard is still held, because locals are destroyed only
  // after the return object is built.
  return shared;
}

void StoreShared(KEBOptions& shared, const KEBOptions& work) {
  std::lock_guard<std::mutex> choice(KEBOptions::EncodingChoiceLock());
  shared = work;
}

}  // namespace

// Every edit goes to m_work; the shared options change only through StoreShared.
SessionDialog::SessionDialog(KEBOptions* options, ClientConnection* connection, CDSMPlugin* plugin)
    : m_pOpt(options), m_pCC(connection), m_pDSMPlugin(plugin), m_work(CopyOfShared(*options)) {
  // A connection file opened before the dialog brought its server and that server's password.
  if (m_pCC)
    m_passwordServer = {m_pCC->m_host, m_pCC->m_port, m_pCC->m_proxyhost, m_pCC->m_proxyport, m_pCC->m_fUseProxy};
}

SessionDialog::~SessionDialog() {
  // Pages destroyed with the dialog were already nulled in WM_DESTROY, so only pages still alive
  // are destroyed here.
  for (HWND& page : m_pages) {
    if (page && IsWindow(page)) DestroyWindow(page);
    page = nullptr;
  }
}

int SessionDialog::DoDialog() {
  // The list is made before the dialog exists because InitDialog fills the host combo from it.
  m_pMRU = std::make_unique<MRU>(kMruKey, 98, m_work.m_optionfile);
  const INT_PTR r = DialogBoxParamA(ResourceModuleWith(RT_DIALOG, IDD_SESSION_DIALOG), MAKEINTRESOURCEA(IDD_SESSION_DIALOG), nullptr, DialogProc,
                                    reinterpret_cast<LPARAM>(this));
  if (r == -1) kebLog.Print(0, "The session dialog could not be shown (%lu)\n", GetLastError());
  // Only OnConnect ends the dialog with 1. Cancel and a failure to show it (-1) both return 0.
  return r == 1 ? 1 : 0;
}

INT_PTR CALLBACK SessionDialog::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_INITDIALOG stores the pointer, hence the null checks
  // below.
  SessionDialog* self = reinterpret_cast<SessionDialog*>(GetWindowLongPtrA(dlg, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<SessionDialog*>(lParam);
      SetWindowUserData(dlg, self);
      self->InitDialog(dlg);
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      return self->OnCommand(dlg, LOWORD(wParam), HIWORD(wParam));
    case WM_NOTIFY: {
      if (!self) return FALSE;
      const NMHDR* n = reinterpret_cast<const NMHDR*>(lParam);
      if (n->idFrom != IDC_OPTION_TABS) return FALSE;
      // During TCN_SELCHANGING the selection is still the page being left, so it is read and
      // hidden. During TCN_SELCHANGE the index is the new page.
      const int tab = static_cast<int>(SendMessageA(n->hwndFrom, TCM_GETCURSEL, 0, 0));
      if (n->code == TCN_SELCHANGING && tab >= 0 && tab < optionpages::kPageCount && self->m_pages[tab]) {
        // Leaving a page keeps what it shows.
        DialogControls c(self->m_pages[tab]);
        optionpages::Read(static_cast<Page>(tab), self->m_work, c);
        ShowWindow(self->m_pages[tab], SW_HIDE);
        if (tab == optionpages::kQuick) {
          // The preset changes what other pages show.
          ClientConnection::ApplyQuickOption(self->m_work);
          // Refills every page from m_work after the preset has changed it, without touching the
          // host fields.
          self->InitAllPages(false);
        }
      } else if (n->code == TCN_SELCHANGE) {
        self->ShowPage(tab);
      }
      return FALSE;
    }
    case WM_TIMER:
      if (wParam == kIdleTimer) KillTimer(dlg, kIdleTimer);
      return TRUE;
    case WM_DESTROY:
      if (self) {
        // The title font made in InitDialog is detached before deletion so the control never holds
        // a deleted font.
        HFONT font = reinterpret_cast<HFONT>(SendDlgItemMessageA(dlg, IDC_SESSION_TITLE, WM_GETFONT, 0, 0));
        SendDlgItemMessageA(dlg, IDC_SESSION_TITLE, WM_SETFONT, 0, FALSE);
        if (font) DeleteObject(font);
        // Child pages are destroyed with the dialog; nulling the handles keeps the destructor from
        // calling DestroyWindow on dead handles.
        for (HWND& page : self->m_pages) page = nullptr;  // destroyed with the dialog
        self->m_hwnd = nullptr;
      }
      return FALSE;
  }
  return FALSE;
}

void SessionDialog::InitDialog(HWND dlg) {
  // Set first because InitHostFields and the page code use m_hwnd.
  m_hwnd = dlg;
  m_dpi = WindowDpi(dlg);
  char version[64] = "";
  FormatFileVersion(version);
  SetWindowTextA(dlg, (std::string(UiText(IDS_SESSION_TITLE)) + version).c_str());
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAINICON));
  if (icon) {
    SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  HFONT title = CreateFontA(24, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  if (title) SendDlgItemMessageA(dlg, IDC_SESSION_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(title), FALSE);
  // One byte is kept for the terminator so that the text fits the host fields of the options.
  SendDlgItemMessageA(dlg, IDC_HOSTNAME_EDIT, CB_LIMITTEXT, KEBOptions::kHostCapacity - 1, 0);
  SendDlgItemMessageA(dlg, IDC_REPEATER_EDIT, EM_LIMITTEXT, KEBOptions::kHostCapacity - 1, 0);
  SetForegroundWindow(dlg);
  // Fills the host list, whose first entry loads its settings, and then shows the connection's own
  // host over it.
  InitHostFields(true, true);
  ShowOptionPages(dlg, m_optionsShown);
}

// useConnection shows the connection's host; fillList rebuilds the list, which also loads the
// first host's settings into m_work.
void SessionDialog::InitHostFields(bool useConnection, bool fillList) {
  HWND dlg = m_hwnd;
  if (fillList) FillHostList(dlg);
  if (useConnection && m_pCC && m_pCC->m_host[0])
    SetDlgItemTextA(dlg, IDC_HOSTNAME_EDIT, connfile::HostText(m_pCC->m_host, m_pCC->m_port).c_str());
  // The repeater of the settings in use (the options, or a file just read).
  m_repeaterText = RepeaterText(m_work.m_proxyhost, m_work.m_proxyport);
  SetDlgItemTextA(dlg, IDC_REPEATER_EDIT, m_repeaterText.c_str());
  m_useRepeater = m_work.m_UseProxy;
  // Not CheckRadioButton: it would also reach the pages' buttons with ids in that range.
  CheckDlgButton(dlg, IDC_DIRECT_RADIO, m_useRepeater ? BST_UNCHECKED : BST_CHECKED);
  CheckDlgButton(dlg, IDC_REPEATER_RADIO, m_useRepeater ? BST_CHECKED : BST_UNCHECKED);
  ShowConnectModeFields(dlg, m_useRepeater);
}

void SessionDialog::ShowConnectModeFields(HWND dlg, bool repeater) {
  // In repeater mode the host field holds an ID, so its caption changes. The repeater field is
  // hidden and disabled so tabbing skips it.
  SetDlgItemTextA(dlg, IDC_HOST_CAPTION, UiText(repeater ? IDS_ID_CAPTION : IDS_DIRECT_CAPTION));
  SetDlgItemTextA(dlg, IDC_REPEATER_CAPTION, repeater ? UiText(IDS_REPEATER_CAPTION) : "");
  HWND field = GetDlgItem(dlg, IDC_REPEATER_EDIT);
  ShowWindow(field, repeater ? SW_SHOW : SW_HIDE);
  EnableWindow(field, repeater);
}

void SessionDialog::FillHostList(HWND dlg) {
  HWND combo = GetDlgItem(dlg, IDC_HOSTNAME_EDIT);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  std::vector<std::string> listed;
  char item[MRU::kItemCapacity];
  // Items that return 0 bytes are skipped.
  for (int i = 0; i < m_pMRU->NumItems(); ++i) {
    if (m_pMRU->GetItem(i, item, sizeof item) > 0) listed.push_back(item);
  }
  std::vector<std::string> recent;
  LoadRecentHosts(CredentialsFilePath(), &recent, kMaxRecentHosts);
  // Recent hosts from the credentials file are appended after the MRU items; duplicates and empty
  // names are dropped.
  for (const std::string& host : recent)
    if (!host.empty() && std::find(listed.begin(), listed.end(), host) == listed.end()) listed.push_back(host);
  for (const std::string& host : listed) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(host.c_str()));
  if (listed.empty()) return;
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  // Selecting the first entry does not raise CBN_SELCHANGE, so its settings are loaded here
  // directly.
  LoadHostSettings(listed[0].c_str());
}

void SessionDialog::OnHostChosen(HWND dlg) {
  HWND combo = GetDlgItem(dlg, IDC_HOSTNAME_EDIT);
  const LRESULT i = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  if (i == CB_ERR) return;
  const LRESULT len = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
  // An entry that would not fit the buffer is ignored, not cut.
  if (len == CB_ERR || len >= MRU::kItemCapacity) return;
  char text[MRU::kItemCapacity] = "";
  SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
  // The chosen entry is removed and added again in the MRU list before its settings are loaded.
  m_pMRU->RemoveItem(text);
  m_pMRU->AddItem(text);
  LoadHostSettings(text);
  // Shows the loaded settings on all pages and the repeater fields, not the host text.
  InitAllPages(true);
}

void SessionDialog::TakeSavedPassword(const char* hostText) {
  // The password remembered for the host the connection goes to is the connection's own:
  // it never reaches the shared options, and so never another host or a later connection.
  int flag = 0;
  char password[kPasswordBufferSize] = "";
  // A missing or empty saved password leaves the connection's password as it was. The stack copy
  // is wiped in every case.
  if (m_pCC && LoadCredentials(CredentialsFilePath(), hostText, &flag, password, sizeof password) && password[0])
    CopyField(m_pCC->m_credentials.clearPassword, sizeof m_pCC->m_credentials.clearPassword, password);
  SecureWipe(password, sizeof password);
}

void SessionDialog::DropPasswordOfAnotherServer() {
  if (!m_pCC) return;
  // The server the password came from is compared with the one just read from the fields, so this
  // has to run after ReadHostFields.
  if (sessionsettings::SameServer(m_passwordServer, {m_host_dialog, m_port, m_proxyhost_dialog, m_proxyport, m_fUseProxy}))
    return;
  m_pCC->m_credentials.storedPassword.Clear();
  SecureWipe(m_pCC->m_credentials.clearPassword, sizeof m_pCC->m_credentials.clearPassword);
}

std::string SessionDialog::HostSettingsFile(const char* hostText) const {
  // Every entry the dialog accepts has its file, a repeater's ID entry too.
  std::string host;
  int port = 0;
  // Empty when the text is empty or cannot be split into host and port; callers treat that as no
  // file.
  if (!hostText || !*hostText || !sessionsettings::SplitHostText(hostText, true, &host, &port)) return std::string();
  return connfile::HostSettingsPath(AppDataFolder().c_str(), host.c_str(), port);
}

void SessionDialog::LoadHostSettings(const char* hostText) {
  const std::string hostFile = HostSettingsFile(hostText);
  // With a readable host file, the defaults are restored and the default options file is read,
  // then the host file is read over them so its values win. Otherwise only the options file is
  // read over the current m_work.
  if (!hostFile.empty() && CanReadFile(hostFile.c_str()) && !m_work.m_UseOnlyDefaultConfigFile) {
    sessionsettings::ResetToDefaults(m_work);
    LoadSettingsFile(m_work.m_optionfile);
    LoadSettingsFile(hostFile.c_str());
  } else {
    LoadSettingsFile(m_work.m_optionfile);
  }
  // The command line keeps precedence over the files.
  ApplyCommandLineSwitches();
}

void SessionDialog::LoadSettingsFile(const char* file) {
  if (!file || !*file) return;
  std::unique_ptr<IniStore> ini = OpenIniFile(file);
  sessionsettings::ReadSettings(*ini, m_work);
  // Remembers the last file read so the Conf page can show it.
  m_settingsFile = file;
}

void SessionDialog::SaveSettingsFile(const char* file, bool readPages) {
  if (!file || !*file) return;
  if (readPages) {
    ReadAllPages();
    ReadHostFields();
  }
  std::unique_ptr<IniStore> ini = OpenIniFile(file);
  // With readPages false the host and port from the last ReadHostFields go into the file as well;
  // with true, no host is passed.
  sessionsettings::WriteSettings(*ini, m_work, readPages ? nullptr : m_host_dialog, m_port);
}

void SessionDialog::ApplyCommandLineSwitches() { sessionsettings::ApplyCommandLineSwitches(m_work); }

bool SessionDialog::ReadHostFields() {
  HWND dlg = m_hwnd;
  // The texts are kept even when parsing fails, so OnConnect can test m_hostText.
  m_hostText = DialogText(dlg, IDC_HOSTNAME_EDIT);
  m_repeaterText = DialogText(dlg, IDC_REPEATER_EDIT);
  m_useRepeater = IsDlgButtonChecked(dlg, IDC_REPEATER_RADIO) == BST_CHECKED;
  sessionsettings::ServerFields fields{m_hostText, m_useRepeater, m_repeaterText};
  sessionsettings::ServerAddress a;
  if (!sessionsettings::ReadServerFields(fields, &a)) return false;
  CopyField(m_host_dialog, sizeof m_host_dialog, a.host);
  m_port = a.port;
  m_fUseProxy = a.useProxy;
  m_work.m_UseProxy = a.useProxy;
  // A repeater given in the field goes to both the dialog and m_work. Otherwise the dialog copies
  // m_work's repeater, so m_proxyhost_dialog always matches the settings in use.
  if (!a.proxyhost.empty()) {
    CopyField(m_proxyhost_dialog, sizeof m_proxyhost_dialog, a.proxyhost);
    m_proxyport = a.proxyport;
    CopyField(m_work.m_proxyhost, sizeof m_work.m_proxyhost, a.proxyhost);
    m_work.m_proxyport = a.proxyport;
  } else {
    CopyField(m_proxyhost_dialog, sizeof m_proxyhost_dialog, m_work.m_proxyhost);
    m_proxyport = m_work.m_proxyport;
  }
  return true;
}

bool SessionDialog::OnConnect(HWND dlg) {
  ReadAllPages();
  // A field that parses but is empty is refused too, and the dialog stays open.
  if (!ReadHostFields() || m_hostText.empty()) {
    ShowMessageTaskDialog(GetModuleHandleA(nullptr), dlg, UiText(IDS_INVALID_SERVER), UiText(IDS_ARGUMENT_ERROR),
                          MB_ICONWARNING);
    return false;
  }
  // Stored before the plug-in is prepared. If PreparePlugin fails, the dialog stays open with the
  // options already shared.
  StoreShared(*m_pOpt, m_work);
  if (!PreparePlugin()) return false;
  // The password is dropped before the saved one is taken, so a password from a file for another
  // server cannot reach this one.
  DropPasswordOfAnotherServer();
  TakeSavedPassword(m_hostText.c_str());

  const std::string hostFile = HostSettingsFile(m_hostText.c_str());
  if (!hostFile.empty()) {
    CreateDirectoryA((AppDataFolder() + "\\Quillmar").c_str(), nullptr);
    // The pages were read at the top, so the file is written from m_work without reading them
    // again.
    SaveSettingsFile(hostFile.c_str(), false);
  }
  m_pMRU->AddItem(m_hostText.c_str());
  // Recorded as a recent host; a password remembered for it stays remembered.
  int flag = 0;
  // Keeps the host's existing flag; a failed lookup writes 0. The empty password argument is
  // passed for every host.
  if (!LoadCredentials(CredentialsFilePath(), m_hostText.c_str(), &flag, nullptr, 0)) flag = 0;
  SaveCredentials(CredentialsFilePath(), m_hostText.c_str(), flag, "");
  EndDialog(dlg, 1);
  return true;
}

INT_PTR SessionDialog::OnCommand(HWND dlg, int id, int code) {
  switch (id) {
    case IDC_HOSTNAME_EDIT:
      if (code == CBN_SELCHANGE) OnHostChosen(dlg);
      return TRUE;
    case IDC_DIRECT_RADIO:
    case IDC_REPEATER_RADIO:
      m_useRepeater = id == IDC_REPEATER_RADIO;
      ShowConnectModeFields(dlg, m_useRepeater);
      return TRUE;
    case IDC_CONNECT:
    case IDOK:
      OnConnect(dlg);
      return TRUE;
    case IDCANCEL:
      EndDialog(dlg, 0);
      return TRUE;
    case IDC_OPTIONS_BUTTON:
      ShowOptionPages(dlg, !m_optionsShown);
      return TRUE;
    case IDC_ABOUT_BUTTON:
      ShowAboutBox(dlg);
      return TRUE;
    case IDC_LOAD_CONNECTION:
      LoadConnectionFromDialog(dlg);
      return TRUE;
    case IDC_SAVE_SETTINGS:
      // With only the default file in use, the options go there. Otherwise the host's own settings
      // file is written, without asking for a name.
      ReadAllPages();
      if (m_work.m_UseOnlyDefaultConfigFile)
        m_work.SaveOptions(m_work.m_optionfile);
      else
        SaveConnectionFileAs(dlg, false);
      return TRUE;
    case IDC_SAVE_AS:
      SaveConnectionFileAs(dlg, true);
      return TRUE;
    case IDC_RESTORE_DEFAULTS:
      // The default options file is deleted first, so the reset is not undone by loading it later.
      if (m_work.m_optionfile[0]) DeleteFileA(m_work.m_optionfile);
      SetDefaultSettings();
      return TRUE;
    case IDC_DELETE_HOST:
      DeleteSelectedHost(dlg);
      return TRUE;
  }
  // Commands from other controls fall through here and return FALSE.
  SetTimer(dlg, kIdleTimer, 3000, nullptr);
  return FALSE;
}

void SessionDialog::DeleteSelectedHost(HWND dlg) {
  HWND combo = GetDlgItem(dlg, IDC_HOSTNAME_EDIT);
  // Uses the typed text, so a host not in the list still loses its MRU entry and settings file.
  // The credentials file is not touched.
  const std::string text = DialogText(dlg, IDC_HOSTNAME_EDIT);
  const LRESULT i = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(text.c_str()));
  if (i != CB_ERR) SendMessageA(combo, CB_DELETESTRING, static_cast<WPARAM>(i), 0);
  SetWindowTextA(combo, "");
  m_pMRU->RemoveItem(text.c_str());
  const std::string hostFile = HostSettingsFile(text.c_str());
  if (!hostFile.empty()) DeleteFileA(hostFile.c_str());
  SetDefaultSettings();
}

void SessionDialog::SetDefaultSettings() {
  // Resets m_work to defaults and refills the pages and repeater fields from it.
  ReadAllPages();
  sessionsettings::ResetToDefaults(m_work);
  InitAllPages(true);
}

void SessionDialog::ShowOptionPages(HWND dlg, bool show) {
  if (show && !m_pagesCreated) CreatePages(dlg);
  m_optionsShown = show;
  HWND area = GetDlgItem(dlg, IDC_OPTION_AREA);
  // Every control whose top is at or below the option area's bottom is treated as part of the
  // option section and enabled only while it is shown.
  const RECT areaRect = ChildRect(dlg, area);
  // Every control below the area belongs to the option part.
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (child == area) continue;
    const RECT r = ChildRect(dlg, child);
    if (r.top >= areaRect.bottom) EnableWindow(child, show);
  }
  ShowWindow(area, show ? SW_SHOW : SW_HIDE);

  RECT client = {};
  GetClientRect(dlg, &client);
  if (show) {
    const RECT save = ChildRect(dlg, GetDlgItem(dlg, IDC_SAVE_SETTINGS));
    // The margin scales with the DPI: 16 px at 96 DPI, 24 at 144.
    const int margin = 16 * m_dpi / 96;
    client.right = save.right + margin;
    client.bottom = save.bottom + margin;
  } else {
    // Collapsing keeps the width and cuts the client height at the top of the option area.
    client.bottom = areaRect.top;
  }
  const DWORD style = static_cast<DWORD>(GetWindowLongA(dlg, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(dlg, GWL_EXSTYLE));
  RECT frame = {0, 0, client.right, client.bottom};
  // Turns the client size into a window size for the dialog's own DPI and styles.
  AdjustForDpi(&frame, style, exStyle, m_dpi);
  SetWindowPos(dlg, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SessionDialog::CreatePages(HWND dlg) {
  HWND tabs = GetDlgItem(dlg, IDC_OPTION_TABS);
  for (int p = 0; p < optionpages::kPageCount; ++p) {
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    char label[64];
    CopyField(label, sizeof label, UiText(kTabLabels[p]));
    item.pszText = label;
    SendMessageA(tabs, TCM_INSERTITEMA, static_cast<WPARAM>(p), reinterpret_cast<LPARAM>(&item));
  }
  RECT area = ChildRect(dlg, tabs);
  // With FALSE, TCM_ADJUSTRECT shrinks the tab control's rectangle to its display area, where
  // every page is placed.
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  for (int p = 0; p < optionpages::kPageCount; ++p) {
    const int page = optionpages::PageTemplate(static_cast<Page>(p));
    m_pages[p] = CreateDialogParamA(ResourceModuleWith(RT_DIALOG, page), MAKEINTRESOURCEA(page), dlg, PageProc,
                                    reinterpret_cast<LPARAM>(this));
    // A page whose template fails to load stays null, and every later use skips it.
    if (!m_pages[p]) continue;
    SetWindowPos(m_pages[p], HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_HIDEWINDOW);
  }
  m_pagesCreated = true;
  InitAllPages(false);
  // TCM_SETCURSEL sends no selection notifications, so the first page is shown directly.
  SendMessageA(tabs, TCM_SETCURSEL, 0, 0);
  ShowPage(optionpages::kEncoders);
}

void SessionDialog::ShowPage(int page) {
  if (page < 0 || page >= optionpages::kPageCount || !m_pages[page]) return;
  m_currentPage = page;
  // Encoders is refilled each time it is shown because automatic detection and presets change
  // m_work while it is hidden.
  if (page == optionpages::kEncoders) {
    DialogControls c(m_pages[page]);
    optionpages::Fill(optionpages::kEncoders, m_work, c);
  }
  ShowWindow(m_pages[page], SW_SHOW);
  SetFocus(m_pages[page]);
}

void SessionDialog::InitAllPages(bool withHost) {
  for (int p = 0; p < optionpages::kPageCount; ++p) {
    if (!m_pages[p]) continue;
    DialogControls c(m_pages[p]);
    optionpages::Fill(static_cast<Page>(p), m_work, c);
  }
  // Each of these three pages has controls that Fill does not set, such as the slider, the plug-in
  // list and the file paths, so they are filled here.
  if (m_pages[optionpages::kDisplay]) FillResolutionSlider(m_pages[optionpages::kDisplay]);
  if (m_pages[optionpages::kSecurity]) FillPluginList(m_pages[optionpages::kSecurity]);
  if (m_pages[optionpages::kConf]) FillConfPage(m_pages[optionpages::kConf]);
  if (withHost) InitHostFields(false, false);
}

void SessionDialog::ReadAllPages() {
  // The DialogControls objects live in this vector until ReadPages returns, because the pointer
  // array points into them.
  std::vector<std::unique_ptr<DialogControls>> controls;
  PageControls* pages[optionpages::kPageCount] = {};
  for (int p = 0; p < optionpages::kPageCount; ++p) {
    if (!m_pages[p]) continue;
    controls.push_back(std::make_unique<DialogControls>(m_pages[p]));
    pages[p] = controls.back().get();
  }
  optionpages::ReadPages(m_work, pages);
  HWND display = m_pages[optionpages::kDisplay];
  // The slider is read only while it is enabled, which EnableDisplay ties to the Display page's
  // check boxes.
  if (display && IsWindowEnabled(GetDlgItem(display, IDC_RESOLUTION_SLIDER)) && !m_resolutions.empty()) {
    const int i = static_cast<int>(SendDlgItemMessageA(display, IDC_RESOLUTION_SLIDER, TBM_GETPOS, 0, 0));
    if (i >= 0 && i < static_cast<int>(m_resolutions.size())) {
      m_work.m_requestedWidth = m_resolutions[static_cast<std::size_t>(i)].first;
      m_work.m_requestedHeight = m_resolutions[static_cast<std::size_t>(i)].second;
    }
  }
  HWND security = m_pages[optionpages::kSecurity];
  if (security) {
    const std::string plugin = DialogText(security, IDC_PLUGIN_COMBO);
    // An empty choice or the placeholder entry keeps the old plug-in name.
    if (!plugin.empty() && plugin != UiText(IDS_NO_PLUGIN)) CopyField(m_work.m_DSMPlugin, sizeof m_work.m_DSMPlugin, plugin);
  }
}

INT_PTR CALLBACK SessionDialog::PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  SessionDialog* self = reinterpret_cast<SessionDialog*>(GetWindowLongPtrA(page, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      // Stores the SessionDialog passed by CreatePages so later messages can reach it.
      SetWindowUserData(page, reinterpret_cast<void*>(lParam));
      // These limits match the byte counts Read keeps in the info message, folder and prefix
      // fields.
      if (HWND info = GetDlgItem(page, IDC_INFOMSG)) SendMessageA(info, EM_LIMITTEXT, 244, 0);
      if (HWND folder = GetDlgItem(page, IDC_SNAPSHOT_FOLDER)) SendMessageA(folder, EM_LIMITTEXT, 255, 0);
      if (HWND prefix = GetDlgItem(page, IDC_SNAPSHOT_PREFIX)) SendMessageA(prefix, EM_LIMITTEXT, 55, 0);
      if (HWND scale = GetDlgItem(page, IDC_SCALE_COMBO)) {
        for (int s : optionpages::kScalePercents) {
          char text[8];
          std::snprintf(text, sizeof text, "%d", s);
          SendMessageA(scale, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        }
      }
      if (HWND format = GetDlgItem(page, IDC_IMAGE_FORMAT))
        for (const char* f : optionpages::kImageFormats) SendMessageA(format, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // White pages, black text on a transparent background.
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    case WM_HSCROLL:
      // Shows the slider's new size as it moves. The chosen size is taken only when pages are
      // read.
      if (self && reinterpret_cast<HWND>(lParam) == GetDlgItem(page, IDC_RESOLUTION_SLIDER)) self->ShowResolution(page);
      return TRUE;
    case WM_COMMAND: {
      if (!self) return FALSE;
      int index = -1;
      // Finds which page sent the click by its handle. An unknown window is not handled.
      for (int p = 0; p < optionpages::kPageCount; ++p)
        if (self->m_pages[p] == page) index = p;
      if (index < 0) return FALSE;
      const int id = LOWORD(wParam);
      if (id == IDC_PLUGIN_COMBO && HIWORD(wParam) == CBN_SELCHANGE) {
        self->EnablePluginControls(page);
        return TRUE;
      }
      // Only clicks go on to the shared page rules; other notifications such as edit changes are
      // not handled.
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      DialogControls c(page);
      optionpages::OnCommand(static_cast<Page>(index), id, self->m_work, c);
      switch (id) {
        case IDC_SNAPSHOT_BROWSE: {
          BROWSEINFOA bi = {};
          char name[MAX_PATH] = "";
          bi.hwndOwner = page;
          bi.pszDisplayName = name;
          bi.ulFlags = BIF_RETURNONLYFSDIRS;
          PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&bi);
          if (list) {
            char path[MAX_PATH] = "";
            // A path over 255 bytes is dropped because the folder field takes no more.
            if (SHGetPathFromIDListA(list, path) && std::strlen(path) <= 255) SetDlgItemTextA(page, IDC_SNAPSHOT_FOLDER, path);
            CoTaskMemFree(list);
          }
          break;
        }
        case IDC_USE_PLUGIN:
          self->EnablePluginControls(page);
          break;
        case IDC_PLUGIN_CONFIG:
          self->ConfigurePlugin(page);
          break;
        case IDC_START_LISTENING:
          self->StartListeningInstance();
          break;
        case IDC_ONLY_DEFAULT_CONFIG: {
          const bool only = c.Checked(IDC_ONLY_DEFAULT_CONFIG);
          // Set before loading so LoadHostSettings takes the default-only branch, then set again
          // because the files read may hold another value.
          self->m_work.m_UseOnlyDefaultConfigFile = only;
          self->LoadHostSettings(DialogText(self->m_hwnd, IDC_HOSTNAME_EDIT).c_str());
          self->m_work.m_UseOnlyDefaultConfigFile = only;
          self->InitAllPages(false);
          break;
        }
      }
      return TRUE;
    }
  }
  return FALSE;
}

void SessionDialog::FillResolutionSlider(HWND page) {
  // The primary display device: attached to the desktop, primary, not a mirroring driver.
  DISPLAY_DEVICEA device = {};
  device.cb = sizeof device;
  bool found = false;
  // The first attached, primary, non-mirroring device is used. Without one, a null name asks about
  // the current display.
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); ++i) {
    if ((device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) && (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) &&
        !(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)) {
      found = true;
      break;
    }
    // The size field is reset before each further call.
    device.cb = sizeof device;
  }
  const char* name = found ? device.DeviceName : nullptr;
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  int currentW = 0, currentH = 0;
  // The registry mode is the fallback when the current mode cannot be read; if both fail, the
  // current size stays 0x0 and is not offered.
  if (EnumDisplaySettingsA(name, ENUM_CURRENT_SETTINGS, &mode) || EnumDisplaySettingsA(name, ENUM_REGISTRY_SETTINGS, &mode)) {
    currentW = static_cast<int>(mode.dmPelsWidth);
    currentH = static_cast<int>(mode.dmPelsHeight);
  }
  std::vector<optionpages::DisplayMode> modes;
  // Stops at the first index the system refuses, or after 4096 modes.
  for (DWORD i = 0; i < 4096; ++i) {
    DEVMODEA m = {};
    m.dmSize = sizeof m;
    if (!EnumDisplaySettingsA(name, i, &m)) break;
    modes.push_back({static_cast<int>(m.dmPelsWidth), static_cast<int>(m.dmPelsHeight), static_cast<int>(m.dmBitsPerPel)});
  }
  const optionpages::ResolutionChoices choices =
      optionpages::ChooseResolutions(modes, currentW, currentH, m_work.m_requestedWidth, m_work.m_requestedHeight);
  // Kept so that the slider position can be turned back into a size when pages are read.
  m_resolutions = choices.sizes;
  const int position = choices.position;
  const int count = static_cast<int>(m_resolutions.size());
  HWND slider = GetDlgItem(page, IDC_RESOLUTION_SLIDER);
  SendMessageA(slider, TBM_SETRANGEMIN, FALSE, 0);
  // The range is 0..count-1, or 0..0 when no size is known.
  SendMessageA(slider, TBM_SETRANGEMAX, TRUE, count > 0 ? count - 1 : 0);
  SendMessageA(slider, TBM_SETTICFREQ, 1, 0);
  SendMessageA(slider, TBM_SETPOS, TRUE, position);
  ShowResolution(page);
}

void SessionDialog::ShowResolution(HWND page) {
  const int i = static_cast<int>(SendDlgItemMessageA(page, IDC_RESOLUTION_SLIDER, TBM_GETPOS, 0, 0));
  char text[32] = "";
  // A position outside the list shows an empty label.
  if (i >= 0 && i < static_cast<int>(m_resolutions.size()))
    std::snprintf(text, sizeof text, "%d x %d", m_resolutions[static_cast<std::size_t>(i)].first,
                  m_resolutions[static_cast<std::size_t>(i)].second);
  SetDlgItemTextA(page, IDC_RESOLUTION_TEXT, text);
}

void SessionDialog::FillPluginList(HWND page) {
  HWND combo = GetDlgItem(page, IDC_PLUGIN_COMBO);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  std::vector<std::string> names;
  if (m_pDSMPlugin) m_pDSMPlugin->ListPlugins(names);
  for (const std::string& name : names) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  // Without plug-ins a single placeholder entry is selected; it counts as no plug-in wherever the
  // choice is read.
  if (names.empty()) {
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(UiText(IDS_NO_PLUGIN)));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
  } else {
    const LRESULT i = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(m_work.m_DSMPlugin));
    // A saved plug-in name that is no longer in the list leaves nothing selected.
    SendMessageA(combo, CB_SETCURSEL, i == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(i), 0);
  }
  EnablePluginControls(page);
}

// The list only while the plug-in option is ticked; "Configure" while a plug-in is chosen.
void SessionDialog::EnablePluginControls(HWND page) {
  const bool use = IsDlgButtonChecked(page, IDC_USE_PLUGIN) == BST_CHECKED;
  const std::string chosen = DialogText(page, IDC_PLUGIN_COMBO);
  EnableWindow(GetDlgItem(page, IDC_PLUGIN_COMBO), use);
  // "Configure" needs both the tick and a real plug-in name.
  EnableWindow(GetDlgItem(page, IDC_PLUGIN_CONFIG), use && !chosen.empty() && chosen != UiText(IDS_NO_PLUGIN));
}

void SessionDialog::ConfigurePlugin(HWND page) {
  const std::string chosen = DialogText(page, IDC_PLUGIN_COMBO);
  if (!m_pDSMPlugin || chosen.empty() || chosen == UiText(IDS_NO_PLUGIN)) return;
  // A plug-in is loaded here only when none is loaded or another one is, so configuring twice
  // reuses it.
  if (!m_pDSMPlugin->IsLoaded() || m_loadedPlugin != chosen) {
    if (m_pDSMPlugin->IsLoaded()) {
      // Before unloading, the plug-in is disabled and the connection's flag cleared, so the
      // connection does not keep using it.
      m_pDSMPlugin->SetEnabled(false);
      if (m_pCC) m_pCC->m_pluginEnabled = false;
      m_pDSMPlugin->UnloadPlugin();
    }
    // If a plug-in is still loaded after unloading, or the load fails, a warning is shown and
    // nothing is configured.
    if (m_pDSMPlugin->IsLoaded() || !m_pDSMPlugin->LoadPlugin(chosen.c_str(), false)) {
      ShowMessageTaskDialog(GetModuleHandleA(nullptr), page, UiText(IDS_PLUGIN_CONFIG_NOT_LOADED),
                            UiText(IDS_PLUGIN_ACTIVATION), MB_ICONWARNING);
      return;
    }
    m_loadedPlugin = chosen;
  }
  m_pDSMPlugin->Configure(page, "NoPassword,viewer", 0, nullptr);
}

bool SessionDialog::PreparePlugin() {
  // Without a plug-in object or a connection there is nothing to prepare, and the connect goes on.
  if (!m_pDSMPlugin || !m_pCC) return true;
  // Not using a plug-in unloads any loaded one and forgets its name.
  if (!m_work.m_UseDSMPlugin) {
    if (m_pDSMPlugin->IsLoaded()) {
      m_pDSMPlugin->SetEnabled(false);
      m_pCC->m_pluginEnabled = false;
      m_pDSMPlugin->UnloadPlugin();
      m_loadedPlugin.clear();
    }
    return true;
  }
  if (m_pDSMPlugin->IsLoaded() && m_loadedPlugin == m_work.m_DSMPlugin) {
    // Loaded here for its configuration: it still has to start.
    if (!m_pDSMPlugin->IsEnabled()) {
      if (!m_pDSMPlugin->Startup()) {
        ShowMessageTaskDialog(GetModuleHandleA(nullptr), m_hwnd, UiText(IDS_PLUGIN_NOT_INITIALISED),
                              UiText(IDS_PLUGIN_LOADING), MB_ICONWARNING);
        return false;
      }
      m_pDSMPlugin->SetEnabled(true);
      m_pCC->m_pluginEnabled = true;
    }
    return true;
  }
  // Another plug-in loaded before is replaced; the connection shows why one cannot be used.
  m_pCC->LoadDSMPlugin(m_pDSMPlugin->IsLoaded());
  // The connection's load decides; anything not both loaded and enabled stops the connect.
  if (!m_pDSMPlugin->IsLoaded() || !m_pDSMPlugin->IsEnabled()) return false;
  m_loadedPlugin = m_work.m_DSMPlugin;
  return true;
}

void SessionDialog::FillConfPage(HWND page) {
  SetDlgItemTextA(page, IDC_OPTIONS_FILE_PATH, m_work.m_optionfile);
  // Blank when only the default file is used or when the last file read is that default file
  // itself.
  const std::string hostFile = m_work.m_UseOnlyDefaultConfigFile ? std::string() : m_settingsFile;
  SetDlgItemTextA(page, IDC_HOST_FILE_PATH, hostFile == m_work.m_optionfile ? "" : hostFile.c_str());
}

void SessionDialog::LoadConnectionFromDialog(HWND dlg) {
  char file[kConnectionFilePathSize] = "";
  if (!AskConnectionFileToOpen(dlg, file)) return;

  std::unique_ptr<IniStore> ini = OpenIniFile(file);
  connfile::ConnectionInfo info;
  // A refused file leaves the host field, m_work and the passwords unchanged and selects the host
  // text for retyping.
  if (!connfile::ReadConnection(*ini, &info)) {
    // The file is refused whole; the person is asked for the server instead.
    kebLog.Print(0, "No usable port in %s\n", file);
    ShowMessageTaskDialog(GetModuleHandleA(nullptr), dlg, UiText(IDS_INVALID_SERVER), UiText(IDS_ARGUMENT_ERROR),
                          MB_ICONWARNING);
    HWND host = GetDlgItem(dlg, IDC_HOSTNAME_EDIT);
    SetFocus(host);
    SendMessageA(host, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    return;
  }
  SetDlgItemTextA(dlg, IDC_HOSTNAME_EDIT, connfile::HostText(info.host, info.port).c_str());
  if (m_pCC) TakeStoredPassword(info, m_pCC->m_credentials);
  // Records the file's server so that connecting to another one drops this file's password.
  m_passwordServer = {info.host, info.port, info.proxyhost, info.proxyport, info.useProxy};
  SecureWipe(info.password, sizeof info.password);
  // The same file also holds settings, which are read over m_work, after which the command line
  // applies.
  LoadSettingsFile(file);
  ApplyCommandLineSwitches();
  InitAllPages(true);
}

void SessionDialog::SaveConnectionFileAs(HWND dlg, bool ask) {
  ReadAllPages();
  if (!ReadHostFields()) {
    ShowMessageTaskDialog(GetModuleHandleA(nullptr), dlg, UiText(IDS_INVALID_SERVER), UiText(IDS_ARGUMENT_ERROR),
                          MB_ICONWARNING);
    return;
  }
  const std::string folder = AppDataFolder() + "\\Quillmar";
  std::string path;
  if (ask) {
    char file[kConnectionFilePathSize];
    // The suggested name is built from the host and port just read.
    CopyField(file, sizeof file, connfile::DefaultFileName(m_host_dialog, m_port));
    if (!AskConnectionFileToSave(dlg, folder.c_str(), file)) return;
    path = file;
  } else {
    path = HostSettingsFile(m_hostText.c_str());
    if (path.empty()) {
      kebLog.Print(0, "No settings file for %s in %s\n", m_hostText.c_str(), folder.c_str());
      return;
    }
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  // The pages and fields were read above, so the save does not read them again.
  SaveSettingsFile(path.c_str(), false);
}

void SessionDialog::StartListeningInstance() {
  ReadAllPages();
  // The shared options are stored and saved before starting the listener, since this process exits
  // right after.
  StoreShared(*m_pOpt, m_work);
  if (m_pCC)
    m_pCC->SaveConnectionSettings();
  else if (!g_configSpecified)
    m_pOpt->SaveOptions(m_pOpt->GetOptionsFile());
  char exe[MAX_PATH] = "";
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  // A failed or truncated module path skips the launch and keeps the dialog running.
  if (n == 0 || n >= sizeof exe) return;
  std::string folder(exe);
  // Cuts the path at its last backslash so that the new process runs in the folder of the
  // executable.
  folder.resize(folder.find_last_of('\\') == std::string::npos ? 0 : folder.find_last_of('\\'));
  ShellExecuteA(nullptr, "open", exe, "-listen", folder.c_str(), SW_SHOWNORMAL);
  ExitProcess(1);
}
