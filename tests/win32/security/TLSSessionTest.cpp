// The SChannel session of VeNCrypt over a stand-in provider behind the security
// interface's table of calls, for what Wine's provider cannot show: a TLS 1.3 server's
// messages after the handshake, a server that asks for a client certificate, and the
// flags the session asks the provider for. The stand-in answers each way the provider's
// documentation and the providers seen allow:
// - Windows reports a session ticket or a key update from DecryptMessage as
//   SEC_I_RENEGOTIATE, and InitializeSecurityContext is then called at once with what
//   DecryptMessage left as SECBUFFER_EXTRA: the whole message (and what follows it), or
//   only what follows it, or nothing, when the provider kept the message itself. That
//   call takes the message (SEC_E_OK, with the answer to a key update as its output
//   token) or waits for the record that completes it (SEC_E_INCOMPLETE_MESSAGE).
// - A TLS 1.2 server's request for a new handshake (HelloRequest) comes the same way;
//   handed to InitializeSecurityContext, a provider starts one (SEC_I_CONTINUE_NEEDED with
//   a ClientHello), or, as Wine's does, waits for more input (SEC_E_INCOMPLETE_MESSAGE)
//   and fails when application data follows.
// - With ISC_REQ_USE_SUPPLIED_CREDS, a server's CertificateRequest makes the handshake
//   call answer SEC_I_INCOMPLETE_CREDENTIALS; called again, it sends an empty Certificate.
// The stand-in's records have the TLS framing around plain bytes.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // the newer credential structure
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/UiText.h"
#include "security/TLSSession.h"
#include "security/TLSSessionWin32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAlert = 21, kHandshake = 22, kData = 23;

