// Security type 19 (VeNCrypt) over a socket pair: the version and sub-type negotiation,
// the certificate rules (a stored thumbprint, the prompt, a refusal that sends the close
// notification) and the Plain credentials inside the channel. The TLS provider is a
// stand-in whose records have the TLS framing (5-byte header) around plain bytes, so the
// server's side can be written byte for byte; the real provider is tested under Wine
// against Xvnc.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Exception.h"
#include "app/IniStore.h"
#include "app/UiText.h"
#include "security/TLSSession.h"
#include "tests/unit/security/SecretTrace.h"
#include "tests/unit/security/StandIns.h"
#include "tests/unit/session/SessionTestSupport.h"

using namespace sessiontest;

namespace {

const std::string kThumbprint = standin::kStandInThumbprint;

using standin::StandInTls;

Bytes Records(const Bytes& plain, std::size_t piece = 16384) {
  Bytes out;
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    const std::size_t n = std::min(piece, plain.size() - at);
    out.insert(out.end(), {23, 3, 3, std::uint8_t(n >> 8), std::uint8_t(n)});
    out.insert(out.end(), plain.begin() + at, plain.begin() + at + n);
  }
  return out;
}

class VeNCryptSession : public TestSession {
public:
  using TestSession::TestSession;
  bool chainHolds = false;
  std::string thumbprint = kThumbprint;
  bool accept = true, dontAsk = false;
  std::vector<std::string> prompts;
  std::vector<AuthDialogType> dialogs;
  StandInTls* lastTls = nullptr;  // the session's, while it lives
  std::function<void()> duringPrompt;  // runs inside the certificate prompt, on the handshake's thread
  std::atomic<int> reconnects{0};
  std::function<void()> onReconnected;  // runs on the reconnect thread once it has reconnected

protected:
  void AuthVeNCrypt() override { RfbSession::AuthVeNCrypt(); }
  std::unique_ptr<TLSSession> NewTlsSession() override {
    std::unique_ptr<StandInTls> tls(new StandInTls);
    tls->chainHolds = chainHolds;
    tls->thumbprint = thumbprint;
    lastTls = tls.get();
    return tls;
  }
  void Reconnected() override {
    reconnects++;
    if (onReconnected) onReconnected();
  }
  bool ConfirmCertificate(TLSSession&, const char* error, bool* ask) override {
    if (duringPrompt) duringPrompt();
    prompts.push_back(error);
    *ask = dontAsk;
    return accept;
  }
  bool AskCredentials(AuthDialogType type, const char*, const char*, AuthEntry* entry) override {
    dialogs.push_back(type);
    std::snprintf(entry->user, sizeof entry->user, "typed user");
    std::snprintf(entry->password, sizeof entry->password, "typed pw");
    return true;
  }
};

class VeNCryptTest : public SessionFixture {
protected:
  VeNCryptSession* vs = nullptr;
  std::filesystem::path optionsFile;

