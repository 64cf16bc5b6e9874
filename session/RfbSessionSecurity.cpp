// Security-type negotiation, the SecurityResult, and the small types that only talk to
// the user (none, server text, helpdesk list).
#include <algorithm>
#include <cstring>
#include <memory>

#include "app/Exception.h"
#include "app/IniStore.h"
#include "app/KEBOptions.h"
#include "app/Log.h"
#include "app/UiText.h"
#include "rdr/Exception.h"
#include "resources/StringIds.h"
#include "session/RfbSession.h"
#include "session/SecurityTypes.h"

namespace {

// Reads four bytes as an unsigned value: bytes 00 00 01 02 give 258 big-endian and 0x02010000
// little-endian.
std::uint32_t LoadU32(const std::uint8_t* p, bool bigEndian) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= std::uint32_t(p[bigEndian ? 3 - i : i]) << (8 * i);
  return v;
}

// Writes the lowest byte first: 1 becomes 01 00 00 00.
void StoreU32LE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool Has(const std::vector<std::uint32_t>& v, std::uint32_t t) { return std::find(v.begin(), v.end(), t) != v.end(); }

}  // namespace

void RfbSession::NegotiateSecurityType(std::vector<std::uint32_t>& layers) {
  // Before 3.7 the server names a single type as a 4-byte big-endian word; two codes are remapped
  // before Authenticate sees them.
  if (m_minorVersion < 7) {
    std::uint8_t b[4];
    ReadExact(b, 4);
    std::uint32_t type = LoadU32(b, true);
    if (type == rfbsec::kPluginScheme) type = rfbsec::kSecureKEBPlugin;
    if (type == rfbsec::kResultMsLogonII) type = rfbsec::kMsLogonII;
    Authenticate(type, layers);
    return;
  }

  // From 3.7 a count byte and that many one-byte types follow. A count of 0 leaves kInvalid, so
  // Authenticate reads the server's reason string.
  std::uint8_t count = 0;
  ReadExact(&count, 1);
  std::uint32_t chosen = rfbsec::kInvalid;
  if (count > 0) {
    // 255 bytes hold any count a single byte can give.
    std::uint8_t offered[255];
    ReadExact(offered, count);
    rfbsec::Choice c = rfbsec::Choose(offered, count, layers);
    // An offered info message is noted even when no type can be chosen and the method throws.
    if (c.infoMsgOffered) m_infoMsgRequested = true;
    if (c.type == rfbsec::kInvalid) {
      kebLog.Print(0, "No supported authentication methods!\n");
      throw WarningException(UiText(IDS_NO_SUPPORTED_AUTH));
    }
    chosen = c.type;
    // The chosen type goes back as its low byte only.
    std::uint8_t t = static_cast<std::uint8_t>(chosen);
    WriteExact(&t, 1);
    if (chosen == rfbsec::kNoneWithInfo) {
      // The info message is capped to fit its length byte: a 300-byte message sends length 255 and
      // its first 255 bytes.
      std::size_t n = std::strlen(m_opts.m_InfoMsg);
      if (n > 255) n = 255;
      std::uint8_t len = static_cast<std::uint8_t>(n);
      WriteExact(&len, 1);
      if (n) WriteExact(m_opts.m_InfoMsg, n);
    }
  }
  Authenticate(chosen, layers);
}

std::string RfbSession::ReadReasonString() {
  std::uint8_t b[4];
  ReadExact(b, 4);
  // The reason is a 4-byte big-endian length followed by that many bytes.
  std::uint32_t len = LoadU32(b, true);
  // The length is the server's: checked against the buffer cap before anything is added.
  std::uint8_t* buf = m_reasonBuf.Ensure(len);
  ReadExact(buf, static_cast<long>(len));
  buf[len] = '\0';
  kebLog.Print(10, "Read a %d-byte string\n", static_cast<int>(len));
  // The returned text stops at the first NUL or at kMaxReasonShown characters, whichever comes
  // first, while the whole length is still consumed from the stream.
  std::size_t shown = std::min<std::size_t>(std::strlen(reinterpret_cast<char*>(buf)), kMaxReasonShown);
  return std::string(reinterpret_cast<char*>(buf), shown);
}

void RfbSession::SwitchOffPlugin() {
  // The channel is replaced with none and the plugin marked not integrated.
  ReplaceChannel(nullptr, false);
  m_pluginIntegrated = false;
}

