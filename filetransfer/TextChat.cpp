/*
 * Runs the text chat with the server as a modal dialog holding a rich-edit history, a multi-line
 * input, a draggable splitter and buttons. Texts from the server arrive on the connection thread
 * through ProcessTextChatMsg, which queues them under m_receivedLock and posts kChatReceived; the
 * GUI thread drains the queue in ShowReceivedTexts. It also drains it once at the end of
 * OnInitDialog, for texts that came before the history existed. m_hDlg and m_open are read from
 * both threads: both are set in OnInitDialog and cleared at WM_DESTROY or in the destructor.
 * DialogProc reaches the object only through the pointer in DWLP_USER.
 */
#include "filetransfer/TextChat.h"

#include <richedit.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/KEBviewerApp.h"
#include "app/Log.h"
#include "app/UiText.h"
#include "app/UiTextWin32.h"
#include "filetransfer/TextChatMessages.h"
#include "resources/StringIds.h"
#include "resources/resource.h"
#include "session/ClientConnection.h"
#include "session/CutText.h"

namespace {

// A text from the server is waiting for the dialog (posted by the connection thread).
constexpr UINT kChatReceived = WM_APP + 1;
// The frame window's command that opens the chat.
constexpr WPARAM kChatCommand = 50112;
// Texts kept for a dialog that cannot show them yet: at most this much, the oldest go first.
constexpr std::size_t kReceivedCapacity = 4 * textchat::kHistoryCapacity;

const wchar_t kHistoryFace[] = L"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF";  // "MS Gothic", full width
const wchar_t kDefaultFace[] = L"MS Sans Serif";
// Heights in twips, as CHARFORMAT's yHeight takes them: 180 is 9 points, 117 a little under 6.
constexpr int kHistoryTwips = 180;
constexpr int kDefaultTwips = 117;

// Layout, in pixels of the client area.
constexpr int kMargin = 4;
constexpr int kButtonWidth = 72;
constexpr int kMinHistoryHeight = 92;
constexpr int kSplitMargin = 80;
// Client-area minimums; WM_SIZING adds the sizing frame on both sides before it applies them.
constexpr int kMinWidth = 240, kMinHeight = 179;

// Null before WM_INITDIALOG stores the object, and again once WM_DESTROY or the destructor clears
// it.
TextChat* ChatOf(HWND dialog) { return reinterpret_cast<TextChat*>(GetWindowLongPtrA(dialog, DWLP_USER)); }

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // n goes in as the buffer's size and comes back as the name's length without its terminator, so
  // the string takes exactly the name's characters.
  DWORD n = sizeof name;
  if (!GetComputerNameA(name, &n)) return "local";
  return textchat::BoundedName(std::string(name, n));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Object

TextChat::TextChat(KEBviewerApp* app, ClientConnection* connection)
    : m_pApp(app), m_pCC(connection), m_localName(ComputerName()) {
  // Held for the object's lifetime; without it no history window is made, so every history call
  // returns at once and the chat still sends.
  m_hRichEdit = LoadLibraryA("RICHED32.DLL");
  if (!m_hRichEdit)
    MessageBoxA(nullptr, UiText(IDS_RICHEDIT_MISSING), UiText(IDS_RICHEDIT_TITLE),
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

TextChat::~TextChat() {
  // Cleared first, so that a close from the server posts nothing to a dialog that is going.
  m_open = false;
  if (HWND dlg = m_hDlg.load()) {
    // IDOK ends the dialog without sending the close message to the server.
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    // The dialog goes when its modal loop ends, after this object: it must not reach it,
    // nor a history whose library is unloaded below.
    SetWindowLongPtrA(dlg, DWLP_USER, 0);
    if (m_hHistory) DestroyWindow(m_hHistory);
    m_hHistory = nullptr;
    m_hDlg = nullptr;
  }
  // Freed only after the history window, which the library's class draws, has been destroyed.
  if (m_hRichEdit) FreeLibrary(m_hRichEdit);
}

void TextChat::DoDialog() {
  // An open dialog is only restored and brought forward; otherwise DialogBoxParamA runs the modal
  // loop until EndChatDialog calls EndDialog.
  if (m_hDlg.load()) {
    ShowChatWindow(true);
    return;
  }
  const LPARAM self = reinterpret_cast<LPARAM>(this);
  HINSTANCE module = ResourceModuleWith(RT_DIALOG, IDD_TEXTCHAT, m_pApp);
  DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_TEXTCHAT), nullptr, DialogProc, self);
}

void TextChat::PostClose() {
  // Posted, so the dialog ends from its own loop; IDCANCEL also tells the server the chat is
  // closed.
  if (HWND dlg = m_hDlg.load()) PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

void TextChat::EndWithoutAnswer() {
  // Same road as PostClose, but through IDOK, so nothing goes to the server.
  if (HWND dlg = m_hDlg.load()) PostMessageA(dlg, WM_COMMAND, IDOK, 0);
}

// ---------------------------------------------------------------------------------------
// Server messages (connection thread)

void TextChat::ProcessTextChatMsg(std::uint32_t length, const std::string& text) {
  switch (textchat::Classify(length)) {
    case textchat::Kind::kOpen:
      // The server opened the chat: the frame's command opens it on the GUI thread, since this
      // runs on the connection thread.
      PostMessageA(m_pCC->m_hwndMain, WM_SYSCOMMAND, kChatCommand, 0);
      break;
    case textchat::Kind::kClose:
      // Closed by the server: no close message goes back.
      if (m_open) PostMessageA(m_hDlg.load(), WM_COMMAND, IDOK, 0);
      break;
    case textchat::Kind::kFinished:
      // exchange makes a new-format request only for a chat that was open; a repeated message
      // finds m_open false and does nothing.
      if (m_open.exchange(false)) m_pCC->PostNewFormatRequest();
      break;
    case textchat::Kind::kText: {
      {
        std::lock_guard<std::mutex> g(m_receivedLock);
        m_received.push_back(text);
        m_receivedBytes += text.size();
        // The oldest texts go first, but the newest always stays, even when alone it is over the
        // capacity. If the capacity were 100 bytes with 60 and 30 queued, a 50 makes 140: the 60
        // goes, 80 remains, and the loop stops.
        while (m_receivedBytes > kReceivedCapacity && m_received.size() > 1) {
          m_receivedBytes -= m_received.front().size();
          m_received.erase(m_received.begin());
        }
      }
      // An open dialog shows it now; one being opened shows it once its history exists.
      if (HWND dlg = m_hDlg.load()) PostMessageA(dlg, kChatReceived, 0, 0);
      break;
    }
    default: break;
  }
}

void TextChat::ShowReceivedTexts() {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> g(m_receivedLock);
    // Swapped out under the lock, so the slow rich-edit calls below run without holding it.
    texts.swap(m_received);
    m_receivedBytes = 0;
  }
  if (texts.empty()) return;
  for (const std::string& t : texts) AppendToHistory(t.c_str(), m_remoteName.c_str(), kRemoteColour);
  ShowChatWindow(true);
}

// ---------------------------------------------------------------------------------------
// History

void TextChat::SetHistoryCharFormat(bool bold, bool italic, int twips, const wchar_t* face, COLORREF colour) {
  if (!m_hHistory) return;
  CHARFORMATW cf = {};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_SIZE | CFM_FACE | CFM_COLOR;
  cf.dwEffects = (bold ? CFE_BOLD : 0) | (italic ? CFE_ITALIC : 0);
  cf.yHeight = twips;
  cf.crTextColor = colour;
  // At most LF_FACESIZE - 1 characters, so the last element of the zeroed record stays a
  // terminator.
  wcsncpy(cf.szFaceName, face, LF_FACESIZE - 1);
  // Applies to the selection, which callers place at the end first, so the next inserted text
  // takes this format.
  SendMessageW(m_hHistory, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
}

void TextChat::ScrollHistoryToEnd() {
  if (m_hHistory) SendMessageA(m_hHistory, WM_VSCROLL, SB_BOTTOM, 0);
}

void TextChat::AppendToHistory(const char* text, const char* name, COLORREF colour) {
  if (!m_hHistory) return;
  // A full history is replaced whole by the separator; earlier texts are lost from view.
  if (textchat::HistoryFull(static_cast<std::size_t>(GetWindowTextLengthA(m_hHistory))))
    SetWindowTextA(m_hHistory, textchat::HistorySeparator().c_str());
  if (name) {
    // Start and end past the text: an empty selection at the end, where the insert goes.
    SendMessageA(m_hHistory, EM_SETSEL, INT_MAX, INT_MAX);
    SetHistoryCharFormat(false, false, kHistoryTwips, kHistoryFace, colour);
    const std::string prefix = "<" + std::string(name) + ">: ";
    SendMessageA(m_hHistory, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(prefix.c_str()));
  }
  if (text) {
    SendMessageA(m_hHistory, EM_SETSEL, INT_MAX, INT_MAX);
    // The message itself is black; only a notice keeps its own colour, and the speaker's colour
    // marks the name prefix alone.
    SetHistoryCharFormat(false, false, kHistoryTwips, kHistoryFace, colour == kNoticeColour ? kNoticeColour : 0);
    SendMessageA(m_hHistory, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  }
  ScrollHistoryToEnd();
}

// ---------------------------------------------------------------------------------------
// Sending (GUI thread)

void TextChat::SendText(const std::string& text) {
  // Cut to kMaxText bytes; the history shows exactly what goes to the server.
  const std::string wire = text.substr(0, textchat::kMaxText);
  m_lastSent = wire;
  AppendToHistory(wire.c_str(), m_localName.c_str(), kLocalColour);
  m_pCC->SendTextChat(static_cast<std::uint32_t>(wire.size()), wire.data());
  // An emptied input holds no line feed, so OnInputChanged sends nothing for it.
  if (HWND dlg = m_hDlg.load()) SetDlgItemTextA(dlg, IDC_CHAT_INPUT, "");
}

std::string TextChat::InputText() const {
  HWND dlg = m_hDlg.load();
  // GetDlgItemTextA copies at most size - 1 characters and returns how many; the resize drops the
  // unused rest.
  std::string text(textchat::kMaxText, '\0');
  const UINT n = GetDlgItemTextA(dlg, IDC_CHAT_INPUT, &text[0], static_cast<int>(text.size()));
  text.resize(n);
  return text;
}

void TextChat::OnSendButton() {
  std::string text = InputText();
  // Gives a text sent by button the same line-feed ending as one sent with Enter.
  text += '\n';
  SendText(cuttext::RemoveCarriageReturns(text.data(), text.size()));
  SetFocus(GetDlgItem(m_hDlg.load(), IDC_CHAT_INPUT));
}

void TextChat::OnInputChanged() {
  // Checked on every edit; once the input holds a line feed, all of its content is sent, and
  // SendText empties it.
  const std::string text = InputText();
  // Enter in the multi-line box: the line goes, with its line feed.
  if (text.find('\n') != std::string::npos) SendText(cuttext::RemoveCarriageReturns(text.data(), text.size()));
}

// ---------------------------------------------------------------------------------------
// Window

void TextChat::ShowChatWindow(bool show) {
  HWND dlg = m_hDlg.load();
  if (!dlg) return;
  ShowWindow(dlg, show ? SW_RESTORE : SW_MINIMIZE);
  SetForegroundWindow(dlg);
  // Minimizing also asks the connection for a new-format update.
  if (!show) m_pCC->PostNewFormatRequest();
  // In full-screen mode the restored dialog is made topmost, so it stays above non-topmost
  // windows.
  if (show && m_pCC->IsFullScreen()) SetWindowPos(dlg, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TextChat::OnInitDialog(HWND hwnd) {
  // Stored first, so messages sent to the dialog while it is set up already reach OnMessage.
  SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
  m_hDlg = hwnd;
  m_open = true;
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAINICON));
  SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  if (m_pCC->IsFullScreen()) SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowTextA(hwnd, textchat::ChatTitle(m_pCC->m_desktopName).c_str());
  m_remoteName = textchat::RemoteSpeakerName(m_pCC->m_desktopName);

  if (m_hRichEdit) {
    m_hHistory = CreateWindowExA(WS_EX_CLIENTEDGE, "RICHEDIT", "",
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY |
                                     ES_AUTOVSCROLL,
                                 kMargin, kMargin, 100, 100, hwnd, reinterpret_cast<HMENU>(IDC_CHAT_HISTORY),
                                 GetModuleHandleA(nullptr), nullptr);
  }
  if (m_hHistory) {
    // Raises the rich edit's text limit to four times the history capacity.
    SendMessageA(m_hHistory, EM_EXLIMITTEXT, 0, 4 * textchat::kHistoryCapacity);
    CHARFORMATW cf = {};
    cf.cbSize = sizeof cf;
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_SIZE | CFM_FACE | CFM_COLOR;
    cf.yHeight = kDefaultTwips;
    wcsncpy(cf.szFaceName, kDefaultFace, LF_FACESIZE - 1);
    // The default format of the whole control: not bold or italic, black. Each insert then sets
    // its own format.
    SendMessageW(m_hHistory, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
    // White background, as a COLORREF.
    SendMessageA(m_hHistory, EM_SETBKGNDCOLOR, 0, 0xFFFFFF);
  }
  m_lastSent.clear();
  if (!m_pCC->m_fUsePlugin) AppendToHistory(ModuleText(ResourceModuleOf(m_pApp), IDS_CHAT_NOT_ENCRYPTED).c_str(), nullptr, kNoticeColour);
  ScrollHistoryToEnd();
  // Tells the server the chat window is open.
  m_pCC->SendTextChat(textchat::kOpen);
  SetForegroundWindow(hwnd);

  HWND splitter = GetDlgItem(hwnd, IDC_CHAT_SPLITTER);
  if (splitter) {
    // Subclasses the splitter: SplitterProc finds the object in GWLP_USERDATA and forwards
    // unhandled messages to the old procedure, which EndChatDialog puts back.
    SetWindowLongPtrA(splitter, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_oldSplitterProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(splitter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SplitterProc)));
  }
  RECT rc;
  GetClientRect(hwnd, &rc);
  Layout(rc.right, rc.bottom);
  ShowReceivedTexts();
  SetFocus(GetDlgItem(hwnd, IDC_CHAT_INPUT));
}

void TextChat::EndChatDialog() {
  HWND dlg = m_hDlg.load();
  if (!dlg) return;
  HWND splitter = GetDlgItem(dlg, IDC_CHAT_SPLITTER);
  // Restored before the dialog ends; with m_oldSplitterProc null, SplitterProc hands any later
  // message to DefWindowProcA.
  if (splitter && m_oldSplitterProc)
    SetWindowLongPtrA(splitter, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_oldSplitterProc));
  m_oldSplitterProc = nullptr;
  EndDialog(dlg, 0);
}

void TextChat::Layout(int w, int h) {
  HWND dlg = m_hDlg.load();
  HWND input = GetDlgItem(dlg, IDC_CHAT_INPUT);
  RECT ir;
  GetWindowRect(input, &ir);
  // The input keeps its height, as long as the history keeps its least.
  int i = ir.bottom - ir.top;
  // Capped so the history keeps kMinHistoryHeight. With h = 150 and a 60-pixel input, 150 - 16 -
  // 92 = 42, so the input shrinks to 42 and the history gets 150 - 42 - 16 = 92.
  i = std::max(0, std::min(i, h - 16 - kMinHistoryHeight));
  // Top to bottom: history from 4, the 8-pixel splitter at h - i - 12, input from h - i - 4 to h -
  // 4. The buttons share a 72-pixel column 4 pixels from the right.
  if (m_hHistory) MoveWindow(m_hHistory, kMargin, kMargin, w - 8, h - i - 16, TRUE);
  MoveWindow(GetDlgItem(dlg, IDC_CHAT_SPLITTER), kMargin, h - i - 12, w - 8, 8, TRUE);
  MoveWindow(input, kMargin, h - i - 4, w - 88, i, TRUE);
  MoveWindow(GetDlgItem(dlg, IDC_CHAT_SEND), w - 76, h - 64, kButtonWidth, 20, TRUE);
  MoveWindow(GetDlgItem(dlg, IDC_CHAT_MINIMIZE), w - 76, h - 40, kButtonWidth, 18, TRUE);
  MoveWindow(GetDlgItem(dlg, IDCANCEL), w - 76, h - 22, kButtonWidth, 18, TRUE);
}

int TextChat::ClampSplit(int y) const {
  RECT rc;
  GetClientRect(m_hDlg.load(), &rc);
  // Keeps the split kSplitMargin pixels from both edges. In a client under 160 pixels tall, max
  // wins and the result is 80.
  return std::max(kSplitMargin, std::min(y, static_cast<int>(rc.bottom) - kSplitMargin));
}

void TextChat::LayoutAtSplit(int y) {
  HWND dlg = m_hDlg.load();
  RECT rc;
  GetClientRect(dlg, &rc);
  const int width = rc.right, height = rc.bottom;
  // Moves only the history, splitter and input. A later WM_SIZE keeps the dragged split, since
  // Layout starts from the input's height.
  if (m_hHistory) MoveWindow(m_hHistory, kMargin, kMargin, width - 8, y - 4, TRUE);
  MoveWindow(GetDlgItem(dlg, IDC_CHAT_SPLITTER), kMargin, y, width - 8, 8, TRUE);
  MoveWindow(GetDlgItem(dlg, IDC_CHAT_INPUT), kMargin, y + 8, width - 88, height - y - 12, TRUE);
}

void TextChat::DrawSplitBand(int y) {
  HWND dlg = m_hDlg.load();
  RECT rc;
  GetClientRect(dlg, &rc);
  HDC dc = GetDC(dlg);
  if (!dc) return;
  // Drawn twice, the band is gone again.
  const int old = SetROP2(dc, R2_NOTXORPEN);
  for (int k = 0; k < 4; k++) {
    MoveToEx(dc, 0, y + k, nullptr);
    LineTo(dc, rc.right, y + k);
  }
  SetROP2(dc, old);
  ReleaseDC(dlg, dc);
}

LRESULT CALLBACK TextChat::SplitterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* chat = reinterpret_cast<TextChat*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!chat || !chat->m_oldSplitterProc) return DefWindowProcA(hwnd, msg, wParam, lParam);
  HWND dlg = chat->m_hDlg.load();
  auto cursorY = [&]() {
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(dlg, &pt);
    return chat->ClampSplit(pt.y);
  };
  switch (msg) {
    case WM_SETCURSOR: SetCursor(LoadCursorA(nullptr, IDC_SIZENS)); return TRUE;
    case WM_LBUTTONDOWN:
      SetCapture(hwnd);
      // The blink time is saved before the change and restored at button up.
      chat->m_blinkTime = GetCaretBlinkTime();
      SetCaretBlinkTime(0x7FFFFFFF);
      chat->m_tracking = true;
      chat->m_trackY = cursorY();
      chat->DrawSplitBand(chat->m_trackY);
      return 0;
    case WM_MOUSEMOVE:
      if (chat->m_tracking && (wParam & MK_LBUTTON)) {
        // The band is erased at its old place before it is drawn at the new one, so only one shows
        // at a time.
        chat->DrawSplitBand(chat->m_trackY);
        chat->m_trackY = cursorY();
        chat->DrawSplitBand(chat->m_trackY);
      }
      return 0;
    case WM_LBUTTONUP:
      if (chat->m_tracking) {
        ReleaseCapture();
        SetCaretBlinkTime(chat->m_blinkTime);
        // Erased before the controls move, so no band is left over them.
        chat->DrawSplitBand(chat->m_trackY);
        chat->m_tracking = false;
        chat->LayoutAtSplit(cursorY());
      }
      return 0;
    default: return CallWindowProcA(chat->m_oldSplitterProc, hwnd, msg, wParam, lParam);
  }
}