  void SetUp() override {
    SessionFixture::SetUp();
    vs = new VeNCryptSession(opts);
    session.reset(vs);
    session->connectTo = s[0];
    session->schemesSucceed = true;
    std::snprintf(session->m_host, sizeof session->m_host, "tls.example");
    session->m_port = 5900;
    optionsFile = std::filesystem::temp_directory_path() /
                  ("keb-vencrypt-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   ".keb");
    std::filesystem::remove(optionsFile);
    std::snprintf(opts.m_optionfile, sizeof opts.m_optionfile, "%s", optionsFile.string().c_str());
  }
  void TearDown() override {
    SessionFixture::TearDown();
    std::filesystem::remove(optionsFile);
  }
  std::string Remembered() {
    char v[80] = "";
    OpenIniFile(optionsFile.string().c_str())->GetString("thumbprint", "tls.example:5900", "", v, sizeof v);
    return v;
  }
  // The server's side up to the sub-type list.
  static Bytes Offer(std::initializer_list<std::uint32_t> subtypes) {
    Bytes b = Cat({B("RFB 003.008\n"), {1, 19}, {0, 2}, {0}, {static_cast<std::uint8_t>(subtypes.size())}});
    for (std::uint32_t t : subtypes) b = Cat({b, U32(t)});
    return b;
  }
  static Bytes Rest() { return Records(Cat({U32(0), ServerInit(16, 8, Rgb888(), "tls")})); }
  // What the viewer sent up to and including its sub-type choice.
  static Bytes Chose(std::uint32_t subtype) { return Cat({B("RFB 003.008\n"), {19}, {0, 2}, U32(subtype)}); }

  // A TLS session (sub-type 260) whose server has begun a message after the handshake
  // without finishing it, and a thread reading one byte of data meanwhile. However the
  // test leaves, the reader ends: the server's end closes.
  struct SplitMessageReader {
    VeNCryptTest& t;
    std::uint8_t got = 0;
    std::string error;
    std::atomic<bool> done{false};
    std::thread thread;

    explicit SplitMessageReader(VeNCryptTest& test) : t(test) {}
    ~SplitMessageReader() { Join(); }
    // Connects, lets the server begin its message and starts the reader; false when the
    // connection failed.
    bool Start() {
      t.vs->chainHolds = true;
      t.ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
      if (t.Connect() != "") return false;
      t.ViewerSent();  // the handshake's bytes
      t.ServerSend({22, 3, 3, 0, 5, 'S', 'P', 'L', 'I', 'T'});
      thread = std::thread([this] {
        try {
          t.session->ReadExact(&got, 1);
        } catch (const Exception& e) {
          error = e.Message();
        }
        done = true;
      });
      return true;
    }
    void Join() {
      if (!thread.joinable()) return;
      t.ServerClose();
      thread.join();
    }
  };
};

TEST_F(VeNCryptTest, SubTypeChoiceAndWhatFollowsIt) {
  struct Case {
    std::initializer_list<std::uint32_t> offered;
    std::uint32_t chosen;
    Bytes credentials;  // what the viewer sends inside TLS before ClientInit
  } cases[] = {
      {{258, 2}, 2, {}},  // 258 is not taken; 2 runs without TLS
      {{262, 256}, 262, Cat({U32(4), U32(2), B("user"), B("pw")})},
      {{256, 262}, 256, Cat({U32(4), U32(2), B("user"), B("pw")})},
      {{258, 260}, 260, {}},
      {{261}, 261, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    SetUp();
    std::snprintf(opts.m_user, sizeof opts.m_user, "user");
    std::snprintf(opts.m_password, sizeof opts.m_password, "pw");
    vs->chainHolds = true;
    const bool tls = c.chosen != 2;
    ServerSend(tls ? Cat({Offer(c.offered), {1}, B("WORLD"), Rest()})
                   : Cat({Offer(c.offered), U32(0), ServerInit(16, 8, Rgb888(), "tls")}));
    ASSERT_EQ(Connect(), "");
    const Bytes sent = ViewerSent();
    const Bytes head = Chose(c.chosen);
    ASSERT_GE(sent.size(), head.size() + 5);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + head.size()), head);
    EXPECT_EQ(session->m_channel != nullptr, tls);
    const bool password = c.chosen == 2 || c.chosen == 261;
    EXPECT_EQ(session->schemes, password ? std::vector<std::string>{"password"} : std::vector<std::string>{});
    if (tls) {
      EXPECT_EQ(Bytes(sent.begin() + head.size(), sent.begin() + head.size() + 5), B("HELLO"));
      if (!c.credentials.empty()) {
        const Bytes first(sent.begin() + head.size() + 5, sent.begin() + head.size() + 10 + c.credentials.size());
        EXPECT_EQ(first, Records(c.credentials));
      }
    }
    EXPECT_TRUE(vs->prompts.empty());
    TearDown();
  }
}