Bytes Record(std::uint8_t type, const std::string& body) {
  Bytes r = {type, 3, 3, std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- The stand-in provider ----

// Handshake: the client's record "HELLO", the server's "WORLD" (or "WORLD-CERTREQ", which
// asks for a client certificate: the client's "NOCERT" follows, and under TLS 1.2 the
// server's "FINISHED"). After it, the server's handshake records: "TICKET" (a session
// ticket: taken), "KEYUPDATE-REQUESTED" (taken, answered with "KEYUPDATE"), "SPLIT" (a
// message that goes on in the next handshake record), "NEVER" (one that goes on in every
// record after it), "HELLO-REQUEST" (a TLS 1.2 request for a new handshake).
enum Delivery {
  kExtraWhole,  // DecryptMessage leaves the handshake record and all after it as EXTRA
  kKept,        // it keeps the handshake record (DATA points at its body), EXTRA only what follows
};
// What the handshake call answers to a request for a new handshake.
enum Renegotiation {
  kNewHello,        // a new ClientHello and continue needed
  kWaitsForServer,  // Wine's: incomplete while nothing follows, a failure when data follows
};
constexpr DWORD kTls12 = SP_PROT_TLS1_2_CLIENT, kTls13 = 0x2000;  // SP_PROT_TLS1_3_CLIENT
struct Provider {
  Delivery delivery = kExtraWhole;
  DWORD protocol = kTls13;
  Renegotiation renegotiation = kNewHello;
  bool established = false;
  bool credentialsAsked = false;  // SEC_I_INCOMPLETE_CREDENTIALS was answered
  bool asksEveryTime = false;     // a provider that never gives up asking for credentials
  int credentialAnswers = 0;
  bool finishedDue = false;       // TLS 1.2: the server's Finished follows the client's NOCERT
  int postHandshakeCalls = 0;
  std::vector<std::string> kept;  // handshake records DecryptMessage kept (kKept)
  bool incomplete = false;        // a message waits for the record that completes it
  std::string events;             // "M": a message taken, "E": a record enciphered
  bool encryptedMidMessage = false;
  // What the session asked for.
  unsigned long credentialVersion = 0, credentialFlags = 0, contextFlags = 0;
  bool refuseNewCredentials = false;  // as a provider that knows only SCHANNEL_CRED
} g_provider;

// The whole record at p (n bytes held): its length, 0 when incomplete.
std::size_t WholeRecord(const std::uint8_t* p, std::size_t n) {
  if (n < 5) return 0;
  const std::size_t whole = 5 + ((std::size_t(p[3]) << 8) | p[4]);
  return n >= whole ? whole : 0;
}

std::string Body(const std::uint8_t* record) {
  return std::string(reinterpret_cast<const char*>(record) + 5, (std::size_t(record[3]) << 8) | record[4]);
}

void Token(PSecBufferDesc out, const Bytes& bytes) {
  void* p = std::malloc(bytes.size());
  std::memcpy(p, bytes.data(), bytes.size());
  out->pBuffers[0].pvBuffer = p;
  out->pBuffers[0].cbBuffer = static_cast<unsigned long>(bytes.size());
}

// What the input token held beyond the bytes taken.
void Extra(PSecBufferDesc in, std::size_t taken) {
  const std::size_t held = in->pBuffers[0].cbBuffer;
  if (held > taken && in->cBuffers > 1) {
    in->pBuffers[1].BufferType = SECBUFFER_EXTRA;
    in->pBuffers[1].cbBuffer = static_cast<unsigned long>(held - taken);
  }
}

SECURITY_STATUS WINAPI Acquire(SEC_CHAR*, SEC_CHAR*, unsigned long, void*, void* authData, SEC_GET_KEY_FN, void*,
                               PCredHandle cred, PTimeStamp) {
  const DWORD version = *static_cast<const DWORD*>(authData);
  if (version == SCH_CREDENTIALS_VERSION) {
    if (g_provider.refuseNewCredentials) return SEC_E_UNKNOWN_CREDENTIALS;
    g_provider.credentialFlags = static_cast<const SCH_CREDENTIALS*>(authData)->dwFlags;
  } else if (version == SCHANNEL_CRED_VERSION) {
    const auto* older = static_cast<const SCHANNEL_CRED*>(authData);
    if (older->cCreds) return SEC_E_UNKNOWN_CREDENTIALS;  // the viewer has no certificate
    g_provider.credentialFlags = older->dwFlags;
  } else {
    return SEC_E_UNKNOWN_CREDENTIALS;
  }
  g_provider.credentialVersion = version;
  cred->dwLower = cred->dwUpper = 1;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI FreeCred(PCredHandle) { return SEC_E_OK; }
SECURITY_STATUS WINAPI DeleteContext(PCtxtHandle) { return SEC_E_OK; }
SECURITY_STATUS WINAPI ApplyControl(PCtxtHandle, PSecBufferDesc) { return SEC_E_OK; }
SECURITY_STATUS WINAPI FreeBuffer(void* p) {
  std::free(p);
  return SEC_E_OK;
}

// The pieces a post-handshake message needs: "SPLIT" goes on in a second record, "NEVER"
// never ends.
std::size_t PiecesOf(const std::string& first) {
  return first == "SPLIT" ? 2 : first == "NEVER" ? std::size_t(-1) : 1;
}

SECURITY_STATUS WINAPI Initialize(PCredHandle, PCtxtHandle context, SEC_CHAR*, unsigned long flags, unsigned long,
                                  unsigned long, PSecBufferDesc in, unsigned long, PCtxtHandle newContext,
                                  PSecBufferDesc out, unsigned long*, PTimeStamp) {
  g_provider.contextFlags = flags;
  if (!context) {
    newContext->dwLower = newContext->dwUpper = 2;
    Token(out, Record(kHandshake, "HELLO"));
    return SEC_I_CONTINUE_NEEDED;
  }
  if (!in || in->pBuffers[0].BufferType != SECBUFFER_TOKEN) return SEC_E_INVALID_TOKEN;
  const auto* p = static_cast<const std::uint8_t*>(in->pBuffers[0].pvBuffer);
  const std::size_t n = in->pBuffers[0].cbBuffer;
  if (!g_provider.established) {
    const std::size_t first = WholeRecord(p, n);
    if (!first) return SEC_E_INCOMPLETE_MESSAGE;
    if (p[0] != kHandshake) return SEC_E_INVALID_TOKEN;
    const std::string body = Body(p);
    if (body == "WORLD-CERTREQ") {
      // The credentials hold no certificate: asked once, then an empty Certificate.
      if (!g_provider.credentialsAsked || g_provider.asksEveryTime) {
        g_provider.credentialsAsked = true;
        g_provider.credentialAnswers++;
        Token(out, Record(kHandshake, "CERTIFICATE-OF-THE-STORE"));  // never to go out
        return SEC_I_INCOMPLETE_CREDENTIALS;
      }
      Token(out, Record(kHandshake, "NOCERT"));
      Extra(in, first);
      if (g_provider.protocol == kTls12) {
        g_provider.finishedDue = true;
        return SEC_I_CONTINUE_NEEDED;
      }
    } else if (body == "FINISHED" && g_provider.finishedDue) {
      Extra(in, first);
    } else if (body == "WORLD") {
      Extra(in, first);
    } else {
      return SEC_E_INVALID_TOKEN;
    }
    g_provider.established = true;
    return SEC_E_OK;
  }
  g_provider.postHandshakeCalls++;
  // The message: the pieces DecryptMessage kept, then handshake records of the input.
  std::vector<std::string> pieces = g_provider.kept;
  std::size_t taken = 0;
  while (pieces.empty() || pieces.size() < PiecesOf(pieces[0])) {
    const std::size_t whole = WholeRecord(p + taken, n - taken);
    if (!whole) {
      g_provider.incomplete = true;
      return SEC_E_INCOMPLETE_MESSAGE;  // nothing of the input taken
    }
    if (p[taken] != kHandshake) return SEC_E_INVALID_TOKEN;  // application data is no token
    pieces.push_back(Body(p + taken));
    taken += whole;
  }
  g_provider.kept.clear();
  g_provider.incomplete = false;
  g_provider.events += "M";
  SECURITY_STATUS status = SEC_E_OK;
  const std::string& body = pieces[0];
  if (body == "TICKET" || body == "SPLIT") {
  } else if (body == "KEYUPDATE-REQUESTED") {
    Token(out, Record(kHandshake, "KEYUPDATE"));
  } else if (body == "HELLO-REQUEST") {
    if (g_provider.renegotiation == kWaitsForServer) {
      if (taken < n) return SEC_E_INTERNAL_ERROR;  // the records after it are no handshake token
      g_provider.incomplete = true;
      return SEC_E_INCOMPLETE_MESSAGE;
    }
    Token(out, Record(kHandshake, "HELLO"));
    status = SEC_I_CONTINUE_NEEDED;
  } else {
    return SEC_E_INVALID_TOKEN;
  }
  Extra(in, taken);
  return status;
}

SECURITY_STATUS WINAPI Decrypt(PCtxtHandle, PSecBufferDesc desc, unsigned long, unsigned long*) {
  SecBuffer* b = desc->pBuffers;
  auto* p = static_cast<std::uint8_t*>(b[0].pvBuffer);
  const std::size_t n = b[0].cbBuffer;
  const std::size_t whole = WholeRecord(p, n);
  if (!whole) return SEC_E_INCOMPLETE_MESSAGE;
  if (p[0] == kAlert) return SEC_I_CONTEXT_EXPIRED;
  if (p[0] == kHandshake) {
    if (g_provider.delivery == kExtraWhole) {
      // Not taken: the whole record, and what follows it, is left for the handshake call.
      b[0] = {0, SECBUFFER_STREAM_HEADER, p};
      b[1] = {0, SECBUFFER_DATA, p};
      b[2] = {0, SECBUFFER_STREAM_TRAILER, p};
      b[3] = {static_cast<unsigned long>(n), SECBUFFER_EXTRA, p};
      return SEC_I_RENEGOTIATE;
    }
    // Kept: the record is the provider's now; its DATA buffer is the handshake message,
    // no application data; EXTRA (when anything follows) is what follows.
    g_provider.kept.push_back(Body(p));
    b[0] = {5, SECBUFFER_STREAM_HEADER, p};
    b[1] = {static_cast<unsigned long>(whole - 5), SECBUFFER_DATA, p + 5};
    b[2] = {0, SECBUFFER_STREAM_TRAILER, p + whole};
    b[3] = n > whole ? SecBuffer{static_cast<unsigned long>(n - whole), SECBUFFER_EXTRA, p + whole}
                     : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    return SEC_I_RENEGOTIATE;
  }
  if (p[0] != kData) return SEC_E_DECRYPT_FAILURE;
  b[0] = {5, SECBUFFER_STREAM_HEADER, p};
  b[1] = {static_cast<unsigned long>(whole - 5), SECBUFFER_DATA, p + 5};
  b[2] = {0, SECBUFFER_STREAM_TRAILER, p + whole};
  if (n > whole) b[3] = {static_cast<unsigned long>(n - whole), SECBUFFER_EXTRA, p + whole};
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI Encrypt(PCtxtHandle, unsigned long, PSecBufferDesc desc, unsigned long) {
  SecBuffer* b = desc->pBuffers;
  auto* h = static_cast<std::uint8_t*>(b[0].pvBuffer);
  const unsigned long n = b[1].cbBuffer;
  h[0] = kData, h[1] = 3, h[2] = 3, h[3] = std::uint8_t(n >> 8), h[4] = std::uint8_t(n);
  b[2].cbBuffer = 0;
  if (g_provider.incomplete || !g_provider.kept.empty()) g_provider.encryptedMidMessage = true;
  g_provider.events += "E";
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI Query(PCtxtHandle, unsigned long attribute, void* buffer) {
  if (attribute == SECPKG_ATTR_STREAM_SIZES) {
    auto* sizes = static_cast<SecPkgContext_StreamSizes*>(buffer);
    sizes->cbHeader = 5;
    sizes->cbTrailer = 0;
    sizes->cbMaximumMessage = 16384;
    sizes->cBuffers = 4;
    sizes->cbBlockSize = 16;
    return SEC_E_OK;
  }
  if (attribute == SECPKG_ATTR_CONNECTION_INFO) {
    auto* info = static_cast<SecPkgContext_ConnectionInfo*>(buffer);
    std::memset(info, 0, sizeof *info);
    info->dwProtocol = g_provider.protocol;
    info->aiCipher = CALG_AES_256;
    info->aiHash = CALG_SHA_384;
    info->aiExch = CALG_ECDH_EPHEM;
    return SEC_E_OK;
  }
  return SEC_E_UNSUPPORTED_FUNCTION;  // no certificate, no cipher-suite name
}

class StandInProvider : public ::testing::Test {
protected:
  SecurityFunctionTableA table = {};
  std::unique_ptr<TLSPlugin> plugin;

  void SetUp() override {
    LoadBuiltinUiTexts();  // the channel's failures are texts of the string table
    Start({});
  }

  struct Setup {
    Delivery delivery = kExtraWhole;  // how post-handshake messages are delivered
    DWORD protocol = kTls13;
    Renegotiation renegotiation = kNewHello;
    bool asksCertificate = false;
    bool refuseNewCredentials = false;
    Bytes early;  // the server's records that came in the same read as its last handshake message
  };
  void FillTable() {
    table.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    table.AcquireCredentialsHandleA = Acquire;
    table.FreeCredentialHandle = FreeCred;
    table.InitializeSecurityContextA = Initialize;
    table.DeleteSecurityContext = DeleteContext;
    table.ApplyControlToken = ApplyControl;
    table.QueryContextAttributesA = Query;
    table.FreeContextBuffer = FreeBuffer;
    table.EncryptMessage = Encrypt;
    table.DecryptMessage = Decrypt;
  }
  // The handshake, as the VeNCrypt loop runs it, over a provider that answers that way.
  void Start(const Setup& setup) {
    plugin.reset();
    room_ = nullptr;
    g_provider = Provider();
    g_provider.delivery = setup.delivery;
    g_provider.protocol = setup.protocol;
    g_provider.renegotiation = setup.renegotiation;
    g_provider.refuseNewCredentials = setup.refuseNewCredentials;
    FillTable();
    std::unique_ptr<TLSSession> session = NewSChannelSession("tls.example", &table);
    ASSERT_NE(session, nullptr);
    ByteBuffer in, out;
    ASSERT_TRUE(session->Handshake(in, out)) << session->Error();
    ASSERT_EQ(Bytes(out.Data(), out.Data() + out.Size()), Record(kHandshake, "HELLO"));
    out.Clear();
    const bool finishedDue = setup.asksCertificate && setup.protocol == kTls12;
    const Bytes flight = Cat({Record(kHandshake, setup.asksCertificate ? "WORLD-CERTREQ" : "WORLD"),
                              finishedDue ? Bytes() : setup.early});
    in.Append(flight.data(), flight.size());
    ASSERT_TRUE(session->Handshake(in, out)) << session->Error();
    if (setup.asksCertificate) {
      // An empty Certificate went out, and nothing else: the viewer has no certificate.
      ASSERT_EQ(Bytes(out.Data(), out.Data() + out.Size()), Record(kHandshake, "NOCERT"));
      ASSERT_TRUE(g_provider.credentialsAsked);
    }
    if (finishedDue) {
      ASSERT_EQ(session->GetState(), TLSSession::kHandshaking);
      const Bytes finished = Cat({Record(kHandshake, "FINISHED"), setup.early});
      in.Append(finished.data(), finished.size());
      ASSERT_TRUE(session->Handshake(in, out)) << session->Error();
    }
    ASSERT_EQ(session->GetState(), TLSSession::kEstablished);
    plugin.reset(new TLSPlugin(std::move(session), in));
  }

  // Reads want plain bytes through the receive contract from the server's bytes; "" and
  // the channel's text when it fails, or when the bytes run out (a later call goes on
  // where this one stopped, as a read that waits for the server would).
  std::string Read(const Bytes& wire, std::size_t want, std::string* error) {
    std::string got(want, '\0');
    std::size_t at = 0;
    for (int round = 0; round < (1 << 20); round++) {
      if (!room_) {
        int raw = -1;
        std::uint8_t* room = plugin->Decrypt(nullptr, static_cast<int>(want), &raw);
        if (!room || raw < 0 || raw > 1) {
          *error = plugin->ErrorText();
          return "";
        }
        if (raw == 1) room_ = room;
      }
      if (room_) {
        if (at >= wire.size()) {
          *error = "the server sent no more";
          return "";
        }
        *room_ = wire[at++];
        room_ = nullptr;
      }
      int done = 0;
      if (!plugin->Decrypt(reinterpret_cast<std::uint8_t*>(&got[0]), static_cast<int>(want), &done)) {
        *error = plugin->ErrorText();
        return "";
      }
      if (done == static_cast<int>(want)) return got;
    }
    *error = "no end";
    return "";
  }
  std::uint8_t* room_ = nullptr;  // the raw byte the channel asked for, not read yet
  Bytes Send(const std::string& text) {
    int n = 0;
    std::uint8_t* r = plugin->Encrypt(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()), &n);
    return r ? Bytes(r, r + n) : Bytes();
  }
  // The records the channel owes for what it held, as the reading thread takes them.
  Bytes Owed() {
    int n = 0;
    std::uint8_t* r = plugin->TakeReady(&n);
    return r ? Bytes(r, r + n) : Bytes();
  }
};

// Each way the provider may deliver a message, with the records arriving one read at a
// time or together with the handshake's end: the data that follows arrives intact, and
// what the message asks of the client goes out ahead of the next record.
TEST_F(StandInProvider, MessagesAfterTheHandshakeGoBackToTheProvider) {
  struct Case {
    const char* what;
    Bytes wire;
    int messages;
    Bytes owed;  // what goes out ahead of the next record
  } cases[] = {
      {"a session ticket", Cat({Record(kHandshake, "TICKET"), Record(kData, "abc")}), 1, {}},
      {"two tickets, the data behind them",
       Cat({Record(kHandshake, "TICKET"), Record(kHandshake, "TICKET"), Record(kData, "abc")}), 2, {}},
      {"a message over two records",
       Cat({Record(kHandshake, "SPLIT"), Record(kHandshake, "rest"), Record(kData, "abc")}), 1, {}},
      {"a key update that asks for one back", Cat({Record(kHandshake, "KEYUPDATE-REQUESTED"), Record(kData, "abc")}),
       1, Record(kHandshake, "KEYUPDATE")},
  };
  const struct {
    const char* what;
    Delivery delivery;
  } deliveries[] = {{"the message left as EXTRA", kExtraWhole},
                    {"the message kept, EXTRA only what follows it, or none", kKept}};
  for (const auto& d : deliveries) {
    for (bool early : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(d.what) + (early ? ", with the handshake's end: " : ", read by read: ") + c.what);
        const Bytes wire = Cat({Record(kData, "before"), c.wire});
        Start({d.delivery, kTls13, kNewHello, false, false, early ? wire : Bytes()});
        std::string error;
        EXPECT_EQ(Read(early ? Bytes() : wire, 9, &error), "beforeabc") << error;
        EXPECT_EQ(std::count(g_provider.events.begin(), g_provider.events.end(), 'M'), c.messages);
        EXPECT_EQ(Send("ok"), Cat({c.owed, Record(kData, "ok")}));
        EXPECT_EQ(Send("again"), Record(kData, "again"));
      }
    }
  }
}

// A record enciphered while the server's message waits for its next record would go out
// in the middle of it; a sender that waited for the rest would wait on the network. Key
// and pointer events sent meanwhile are held, the sender returns at once, and the records
// go out, in order, when the reader has the rest: taken by the reading thread, or ahead of
// the next record sent.
TEST_F(StandInProvider, SendersNeverWaitForAnIncompleteMessage) {
  const std::string key("\x04\x01\x00\x00\x00\x00\xff\x0d", 8), pointer("\x05\x00\x00\x10\x00\x20", 6);
  for (Delivery delivery : {kExtraWhole, kKept}) {
    for (bool reader : {true, false}) {
      SCOPED_TRACE(std::string(delivery == kKept ? "kept" : "extra") +
                   (reader ? ", taken by the reader" : ", ahead of the next send"));
      Start({delivery});
      std::string error;
      // The server's message stops half-way; the reader has read all there is.
      EXPECT_EQ(Read(Cat({Record(kData, "x"), Record(kHandshake, "SPLIT")}), 2, &error), "");
      EXPECT_EQ(error, "the server sent no more");
      ASSERT_TRUE(g_provider.incomplete || !g_provider.kept.empty());
      for (const std::string* event : {&key, &pointer, &key}) {
        int n = -1;
        EXPECT_NE(plugin->Encrypt(reinterpret_cast<const std::uint8_t*>(event->data()), int(event->size()), &n), nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(plugin->Holding());
      }
      EXPECT_FALSE(plugin->ReadyPending());
      EXPECT_EQ(Owed(), Bytes());
      EXPECT_EQ(g_provider.events, "");
      // The rest of the message, then data.
      EXPECT_EQ(Read(Cat({Record(kHandshake, "rest"), Record(kData, "y")}), 2, &error), "xy") << error;
      EXPECT_TRUE(plugin->ReadyPending());
      const Bytes held = Record(kData, key + pointer + key);
      if (reader) {
        EXPECT_EQ(Owed(), held);
        EXPECT_EQ(Send("next"), Record(kData, "next"));
      } else {
        EXPECT_EQ(Send("next"), Cat({held, Record(kData, "next")}));
        EXPECT_EQ(Owed(), Bytes());
      }
      EXPECT_FALSE(plugin->Holding());
      EXPECT_FALSE(plugin->ReadyPending());
      EXPECT_FALSE(g_provider.encryptedMidMessage);
      EXPECT_EQ(g_provider.events, "MEE");
    }
  }
}

// A message that never completes ends the channel with its text once what it makes the
// channel hold passes a bound: the raw records read while waiting for its rest, or the
// plain bytes sent meanwhile. The sender is never held up.
TEST_F(StandInProvider, AMessageThatNeverCompletesEndsTheChannel) {
  const std::string piece(16000, 'n');
  for (Delivery delivery : {kExtraWhole, kKept}) {
    SCOPED_TRACE(delivery == kKept ? "kept" : "extra");
    {
      SCOPED_TRACE("the server goes on sending the message");
      Start({delivery});
      Bytes wire = Cat({Record(kData, "x"), Record(kHandshake, "NEVER")});
      for (int i = 0; i < 40; i++) wire = Cat({wire, Record(kHandshake, piece)});
      std::string error;
      EXPECT_EQ(Read(wire, 2, &error), "");
      EXPECT_EQ(error, "The server's TLS message did not complete");
      EXPECT_EQ(Send("late"), Bytes());
    }
    {
      SCOPED_TRACE("the viewer goes on sending");
      Start({delivery});
      std::string error;
      EXPECT_EQ(Read(Cat({Record(kData, "x"), Record(kHandshake, "NEVER")}), 2, &error), "");
      EXPECT_EQ(error, "the server sent no more");
      const std::string chunk(64 * 1024, 'k');
      // 1 MiB held; what would pass it ends the channel.
      int sent = 0, n = -1;
      while (sent < 64 && plugin->Encrypt(reinterpret_cast<const std::uint8_t*>(chunk.data()), int(chunk.size()), &n)) {
        EXPECT_EQ(n, 0);
        sent++;
      }
      EXPECT_EQ(sent, 16);
      EXPECT_STREQ(plugin->ErrorText(), "The server's TLS message did not complete");
      EXPECT_EQ(Owed(), Bytes());
      EXPECT_EQ(g_provider.events, "");
    }
  }
}

// The viewer has no client certificate, and none of the user's may go out: the provider
// is told to use only the credentials given, and they say no default ones.
TEST_F(StandInProvider, NoClientCertificateIsLeftToTheProvider) {
  for (bool refuseNew : {false, true}) {
    SCOPED_TRACE(refuseNew ? "a provider that knows only SCHANNEL_CRED" : "SCH_CREDENTIALS");
    Start({kExtraWhole, kTls13, kNewHello, false, refuseNew});
    EXPECT_EQ(g_provider.credentialVersion, refuseNew ? DWORD(SCHANNEL_CRED_VERSION) : DWORD(SCH_CREDENTIALS_VERSION));
    EXPECT_EQ(g_provider.credentialFlags & (SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION),
              DWORD(SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION));
    EXPECT_EQ(g_provider.credentialFlags & SCH_CRED_AUTO_CRED_VALIDATION, 0u);
    EXPECT_EQ(g_provider.contextFlags, 0xC11Cu | ISC_REQ_USE_SUPPLIED_CREDS);
  }
}

TEST_F(StandInProvider, TheAnswerToAKeyUpdateGoesOutAheadOfTheNextRecord) {
  std::string error;
  EXPECT_EQ(Read(Cat({Record(kHandshake, "KEYUPDATE-REQUESTED"), Record(kData, "x")}), 1, &error), "x") << error;
  EXPECT_EQ(Send("hi"), Cat({Record(kHandshake, "KEYUPDATE"), Record(kData, "hi")}));
  EXPECT_EQ(Send("again"), Record(kData, "again"));
}

// Before TLS 1.3 a handshake message after the handshake is a request for a new one, which
// the channel refuses at once with its text, whatever the provider would answer to it and
// whether the server goes on sending or waits for the ClientHello: no ClientHello goes
// out, no sender is held, and the channel has ended.
TEST_F(StandInProvider, ARequestForANewHandshakeIsRefused) {
  for (Renegotiation answer : {kNewHello, kWaitsForServer}) {
    for (Delivery delivery : {kExtraWhole, kKept}) {
      for (bool keepsSending : {true, false}) {
        SCOPED_TRACE(std::string(answer == kNewHello ? "a new ClientHello" : "waits for the server") +
                     (delivery == kKept ? ", kept" : ", extra") + (keepsSending ? ", data follows" : ", server waits"));
        Start({delivery, kTls12, answer});
        std::string error;
        const Bytes wire = Cat({Record(kData, "x"), Record(kHandshake, "HELLO-REQUEST"),
                                keepsSending ? Record(kData, "more") : Bytes()});
        EXPECT_EQ(Read(wire, keepsSending ? 5 : 2, &error), "");
        EXPECT_EQ(error, "Renegotiation request not implemented");
        EXPECT_FALSE(plugin->Holding());
        EXPECT_EQ(Send("hi"), Bytes());
        EXPECT_EQ(Owed(), Bytes());
        EXPECT_EQ(Read({}, 1, &error), "");
        EXPECT_EQ(error, "Renegotiation request not implemented");
      }
    }
  }
}

// A server that asks for a client certificate, under TLS 1.2 and 1.3: the provider asks
// for credentials once, gets none, sends an empty Certificate, and the session goes on.
TEST_F(StandInProvider, AServerThatAsksForACertificateGetsNone) {
  for (DWORD protocol : {kTls12, kTls13}) {
    SCOPED_TRACE(protocol == kTls12 ? "TLS 1.2" : "TLS 1.3");
    Start({kExtraWhole, protocol, kNewHello, true, false, Record(kData, "early")});
    std::string error;
    EXPECT_EQ(Read(Record(kData, "abc"), 8, &error), "earlyabc") << error;
    EXPECT_EQ(Send("ok"), Record(kData, "ok"));
  }
}

// A provider that asks for credentials again each time it is called cannot make the
// handshake spin: the session gives up with its text after a bounded number of calls, and
// what the provider offered with its question (a certificate it found) never goes out.
TEST_F(StandInProvider, AProviderThatKeepsAskingForCredentialsEndsTheHandshake) {
  g_provider = Provider();
  g_provider.asksEveryTime = true;
  FillTable();
  std::unique_ptr<TLSSession> session = NewSChannelSession("tls.example", &table);
  ASSERT_NE(session, nullptr);
  ByteBuffer in, out;
  ASSERT_TRUE(session->Handshake(in, out)) << session->Error();
  out.Clear();
  const Bytes flight = Record(kHandshake, "WORLD-CERTREQ");
  in.Append(flight.data(), flight.size());
  EXPECT_FALSE(session->Handshake(in, out));
  EXPECT_EQ(session->Error(), "Handshake cannot be completed");
  EXPECT_GT(g_provider.credentialAnswers, 1);
  EXPECT_LE(g_provider.credentialAnswers, 64);
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_NE(session->GetState(), TLSSession::kEstablished);
}

}  // namespace