void RfbSession::InsecureConnectionRule(std::uint32_t type, const std::vector<std::uint32_t>& layers) {
  // Applies only when an integrated plugin channel is in use and no plugin layer has already been
  // negotiated.
  if (!(m_fUsePlugin && m_channel && m_pluginIntegrated)) return;
  if (Has(layers, rfbsec::kSecureKEBPluginOld) || Has(layers, rfbsec::kSecureKEBPlugin)) return;
  // Invalid, plugin and none-with-info types never switch the plugin off here.
  if (type == rfbsec::kInvalid || type == rfbsec::kPluginScheme || type == rfbsec::kSecureKEBPluginOld ||
      type == rfbsec::kSecureKEBPlugin || type == rfbsec::kNoneWithInfo)
    return;
  // With encryption required the connection ends. Otherwise the plugin is switched off before the
  // user is asked, so a refusal throws with the plugin already off.
  if (m_opts.m_RequireEncryption) throw WarningException(UiText(IDS_INSECURE_NOT_ALLOWED));
  SwitchOffPlugin();
  if (!m_opts.m_AutoAcceptNoDSM) AskAcceptInsecure(true);
}

void RfbSession::AskAcceptInsecure(bool withCheckbox) {
  // The check box of this question changes nothing.
  bool checked = false;
  // A refusal ends the connection with a warning; the check-box text is shown only when
  // withCheckbox is set.
  ChoicePrompt p{UiText(IDS_INSECURE_INSTRUCTION), UiText(IDS_INSECURE_CONTENT), UiText(IDS_INSECURE_ACCEPT),
                 UiText(IDS_INSECURE_REFUSE), withCheckbox ? UiText(IDS_DONT_ASK_AGAIN) : ""};
  if (!AskChoice(p, &checked)) throw WarningException(UiText(IDS_INSECURE_REFUSED));
}

void RfbSession::UntrustedServerRule() {
  // Status and log are updated for every None session. The question is skipped once the session is
  // accepted or untrusted servers are allowed.
  SetStatusText(kStatusLine, UiText(IDS_STATUS_NO_AUTH));
  kebLog.Print(0, "No authentication needed\n");
  if (m_accepted || m_opts.m_AllowUntrustedServers) return;
  bool checked = false;
  ChoicePrompt p{UiText(IDS_UNTRUSTED_TITLE), UiText(IDS_UNTRUSTED_QUESTION), UiText(IDS_UNTRUSTED_TRUST),
                 UiText(IDS_UNTRUSTED_DONT_CONNECT), UiText(IDS_DONT_ASK_AGAIN)};
  bool trust = AskChoice(p, &checked);
  if (!trust) throw WarningException(UiText(IDS_UNTRUSTED_REFUSED));
  // Only a trusting answer with the check box ticked saves the setting.
  if (checked) SaveAllowUntrustedServers();
}

void RfbSession::SaveAllowUntrustedServers() {
  // The flag always changes in memory. The file gets it only when m_UseOnlyDefaultConfigFile is
  // set, the options file name is non-empty and the file opens.
  m_opts.m_AllowUntrustedServers = true;
  const char* file = m_opts.GetOptionsFile();
  if (!m_opts.m_UseOnlyDefaultConfigFile || !file || !*file) return;
  std::unique_ptr<IniStore> ini = OpenIniFile(file);
  if (ini) ini->WriteString("options", "AllowUntrustedServers", "1");
}

bool RfbSession::ChannelCredentials(AuthDialogType type, const char* status1, const char* status2, bool withUser,
                                    SecretText* user, SecretText* password) {
  ConnectionCredentials& cr = m_credentials;
  // Cached credentials are seeded from the options only while empty, so a password typed once is
  // reused by later calls in the session.
  if (!cr.clearPassword[0] && m_opts.m_password[0]) CopySecretText(cr.clearPassword, kMaxPasswordLength, m_opts.m_password);
  if (!cr.channelUser[0] && m_opts.m_user[0]) CopySecretText(cr.channelUser, kMaxPasswordLength, m_opts.m_user);
  // The user is prompted only if no password is known; cancelling returns false and leaves the
  // outputs untouched.
  if (!cr.clearPassword[0]) {
    AuthEntry entry;
    if (!AskCredentials(type, status1, status2, &entry)) return false;
    CopySecretText(cr.clearPassword, kMaxPasswordLength, entry.password);
    if (withUser) CopySecretText(cr.channelUser, kMaxPasswordLength, entry.user);
  }
  // Size minus one leaves room for the terminator; without withUser the user comes back empty.
  CopySecretText(user->data(), user->size() - 1, withUser ? cr.channelUser : "");
  CopySecretText(password->data(), password->size() - 1, cr.clearPassword);
  return true;
}