TEST_F(VeNCryptTest, NegotiationFailures) {
  struct Case {
    Bytes server;
    const char* outcome;
    Bytes sentAfterType;  // what the viewer wrote after its type choice
  } cases[] = {
      {Cat({B("RFB 003.008\n"), {1, 19}, {0, 1}}), "warning: Unsupported version", {0, 0}},
      {Cat({B("RFB 003.008\n"), {1, 19}, {0, 2}, {1}}), "warning: Server reported unsupported version", {0, 2}},
      {Cat({B("RFB 003.008\n"), {1, 19}, {0, 2}, {0}, {2}, U32(258), U32(1)}), "warning: No valid sub-type", {0, 2}},
      {Cat({B("RFB 003.008\n"), {1, 19}, {0, 2}, {0}, {1}, U32(260), {0}}), "warning: Server unsupported sub-type",
       Cat({{0, 2}, U32(260)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    SetUp();
    ServerSend(c.server);
    EXPECT_EQ(Connect(), c.outcome);
    EXPECT_EQ(ViewerSent(), Cat({B("RFB 003.008\n"), {19}, c.sentAfterType}));
    TearDown();
  }
}

TEST_F(VeNCryptTest, CertificateRememberedPromptedOrRefused) {
  // Not remembered: asked; "Don't ask anymore" stores the thumbprint under host:port.
  vs->dontAsk = true;
  ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
  ASSERT_EQ(Connect(), "");
  ASSERT_EQ(vs->prompts.size(), 1u);
  EXPECT_EQ(vs->prompts[0], "untrusted root (0x800B0109)");
  EXPECT_EQ(Remembered(), kThumbprint);

  // The same certificate again: no question.
  session->CloseSocket();
  NewPair();
  session->connectTo = s[0];
  ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
  ASSERT_EQ(Connect(), "");
  EXPECT_EQ(vs->prompts.size(), 1u);

  // Another certificate on the same host and port is asked about again.
  session->CloseSocket();
  NewPair();
  session->connectTo = s[0];
  vs->thumbprint = "ff" + kThumbprint.substr(2);
  vs->dontAsk = false;
  ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
  ASSERT_EQ(Connect(), "");
  EXPECT_EQ(vs->prompts.size(), 2u);
  EXPECT_EQ(Remembered(), kThumbprint);

  // Refused: the close notification goes out, and the end is quiet.
  SetUp();
  vs->accept = false;
  ServerSend(Cat({Offer({262}), {1}, B("WORLD")}));
  EXPECT_EQ(Connect(), "quiet: Authentication cancelled");
  EXPECT_EQ(ViewerSent(), Cat({Chose(262), B("HELLO"), B("BYE")}));
  EXPECT_EQ(Remembered(), "");
}

TEST_F(VeNCryptTest, PlainAsksForCredentialsWhenNoPasswordIsKnown) {
  vs->chainHolds = true;
  ServerSend(Cat({Offer({262}), {1}, B("WORLD"), Rest()}));
  ASSERT_EQ(Connect(), "");
  EXPECT_EQ(vs->dialogs, std::vector<AuthDialogType>{kAuthLogon});
  const Bytes sent = ViewerSent();
  const std::size_t at = Chose(262).size() + 5;
  const Bytes creds = Cat({U32(10), U32(8), B("typed user"), B("typed pw")});
  ASSERT_GE(sent.size(), at + 5 + creds.size());
  EXPECT_EQ(Bytes(sent.begin() + at, sent.begin() + at + 5 + creds.size()), Records(creds));
  EXPECT_STREQ(session->m_credentials.channelUser, "typed user");
  EXPECT_STREQ(session->m_credentials.clearPassword, "typed pw");
}

TEST_F(VeNCryptTest, PlainCredentialsLeaveNoCopyBehind) {
  // The stand-in provider does not encipher: what the viewer sent through the channel is
  // in the clear in the socket's buffers, which the session keeps; the channel's own
  // queues and every other copy must be wiped.
  for (bool serverStops : {false, true}) {
    SCOPED_TRACE(serverStops ? "the server hangs up after the credentials" : "accepted");
    SetUp();
    vs->chainHolds = true;
    ServerSend(Cat({Offer({262}), {1}, B("WORLD"), serverStops ? Bytes() : Rest()}));
    if (serverStops) ServerClose();
    std::string outcome;
    EXPECT_EQ(secrettrace::LeftBehind({"typed pw"}, [&] {
                outcome = Connect();
                session->m_channel.reset();
              }),
              "");
    EXPECT_EQ(outcome.empty(), !serverStops) << outcome;
    TearDown();
  }
}

// While a message of the server after the handshake waits for its next record, the window
// thread's key and pointer events are held by the channel and their senders return at
// once (a sender that waited for the rest would wait on the network, with the send lock
// held); the reading thread sends them, in one piece and in order, once it has the rest.
TEST_F(VeNCryptTest, InputDuringAnIncompleteServerMessageIsHeldNotWaitedFor) {
  SplitMessageReader reader(*this);
  ASSERT_TRUE(reader.Start());
  ASSERT_NE(vs->lastTls, nullptr);
  ASSERT_TRUE(WaitFor([&] { return vs->lastTls->MessageIncomplete(); }, 60));
  session->SendKeyEvent(0xff0d, true);
  session->SendPointerEvent(16, 32, 1);
  session->SendKeyEvent(0xff0d, false);
  EXPECT_TRUE(session->FlushOutputBuffer(true, 5));
  // The rest of the message, and one byte of data for the reader.
  ServerSend(Cat({{22, 3, 3, 0, 4}, B("rest"), Records(B("x"))}));
  ASSERT_TRUE(WaitFor([&] { return reader.done.load(); }, 60));
  EXPECT_EQ(reader.error, "");
  EXPECT_EQ(reader.got, 'x');
  EXPECT_FALSE(vs->lastTls->encryptedMidMessage);
  const Bytes keyDown = {4, 1, 0, 0, 0, 0, 0xff, 0x0d}, pointer = {5, 1, 0, 16, 0, 32}, keyUp = {4, 0, 0, 0, 0, 0, 0xff, 0x0d};
  EXPECT_EQ(ViewerSent(), Records(Cat({keyDown, pointer, keyUp})));
  // The channel sends at once again.
  session->SendKeyEvent(0x61, true);
  EXPECT_TRUE(session->FlushOutputBuffer(true, 5));
  EXPECT_EQ(ViewerSent(), Records(Bytes{4, 1, 0, 0, 0, 0, 0, 0x61}));
}

// What the channel held when the connection was lost dies with it: the reconnected
// session's channel starts empty, sends at once, and nothing of the old one reaches the
// new server.
TEST_F(VeNCryptTest, AReconnectStartsWithNothingHeld) {
  SplitMessageReader reader(*this);
  ASSERT_TRUE(reader.Start());
  ASSERT_TRUE(WaitFor([&] { return vs->lastTls->MessageIncomplete(); }, 60));
  session->SendKeyEvent(0x61, true);
  EXPECT_TRUE(session->FlushOutputBuffer(true, 5));
  // The server goes away with its message unfinished.
  reader.Join();
  EXPECT_TRUE(reader.done.load());
  EXPECT_NE(reader.error, "");

  ASSERT_TRUE(session->ResetForReconnect(5000));
  NewPair();
  session->connectTo = s[0];
  ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
  ASSERT_EQ(Connect(), "");
  const Bytes held = Records(Bytes{4, 1, 0, 0, 0, 0, 0, 0x61});
  const Bytes handshake = ViewerSent();
  EXPECT_EQ(std::search(handshake.begin(), handshake.end(), held.begin(), held.end()), handshake.end());
  session->SendKeyEvent(0x62, true);
  EXPECT_TRUE(session->FlushOutputBuffer(true, 5));
  EXPECT_EQ(ViewerSent(), Records(Bytes{4, 1, 0, 0, 0, 0, 0, 0x62}));
}

// Key and pointer events from another thread (the window's) during a reconnect: while the
// reconnect thread's handshake runs they are dropped, so none lands inside the handshake's
// byte stream in the clear, and none is inside the old channel while the handshake replaces
// it. The handshake waits in the certificate prompt until the sender has made a hundred
// more calls; the new server must see the handshake whole and then only TLS records.
TEST_F(VeNCryptTest, InputDuringAReconnectHandshakeIsDroppedAndNeverMeetsTheReplacedChannel) {
  vs->chainHolds = true;
  ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
  ASSERT_EQ(Connect(), "");
  ViewerSent();
  ServerClose();  // the server goes away; the frame window resets for a reconnect
  ASSERT_TRUE(session->ResetForReconnect(5000));

  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (int i = 0; !stop && i < 10000000; i++) {
      try {
        session->SendPointerEvent(i % 64, 3, static_cast<std::uint8_t>(i & 1));
        session->SendKeyEvent(0x61, (i & 1) != 0);
        session->FlushOutputBuffer(true, 5);
      } catch (const Exception&) {
        // The lost connection's channel may refuse; the sender goes on, as the window does.
      }
      calls++;
    }
  });
  struct Join {
    std::function<void()> end;
    ~Join() { end(); }
  } join{[&] {
    stop = true;
    sender.join();
  }};

  NewPair();
  session->connectTo = s[0];
  vs->chainHolds = false;  // the new server's certificate is prompted for: the handshake waits there
  bool senderRan = false;
  vs->duringPrompt = [&] {
    const int before = calls.load();
    senderRan = WaitFor([&] { return calls.load() >= before + 100; }, 60);
  };
  vs->onReconnected = [&] { stop = true; };  // a few events after the handshake are enough
  ServerSend(Cat({Offer({260}), {1}, B("WORLD"), Rest()}));
  // The new server reads all the while, so that no send waits for room.
  Bytes sent;
  std::atomic<bool> senderDone{false};
  std::thread drain([&] {
    std::uint8_t buf[4096];
    for (int rounds = 0; rounds < 1000000; rounds++) {
      if (rdr::WaitReadable(s[1], 100) <= 0) {
        if (senderDone) break;
        continue;
      }
      const long n = rdr::SocketRecv(s[1], buf, sizeof buf);
      if (n <= 0) break;
      sent.insert(sent.end(), buf, buf + n);
    }
  });
  join.end = [&] {
    stop = true;
    sender.join();
    senderDone = true;
    drain.join();
  };
  session->instantPauses = true;
  ASSERT_TRUE(session->StartReconnectThread());
  ASSERT_TRUE(session->WaitForReconnectThread(60000));
  EXPECT_TRUE(senderRan);
  ASSERT_EQ(vs->reconnects.load(), 1);
  join.end();
  join.end = [] {};

  const Bytes head = Cat({Chose(260), B("HELLO")});
  ASSERT_GE(sent.size(), head.size());
  ASSERT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<long>(head.size())), head);
  // Then TLS records only, the first of them the ClientInit (the shared flag alone).
  std::vector<Bytes> records;
  std::size_t at = head.size();
  while (at + 5 <= sent.size()) {
    ASSERT_EQ(Bytes(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at) + 3), (Bytes{23, 3, 3}))
        << "a byte outside TLS records at " << at;
    const std::size_t n = (std::size_t(sent[at + 3]) << 8) | sent[at + 4];
    ASSERT_LE(at + 5 + n, sent.size());
    records.emplace_back(sent.begin() + static_cast<long>(at) + 5, sent.begin() + static_cast<long>(at + 5 + n));
    at += 5 + n;
  }
  EXPECT_EQ(at, sent.size());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].size(), 1u);
}