INT_PTR CALLBACK TextChat::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // WM_INITDIALOG carries the object from DoDialog's DialogBoxParamA.
    auto* chat = reinterpret_cast<TextChat*>(lParam);
    try {
      chat->OnInitDialog(hwnd);
    } catch (...) {
      kebLog.Print(0, "The chat could not be opened\n");
      chat->EndChatDialog();
    }
    return FALSE;  // the input has the focus
  }
  TextChat* chat = ChatOf(hwnd);
  // Messages before WM_INITDIALOG or after the pointer is cleared get the dialog's default
  // handling.
  if (!chat) return FALSE;
  try {
    return chat->OnMessage(hwnd, msg, wParam, lParam);
  } catch (...) {
    // A send that failed: the connection's own road reports it; the chat goes on.
    kebLog.Print(0, "Chat message not sent\n");
    return TRUE;
  }
}

INT_PTR TextChat::OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CHAT_SEND:
          if (HIWORD(wParam) == BN_CLICKED) OnSendButton();
          return TRUE;
        case IDC_CHAT_INPUT:
          if (HIWORD(wParam) == EN_UPDATE) OnInputChanged();
          return TRUE;
        case IDC_CHAT_MINIMIZE: ShowChatWindow(false); return TRUE;
        // Close button, Escape or PostClose: the server is told. IDOK (EndWithoutAnswer, the
        // destructor, a close from the server) ends silently.
        case IDCANCEL:
          m_pCC->SendTextChat(textchat::kClose);
          EndChatDialog();
          return TRUE;
        case IDOK: EndChatDialog(); return TRUE;
        default: return FALSE;
      }
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before comparing.
      if ((wParam & 0xFFF0) == SC_RESTORE) {
        ShowChatWindow(true);
        return TRUE;
      }
      return FALSE;
    case kChatReceived: ShowReceivedTexts(); return TRUE;
    case WM_SIZE:
      // A minimized size is not laid out, so restoring finds the controls where they were.
      if (wParam != SIZE_MINIMIZED) Layout(LOWORD(lParam), HIWORD(lParam));
      return TRUE;
    case WM_SIZING: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      // With a 4-pixel sizing frame this is 248. Dragging a left edge moves the left side; any
      // other edge moves the right.
      const int minW = kMinWidth + 2 * GetSystemMetrics(SM_CXSIZEFRAME);
      const int minH = kMinHeight + 2 * GetSystemMetrics(SM_CYSIZEFRAME);
      if (r->right - r->left < minW) {
        if (wParam == WMSZ_LEFT || wParam == WMSZ_TOPLEFT || wParam == WMSZ_BOTTOMLEFT)
          r->left = r->right - minW;
        else
          r->right = r->left + minW;
      }
      if (r->bottom - r->top < minH) {
        if (wParam == WMSZ_TOP || wParam == WMSZ_TOPLEFT || wParam == WMSZ_TOPRIGHT)
          r->top = r->bottom - minH;
        else
          r->bottom = r->top + minH;
      }
      return TRUE;
    }
    case WM_DESTROY:
      // Last message of the dialog: every handle and the object pointer are cleared, so later
      // calls from either thread find no window.
      m_open = false;
      m_hDlg = nullptr;
      m_hHistory = nullptr;
      SetWindowLongPtrA(hwnd, DWLP_USER, 0);
      return FALSE;
    default: return FALSE;
  }
}

// ---------------------------------------------------------------------------------------
// The connection's side

bool ClientConnection::TextChatActive() { return m_pTextChat && m_pTextChat->IsOpen(); }

void ClientConnection::TextChatReceived(std::uint32_t length, const std::string& text) {
  // Runs on the connection thread; all GUI work goes on by posted messages.
  if (m_pTextChat) m_pTextChat->ProcessTextChatMsg(length, text);
}

void ClientConnection::PostNewFormatRequest(bool post) {
  if (post)
    QueueUpdateRequest(kRequestNewFormat);
  else
    PostUpdateRequest(kRequestNewFormat, true);
}