void RfbSession::Authenticate(std::uint32_t type, std::vector<std::uint32_t>& layers) {
  // Continue results re-enter negotiation and then this method with the same layers, so this cap
  // bounds that recursion.
  if (layers.size() >= rfbsec::kMaxLayers) {
    kebLog.Print(0, "Cannot layer more than six authentication schemes\n");
    throw ErrorException(UiText(IDS_TOO_MANY_LAYERS));
  }
  SetStatusText(kStatusLine, UiText(IDS_STATUS_PASSWORD_REQUESTED));
  // A second plugin scheme is refused when one is already in layers.
  bool pluginLayer = Has(layers, rfbsec::kSecureKEBPluginOld) || Has(layers, rfbsec::kSecureKEBPlugin);
  if (pluginLayer && (type == rfbsec::kSecureKEBPluginOld || type == rfbsec::kSecureKEBPlugin)) {
    kebLog.Print(0, "Cannot layer multiple SecureKEB plugin authentication schemes\n");
    throw WarningException(UiText(IDS_PLUGIN_LAYERS));
  }
  // Runs before any bytes of this type are read, so it may end the connection or drop the plugin
  // first.
  InsecureConnectionRule(type, layers);

  switch (type) {
    case rfbsec::kInvalid: {
      // kInvalid carries a reason string and always ends the connection.
      std::string reason = ReadReasonString();
      kebLog.Print(0, "RFB connection failed, reason: %s\n", reason.c_str());
      SetStatusText(kStatusLine, UiText(IDS_STATUS_CONNECTION_FAILED));
      throw WarningException(reason.c_str());
    }
    case rfbsec::kNone:
      UntrustedServerRule();
      if (m_minorVersion <= 7) {
        // 3.3 and 3.7 send no SecurityResult for None.
        layers.push_back(type);
        return;
      }
      // From 3.8, None records its layer below and reads a SecurityResult like the other types.
      break;
    case rfbsec::kMsLogonRequest:
      // The flag is a member, so it also makes later kVncAuth rounds of this session use MS-Logon.
      m_msLogonRequested = true;
      [[fallthrough]];  // the password scheme, as MS-Logon
    case rfbsec::kVncAuth:
      if (m_msLogonRequested)
        AuthMsLogonI();
      else
        AuthPasswordChallenge();
      break;
    case rfbsec::kRsaAes: AuthRsaAes(128, true); break;
    case rfbsec::kRsaAesAuthOnly: AuthRsaAes(128, false); break;
    case rfbsec::kRsaAes256: AuthRsaAes(256, true); break;
    case rfbsec::kRsaAes256AuthOnly: AuthRsaAes(256, false); break;
    case rfbsec::kPluginScheme:
      // Nothing more is read for this type before the result; m_securityType17 makes
      // SendFramebufferUpdateRequest send the caller's incremental choice unchanged.
      m_securityType17 = true;
      m_securityType17Ui = true;
      break;
    case rfbsec::kVeNCrypt: AuthVeNCrypt(); break;
    case rfbsec::kServerText: {
      if (m_minorVersion < 7) {
        kebLog.Print(0, "Invalid auth continue response for protocol version.\n");
        throw ErrorException(UiText(IDS_INVALID_CONTINUE));
      }
      std::uint8_t b[4];
      ReadExact(b, 4);
      std::uint32_t len = LoadU32(b, false);  // little-endian, unlike the rest of the handshake
      // A length over kMaxServerText is refused before reading, keeping the text within its
      // kMaxServerText+1 byte buffer.
      if (len > kMaxServerText) throw WarningException(UiText(IDS_BUFFER_TOO_BIG));
      char text[kMaxServerText + 1];
      ReadString(text, len);
      // The reply is 1 when incoming connections are auto-accepted and otherwise the user's
      // answer; it is sent as 4 little-endian bytes.
      std::uint32_t answer = 1;
      if (!m_opts.m_AutoAcceptIncoming) {
        bool checked = false;
        ChoicePrompt p{UiText(IDS_INCOMING_TITLE), text, UiText(IDS_ACCEPT_INCOMING), UiText(IDS_REFUSE_INCOMING), ""};
        answer = AskChoice(p, &checked) ? 1 : 0;
      }
      std::uint8_t reply[4];
      StoreU32LE(reply, answer);
      WriteExact(reply, 4);
      break;
    }
    case rfbsec::kHelpdeskList: {
      if (m_minorVersion < 7) {
        kebLog.Print(0, "Invalid auth continue response for protocol version.\n");
        throw ErrorException(UiText(IDS_INVALID_CONTINUE));
      }
      std::uint8_t count = 0;
      ReadExact(&count, 1);
      std::vector<std::string> entries;
      entries.reserve(count);
      // Each entry is a fixed kHelpdeskEntryBytes on the wire and gets its own terminator, so an
      // entry without a NUL still ends.
      for (int i = 0; i < count; i++) {
        char entry[kHelpdeskEntryBytes + 1];
        ReadExact(entry, kHelpdeskEntryBytes);
        entry[kHelpdeskEntryBytes] = '\0';
        entries.emplace_back(entry);
      }
      std::uint32_t answer = ChooseHelpdesk(entries);
      // Answers up to the entry count pass unchanged: with 3 entries, 0 to 3 are sent as given and
      // 7 becomes 0.
      if (answer > entries.size()) answer = 0;
      std::uint8_t reply[4];
      StoreU32LE(reply, answer);
      WriteExact(reply, 4);
      break;
    }
    case rfbsec::kMsLogonII: AuthMsLogonII(); break;
    case rfbsec::kSecureKEBPluginOld: AuthSecureKEBPluginOld(); break;
    case rfbsec::kSecureKEBPlugin: AuthSecureKEBPlugin(); break;
    case rfbsec::kNoneWithInfo: break;
    default:
      kebLog.Print(0, "RFB connection failed, unknown authentication method: %lu\n", static_cast<unsigned long>(type));
      throw ErrorException(UiText(IDS_UNKNOWN_AUTH_METHOD));
  }
  // The type is recorded before the result is read, so after Continue the next round's
  // plugin-layer checks already see it.
  layers.push_back(type);

  std::uint8_t rb[4];
  ReadExact(rb, 4);
  std::uint32_t result = LoadU32(rb, true);
  // Called once the result word has arrived, whatever the result is.
  if (type == rfbsec::kSecureKEBPluginOld) PluginEncryptionReady();
  switch (result) {
    case rfbsec::kResultOk:
      SetStatusText(kStatusLine, UiText(IDS_STATUS_PASSWORD_ACCEPTED));
      kebLog.Print(0, "KEB authentication succeeded\n");
      return;
    case rfbsec::kResultFailed:
    case rfbsec::kResultFailedReason: {
      kebLog.Print(0, "KEB authentication failed!\n");
      SetStatusText(kStatusLine, UiText(IDS_STATUS_WRONG_PASSWORD));
      // Servers up to 3.6 send no reason with kResultFailed, so the failure is reported without
      // reading more.
      if (m_minorVersion <= 6 && result == rfbsec::kResultFailed) {
        m_event1.Set();
        throw WarningException(UiText(IDS_AUTH_FAILED));
      }
      kebLog.Print(0, "KEB authentication failed! Extended information available.\n");
      std::string reason;
      try {
        reason = ReadReasonString();
      } catch (const ErrorException&) {
        // A 3.7 server sends no reason (RFC 6143) and closes: the failure is the news,
        // not the end of the stream.
        if (m_minorVersion != 7 || result != rfbsec::kResultFailed) throw;
        m_event1.Set();
        throw WarningException(UiText(IDS_AUTH_FAILED));
      }
      kebLog.Print(0, "KEB authentication failed! Extended information: %s\n", reason.c_str());
      SetStatusText(kStatusLine, reason.c_str());
      // The server's reason becomes both the status line and the message shown.
      throw WarningException(reason.c_str());
    }
    case rfbsec::kResultTooMany:
      // m_event1 is set on these generic failures, but not when a server reason ends the
      // connection.
      m_event1.Set();
      throw WarningException(UiText(IDS_AUTH_TOO_MANY_TRIES));
    case rfbsec::kResultContinue:
      // Continue starts another negotiation round on the same layers; the layer cap above bounds
      // how deep this goes.
      if (m_minorVersion >= 7) {
        NegotiateSecurityType(layers);
        return;
      }
      kebLog.Print(0, "Invalid auth continue response for protocol version.\n");
      throw ErrorException(UiText(IDS_INVALID_CONTINUE));
    case rfbsec::kResultMsLogonII:
      // Accepted only before 3.7, after the old plugin scheme, with the plugin integrated and its
      // channel present. MS-Logon II then runs and this method returns without reading another
      // result.
      if (m_minorVersion <= 6 && type == rfbsec::kSecureKEBPluginOld && m_pluginIntegrated && m_channel) {
        AuthMsLogonII();
        return;
      }
      kebLog.Print(0, m_minorVersion >= 7 ? "Invalid auth response for protocol version.\n"
                                          : "Invalid auth response response\n");
      throw ErrorException(UiText(IDS_INVALID_AUTH_RESPONSE));
    default:
      kebLog.Print(0, "Unknown KEB authentication result: %d\n", static_cast<int>(result));
      throw ErrorException(UiText(IDS_UNKNOWN_AUTH_RESULT));
  }
}