// A message of the server that never completes: senders hold their bytes and return at
// once, and the reading thread gives the message 60 s (the session's clock, moved on by
// the test), then fails the channel; the input held for it never goes out.
TEST_F(VeNCryptTest, AServerMessageLeftIncompleteFailsTheChannelAfterSixtySeconds) {
  vs->fakeClock = true;
  vs->fakeNowMs = 1000;
  SplitMessageReader reader(*this);
  ASSERT_TRUE(reader.Start());
  // The reader looks at the clock once the message is half in: that is when it started.
  ASSERT_TRUE(WaitFor([&] { return vs->clockReads.load() > 0; }, 60));
  ASSERT_TRUE(vs->lastTls->MessageIncomplete());
  session->SendKeyEvent(0xff0d, true);
  EXPECT_TRUE(session->FlushOutputBuffer(true, 5));
  // A millisecond short of the limit the reader looks again, and waits on.
  vs->fakeNowMs = 1000 + 60000 - 1;
  const int reads = vs->clockReads.load();
  ASSERT_TRUE(WaitFor([&] { return vs->clockReads.load() >= reads + 2; }, 60));
  EXPECT_FALSE(reader.done.load());
  // At the limit the channel fails, on the reading thread.
  vs->fakeNowMs = 1000 + 60000;
  ASSERT_TRUE(WaitFor([&] { return reader.done.load(); }, 60));
  EXPECT_EQ(reader.error, "The server's TLS message did not complete");
  // The channel has ended for senders too, and what it held never went out.
  std::string sendError;
  try {
    session->SendKeyEvent(0xff0d, false);
  } catch (const Exception& e) {
    sendError = e.Message();
  }
  EXPECT_EQ(sendError, "The server's TLS message did not complete");
  EXPECT_EQ(ViewerSent(), Bytes{});
  EXPECT_FALSE(vs->lastTls->encryptedMidMessage);
}

