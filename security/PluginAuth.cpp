// The encryption plug-in of a session: loading the library, configuring it for the
// connection, and the challenge-response schemes of its integrated interface (security
// types 115 and 114).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Exception.h"
#include "app/KEBOptions.h"
#include "app/Log.h"
#include "app/UiText.h"
#include "app/UserInterface.h"
#include "resources/StringIds.h"
#include "security/Credentials.h"
#include "security/DSMPlugin.h"
#include "security/StoredPassword.h"
#include "session/RfbSession.h"

namespace {

constexpr std::size_t kMaxParamPassword = 254;  // characters of the password in the parameter text
constexpr std::size_t kMaxParamText = 272;      // bytes of the parameter text
// The plug-in decides whether another round follows; a server that keeps the rounds going
// is stopped after this many.
constexpr int kMaxRounds = 64;
// TakeChallenge is called at most this many times for one challenge. A call that neither fails nor
// handles the challenge asks for the key, and the next call retries once the key is set. If the
// challenge is still unhandled after the last call, the round fails.
constexpr int kMaxChallengeCalls = 4;
// The old scheme shows three warnings in turn before it asks for the password. It pauses 3000 ms
// after each of the first two, so the prompt comes about 6 seconds after the first warning.
constexpr int kUpgradeWarningPauseMs = 3000;


// Compares one character at a time, ignoring case. The texts are equal only if both end at the
// same point: "abc" against "ABCD" leaves *a at the terminator and *b at 'D', so the result is
// false.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Truncates in place to at most n characters. A shorter text is left as it is.
void CutTo(char* text, std::size_t n) {
  if (std::strlen(text) > n) text[n] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The library and its set-up for a connection

void RfbSession::LoadDSMPlugin(bool reload) {
  // When the plug-in option is off, nothing is loaded and the plug-in state stays as it was.
  if (!m_opts.m_UseDSMPlugin) return;
  // Before the library is unloaded, the channel, the stream and the transform pointer are dropped
  // under the send lock. This leaves nothing in the session that still points into the library.
  if (reload && m_pDSMPlugin->IsLoaded()) {
    // A sender may still be inside the library's transform: it goes under the send lock.
    std::lock_guard<std::recursive_mutex> g(m_sendLock);
    ReplaceChannel(nullptr, m_fUsePlugin);
    m_pluginStream.reset();
    m_pluginTransform = nullptr;
    m_pDSMPlugin->SetEnabled(false);
    m_pluginEnabled = false;
    m_pDSMPlugin->UnloadPlugin();
  }
  // Without reload, a library that is already loaded is kept as is.
  if (m_pDSMPlugin->IsLoaded()) return;
  // A library that fails to load or start is disabled and a warning is shown. The session then
  // goes on without it, because this returns instead of throwing.
  if (!m_pDSMPlugin->LoadPlugin(m_opts.m_DSMPlugin, false)) {
    m_pDSMPlugin->SetEnabled(false);
    m_pluginEnabled = false;
    kebLog.Print(0, "DSMPlugin %s cannot be loaded\n", m_opts.m_DSMPlugin);
    UI().ShowMessage(UiText(IDS_PLUGIN_NOT_LOADED), UiText(IDS_PLUGIN_LOADING), MessageIcon::Warning);
    return;
  }
  m_pDSMPlugin->DescribePlugin();
  if (!m_pDSMPlugin->Startup()) {
    m_pDSMPlugin->SetEnabled(false);
    m_pluginEnabled = false;
    kebLog.Print(0, "DSMPlugin %s cannot be initialised\n", m_opts.m_DSMPlugin);
    UI().ShowMessage(UiText(IDS_PLUGIN_NOT_INITIALISED), UiText(IDS_PLUGIN_LOADING), MessageIcon::Warning);
    return;
  }
  m_pDSMPlugin->SetEnabled(true);
  m_pluginEnabled = true;
  kebLog.Print(2, "DSMPlugin %s %s loaded\n", m_pDSMPlugin->Name().c_str(), m_pDSMPlugin->Version().c_str());
}

// Tries three sources in order: the clear password from the credentials, then the password in the
// options, then the stored password decrypted. It returns false when there is no password, or when
// the stored one decrypts to an empty text. Each copy is cut to out.size().
bool RfbSession::KnownPassword(SecretText& out) {
  const char* clear = m_credentials.clearPassword[0] ? m_credentials.clearPassword : m_opts.m_password;
  if (clear[0]) {
    std::snprintf(out.data(), out.size(), "%s", clear);
    return true;
  }
  if (m_credentials.storedPassword.Empty()) return false;
  SecretText plain = DecryptStoredPassword(m_credentials.storedPassword.bytes);
  std::snprintf(out.data(), out.size(), "%s", plain.c_str());
  return out.c_str()[0] != '\0';
}

void RfbSession::ConfigureDSMPlugin() {
  // The previous channel and flags are reset first, so a connection whose plug-in is disabled or
  // fails to configure keeps no channel from before.
  ReplaceChannel(nullptr, m_fUsePlugin);
  m_pluginIntegrated = false;
  m_fPluginStreamingOut = false;
  m_fPluginStreamingIn = false;
  if (!m_pDSMPlugin->IsLoaded() || !m_pDSMPlugin->IsEnabled()) {
    m_fUsePlugin = false;
    m_pluginEnabled = false;
    kebLog.Print(3, "DSMPlugin not enabled\n");
    return;
  }
  kebLog.Print(0, "DSMPlugin enabled\n");
  SecretText param(kMaxParamText + 1);
  const char* asked = m_pDSMPlugin->GetParams();
  // The password is sent only when GetParams returns "KEBPasswordNeeded", in any case of letters.
  // The parameter becomes "<password>,viewer" (for example "secret,viewer"); otherwise it is
  // "NoPassword,viewer".
  if (asked && EqualNoCase(asked, "KEBPasswordNeeded")) {
    SecretText password(kPasswordBufferSize);
    if (!KnownPassword(password)) {
      AuthEntry entry;
      if (!AskCredentials(kAuthPassword, "", "", &entry)) throw QuietException(UiText(IDS_AUTH_CANCELLED));
      std::snprintf(password.data(), password.size(), "%s", entry.password);
      // The password that was entered is kept as the clear password, so later calls to
      // KnownPassword find it without asking again.
      std::snprintf(m_credentials.clearPassword, sizeof m_credentials.clearPassword, "%s", entry.password);
    }
    // Cut to 254 characters, so that with ",viewer" added it fits the 273-byte parameter buffer.
    CutTo(password.data(), kMaxParamPassword);
    std::snprintf(param.data(), param.size(), "%s,viewer", password.c_str());
  } else {
    std::snprintf(param.data(), param.size(), "NoPassword,viewer");
  }
  if (!m_pDSMPlugin->Configure(nullptr, param.c_str(), 0, nullptr)) {
    m_pDSMPlugin->SetEnabled(false);
    m_pluginEnabled = false;
    m_fUsePlugin = false;
    kebLog.Print(0, "DSMPlugin cannot be configured\n");
    throw WarningException(UiText(IDS_PLUGIN_NOT_CONFIGURED), IDS_PLUGIN_NOT_CONFIGURED);
  }
  m_fUsePlugin = true;
  m_pluginEnabled = true;
  {
    std::lock_guard<std::recursive_mutex> g(m_sendLock);
    // The stream is created once and reused by later configurations. The transform pointer is set
    // under the send lock because senders read it.
    if (!m_pluginStream) m_pluginStream.reset(new DSMPluginStream(*m_pDSMPlugin));
    m_pluginTransform = m_pluginStream.get();
  }
  if (!m_pDSMPlugin->SupportsPluginInterface()) return;
  DSMPluginInterface* object = nullptr;
  // The integrated interface is preferred. m_pluginIntegrated is true only when the object came
  // from it, and IntegratedPluginInterface relies on that.
  if (m_pDSMPlugin->SupportsIntegratedInterface()) {
    object = m_pDSMPlugin->CreateIntegratedPluginInterface();
    m_pluginIntegrated = object != nullptr;
  }
  // A library that hands out no object keeps to its own stream transform.
  if (!object) object = m_pDSMPlugin->CreatePluginInterface();
  if (object) ReplaceChannel(std::unique_ptr<IPlugin>(new DSMPluginChannel(object)), true);
}

DSMPluginChannel* RfbSession::IntegratedPluginInterface() {
  // Returns nullptr when the plug-in is not integrated, or when the current channel is not a
  // DSMPluginChannel.
  return m_pluginIntegrated ? dynamic_cast<DSMPluginChannel*>(m_channel.get()) : nullptr;
}

void RfbSession::PluginEncryptionReady() {
  if (DSMPluginChannel* pi = IntegratedPluginInterface()) {
    pi->EncryptionReady();
    SetStatusText(kStatusPlugin, pi->Description());
  }
}

// ---------------------------------------------------------------------------------------
// Security types 115 and 114

void RfbSession::RunPluginChallenges(bool current) {
  DSMPluginChannel* pi = IntegratedPluginInterface();
  // Without an integrated interface neither scheme can run: event1 is set and the status line
  // shows why before the throw.
  if (!pi) {
    const char* text = UiText(IDS_PLUGIN_NO_INTERFACE);
    m_event1.Set();
    SetStatusText(kStatusLine, text);
    throw ErrorException(text);
  }
  SecretText password(kPasswordBufferSize);
  bool havePassword = KnownPassword(password);
  bool passwordGiven = false;
  // Any key given before is cleared, so the plug-in starts without one.
  pi->SetPassword(nullptr, 0);

  // The plug-in's text; a plug-in that gives none still ends with a message that says what failed.
  auto fail = [&](const char* text) {
    // The failure of the scheme when the plug-in has no text of its own for it.
    if (!text || !*text) text = UiText(IDS_PLUGIN_AUTH_FAILED);
    SetStatusText(kStatusLine, text);
    m_event1.Set();
    kebLog.Print(0, "SecureKEB plug-in authentication failed: %s\n", text);
    throw ErrorException(text);
  };
  auto cancelled = [&]() {
    SetStatusText(kStatusLine, UiText(IDS_AUTH_CANCELLED));
    m_event1.Set();
    throw ErrorException(UiText(IDS_AUTH_CANCELLED));
  };

  bool more = true;
  for (int round = 0; more; round++) {
    if (round >= kMaxRounds) fail(pi->ErrorText());
    std::uint8_t lenBytes[2];
    ReadExact(lenBytes, 2);
    // For example, the bytes 0x10 0x01 give a length of 272.
    const int len = lenBytes[0] | (lenBytes[1] << 8);  // little-endian, unlike the rest of the handshake
    // One byte more than the challenge. The vector is zero-filled, so a zero byte follows the
    // challenge, and a zero-length challenge still has a valid pointer.
    std::vector<std::uint8_t> challenge(static_cast<std::size_t>(len) + 1);
    ReadExact(challenge.data(), len);
    std::uint8_t mode = 0;
    if (current) ReadExact(&mode, 1);

    bool ok = false, handled = false, longKeys = false;
    for (int call = 0; call < kMaxChallengeCalls; call++) {
      ok = pi->TakeChallenge(challenge.data(), len, round, &handled, &longKeys);
      if (!ok || handled) break;
      // The plug-in wants the key for this challenge.
      if (current) {
        // Type 115 never prompts here. It gives the known password once; otherwise it simply calls
        // again.
        if (passwordGiven || !havePassword) continue;
      } else if (passwordGiven || !havePassword) {
        // The older servers key the channel with the viewer's password.
        SetStatusText(kStatusLine, UiText(IDS_SERVER_UPGRADE));
        rdr::SleepMs(kUpgradeWarningPauseMs);
        SetStatusText(kStatusLine, UiText(IDS_PASSWORD_AS_KEY));
        rdr::SleepMs(kUpgradeWarningPauseMs);
        SetStatusText(kStatusLine, UiText(IDS_PASSWORD_NOT_SAFE));
        AuthEntry entry;
        if (!AskCredentials(kAuthPasswordUpgrade, "", "", &entry)) cancelled();
        // Unless the plug-in reports long keys, the entered password is cut to the DES length.
        if (!longKeys) CutTo(entry.password, kDesPasswordLength);
        std::snprintf(password.data(), password.size(), "%s", entry.password);
        havePassword = true;
      }
      pi->SetPassword(password.c_str(), static_cast<int>(std::strlen(password.c_str())));
      passwordGiven = true;
    }
    if (!ok || !handled) fail(pi->ErrorText());

    std::uint8_t* response = nullptr;
    int responseLen = 0;
    // Reset so that another round follows only if MakeResponse sets more.
    more = false;
    // The response length must fit the two-byte length field. A failed call's buffer is freed
    // before fail throws.
    if (!pi->MakeResponse(&response, &responseLen, round, &more) || !response || responseLen < 0 ||
        responseLen > 0xFFFF) {
      if (response) pi->FreeBuffer(response);
      fail(pi->ErrorText());
    }
    // Frees the response on every way out of the round, including a throw from the write.
    struct FreeResponse {
      DSMPluginChannel* pi;
      std::uint8_t* p;
      ~FreeResponse() { pi->FreeBuffer(p); }
    } freeResponse{pi, response};
    WriteLengthAndBytes(response, static_cast<std::size_t>(responseLen));

    // The old scheme has no channel switch and no password step of its own in the round.
    if (!current) {
      SetStatusText(kStatusPlugin, UiText(IDS_ENCRYPTION_INITIALIZED));
      continue;
    }
    // The response above went out plain. From here on the connection goes through the plug-in's
    // channel.
    pi->EncryptionReady();
    SetStatusText(kStatusPlugin, pi->Description());
    // Mode 2 skips the password. Mode 0 cuts the password to the DES length, and any other mode
    // sends it whole.
    if (mode == 2) continue;
    // The server's own password check follows, inside the channel now.
    if (!havePassword) {
      AuthEntry entry;
      if (!AskCredentials(kAuthPassword, "", "", &entry)) {
        // An empty length-prefixed message is sent before the cancellation throws.
        WriteLengthAndBytes(nullptr, 0);
        cancelled();
      }
      std::snprintf(password.data(), password.size(), "%s", entry.password);
      havePassword = true;
    }
    if (mode == 0) CutTo(password.data(), kDesPasswordLength);
    WriteLengthAndBytes(reinterpret_cast<const std::uint8_t*>(password.c_str()), std::strlen(password.c_str()));
    // The password that was sent is stored encrypted in the credentials.
    EncryptStoredPassword(m_credentials.storedPassword.bytes, password.c_str());
  }
}

// Two bytes of length, low byte first, then the data. For example, n = 300 gives 0x2C 0x01.
void RfbSession::WriteLengthAndBytes(const std::uint8_t* data, std::size_t n) {
  // One write: a channel sends it as one record.
  SecretText msg(n + 2);
  msg.data()[0] = static_cast<char>(n & 0xFF);
  msg.data()[1] = static_cast<char>(n >> 8);
  if (n) std::memcpy(msg.data() + 2, data, n);
  WriteExact(msg.c_str(), n + 2);
}

void RfbSession::AuthSecureKEBPlugin() { RunPluginChallenges(true); }
void RfbSession::AuthSecureKEBPluginOld() { RunPluginChallenges(false); }