TEST(TLSPlugin, LongWritesAreCutIntoRecordsAndReadsWaitForWholeRecords) {
  std::unique_ptr<StandInTls> tls(new StandInTls);
  ByteBuffer in, out;
  tls->Handshake(in, out);
  const Bytes world = B("WORLD");
  in.Append(world.data(), world.size());
  ASSERT_TRUE(tls->Handshake(in, out));
  ByteBuffer left;
  const Bytes early = Records(B("early"));
  left.Append(early.data(), early.size());  // read by the handshake beyond its end
  TLSPlugin plugin(std::move(tls), left);

  Bytes data(20000);
  for (std::size_t i = 0; i < data.size(); i++) data[i] = static_cast<std::uint8_t>(i * 13);
  int n = 0;
  std::uint8_t* r = plugin.Encrypt(data.data(), static_cast<int>(data.size()), &n);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Bytes(r, r + n), Records(data));  // 16,384 and 3,616 bytes
  EXPECT_EQ(n, 20000 + 2 * 5);

  // Receive contract: the bytes the handshake left over come first; then one raw byte per
  // call until a whole record is in.
  auto read = [&](const Bytes& wire, std::size_t want) {
    Bytes got(want);
    std::size_t at = 0;
    for (int round = 0; round < 1000; round++) {
      int raw = -1;
      std::uint8_t* room = plugin.Decrypt(nullptr, static_cast<int>(want), &raw);
      if (!room || raw < 0 || raw > 1) return Bytes{};
      if (raw == 1) {
        if (at >= wire.size()) return Bytes{};
        *room = wire[at++];
      }
      int done = 0;
      if (!plugin.Decrypt(got.data(), static_cast<int>(want), &done)) return Bytes{};
      if (done == static_cast<int>(want)) return got;
    }
    return Bytes{};
  };
  EXPECT_EQ(read({}, 5), B("early"));
  EXPECT_EQ(read(Records(B("abcdefgh")), 3), B("abc"));
  EXPECT_EQ(read({}, 5), B("defgh"));
}

// The server closes the session while a sender keeps sending: reader and sender each end
// the channel, at the same time, and each sees the one text.
TEST(TLSPlugin, AFailureOnTheReadingThreadReachesTheSender) {
  LoadBuiltinUiTexts();  // the channel's failures are texts of the string table
  const std::string text = "Connection closed";
  for (int round = 0; round < 20; round++) {
    std::unique_ptr<StandInTls> tls(new StandInTls);
    ByteBuffer in, out, left;
    tls->Handshake(in, out);
    const Bytes world = B("WORLD");
    in.Append(world.data(), world.size());
    ASSERT_TRUE(tls->Handshake(in, out));
    TLSPlugin plugin(std::move(tls), left);
    std::atomic<bool> go{false};
    std::thread reader([&] {
      while (!go) std::this_thread::yield();
      const Bytes bad = {21, 3, 3, 0, 1, 0};
      for (std::size_t at = 0; at <= bad.size(); at++) {
        int raw = -1;
        std::uint8_t* room = plugin.Decrypt(nullptr, 1, &raw);
        if (!room || raw != 1 || at == bad.size()) break;
        *room = bad[at];
        std::uint8_t got;
        int done = 0;
        if (!plugin.Decrypt(&got, 1, &done)) break;
      }
    });
    go = true;
    const std::uint8_t data[] = {1, 2, 3};
    std::string seen;
    for (int sends = 0; sends < 1000000 && seen.empty(); sends++) {
      int n = 0;
      if (!plugin.Encrypt(data, 3, &n)) seen = plugin.ErrorText();
    }
    reader.join();
    EXPECT_EQ(seen, text);
    EXPECT_EQ(std::string(plugin.ErrorText()), text);
  }
}

}  // namespace
