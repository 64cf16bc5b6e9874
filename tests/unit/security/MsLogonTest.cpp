// The logon schemes with a user name: the key agreement (its bounds and the server values
// that would give a guessable key), and both schemes over socket pairs: where user name
// and password come from, the bytes on the wire, and what a reconnect uses.
// DES responses and long stored forms were computed with an independent DES (Python's
// pycryptodome, key bytes bit-reversed); the chained blocks of type 113 are unchained
// here, block by block, with the DES that the DES tests check against published answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/Log.h"
#include "app/UiText.h"
#include "security/DH.h"
#include "security/Des.h"
#include "security/StoredPassword.h"
#include "tests/unit/session/SessionTestSupport.h"
#include "tests/unit/security/HexBytes.h"
#include "tests/unit/security/SecretTrace.h"

using namespace sessiontest;

namespace {

// The bound on every value of the agreement: a modulus of exactly 2^31 is accepted, while 2^31 + 1
// as modulus or generator, and 2^31 as the server's public value, are refused as exceeding it.
constexpr std::uint64_t kTwo31 = 0x80000000ull;
// The largest value below that bound, and prime; the ordinary runs below use it as modulus with
// generator 7.
constexpr std::uint64_t kPrime = 2147483647;  // 2^31 - 1

using testhex::Hex;

// Eight bytes, most significant first: the loop fills index 7 down to 0, shifting v right by one
// byte each step, so U64(0x0102) is six zero bytes followed by 01 02.
Bytes U64(std::uint64_t v) {
  Bytes b(8);
  for (int i = 7; i >= 0; i--, v >>= 8) b[i] = static_cast<std::uint8_t>(v);
  return b;
}

// The inverse of U64, reading eight bytes from offset at, first byte most significant; b.at throws
// std::out_of_range when fewer than eight bytes remain, so a short reply fails loudly instead of
// reading past the end.
std::uint64_t ReadU64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; i++) v = (v << 8) | b.at(at + i);
  return v;
}

// Right-to-left binary powering, for the server's side of the agreement.
std::uint64_t ServerPow(std::uint64_t base, std::uint64_t exp, std::uint64_t mod) {
  // Every modulus used with it here is at most 2^31, so each product stays below 2^62, within 64
  // bits. Trace of 5^6 mod 23: the exponent is 110 in binary, base goes 5, 2, 4, and result picks
  // up 2, then 2 * 4 = 8.
  std::uint64_t result = 1;
  // Reduces the base first, so the first squaring already works on a value below mod.
  base %= mod;
  for (; exp; exp >>= 1) {
    if (exp & 1) result = result * base % mod;
    base = base * base % mod;
  }
  return result;
}

// Undoes DES chained from the key as initial vector.
Bytes Unchain(const Bytes& data, const Bytes& key) {
  DesKeySchedule schedule;
  // The schedule is built once, for deciphering, from the same eight key bytes that also serve as
  // the first chaining value.
  DesMakeSchedule(key.data(), kDesDecipher, &schedule);
  Bytes out(data.size());
  // The first block is XORed with the key itself, and each later block with the ciphertext block
  // before it.
  Bytes previous = key;
  // Only whole 8-byte blocks are undone: the 256-byte user field gives 32 blocks, the 64-byte
  // password field 8, and a trailing partial block would stay zero in out.
  for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
    // DesRounds works on two 32-bit halves, high half first, so each block is split from its
    // big-endian reading and rejoined the same way after the rounds.
    std::uint32_t w[2] = {static_cast<std::uint32_t>(ReadU64(data, at) >> 32),
                          static_cast<std::uint32_t>(ReadU64(data, at))};
    DesRounds(w, schedule);
    Bytes plain = U64((std::uint64_t(w[0]) << 32) | w[1]);
    for (int i = 0; i < 8; i++) out[at + i] = plain[i] ^ previous[i];
    // The chaining value is this block's ciphertext, not its plaintext, which is why it is taken
    // from data.
    previous.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at) + 8);
  }
  return out;
}

// A field of n bytes: text, then zeros.
Bytes Field(const std::string& text, std::size_t n) {
  // Resize pads with zeros or cuts longer text to n, so Field("kim", 256) is k, i, m and 253
  // zeros.
  Bytes b(text.begin(), text.end());
  b.resize(n, 0);
  return b;
}

// The text of a NUL-padded field.
std::string Text(const Bytes& field) {
  // Everything before the first NUL; with no NUL, find gives npos and substr keeps the whole
  // field.
  std::string s(field.begin(), field.end());
  return s.substr(0, s.find('\0'));
}

// Returns an empty string when f returns, and the message when f throws Except; any other
// exception leaves this function and fails the test.
std::string Outcome(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const Except& e) {
    return e.Message();
  }
}

// ---- The key agreement ----

class KeyAgreement : public ::testing::Test {
protected:
  void SetUp() override { LoadBuiltinUiTexts(); }  // the agreement's failures are texts of the string table
};

TEST_F(KeyAgreement, GeneratorAndModulusAreBounded) {
  // One construction per case; an empty outcome means the DH was built without throwing.
  struct Case {
    std::uint64_t generator, modulus;
    const char* outcome;
  } cases[] = {
      {2, kTwo31, ""},
      {5, 23, ""},
      {2, kTwo31 + 1, "Input exceeds maxNum"},
      {kTwo31 + 1, kTwo31 + 2, "Input exceeds maxNum"},
      {5, ~0ull, "Input exceeds maxNum"},
      {7, 5, "Generator is larger than modulus"},
      {0, 0, "Modulus is too small"},
      {1, 1, "Modulus is too small"},
      {2, 2, "Modulus is too small"},
      {0, 23, "Generator is out of range"},
      {1, 23, "Generator is out of range"},
      {22, 23, "Generator is out of range"},  // order 2: only the keys 1 and 22
      {23, 23, "Generator is out of range"},  // the public value would be 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.generator) + ", " + std::to_string(c.modulus));
    // The constructor alone applies these bounds: nothing else is called on the object.
    EXPECT_EQ(Outcome([&] { DH dh(c.generator, c.modulus); }), c.outcome);
  }
}

TEST_F(KeyAgreement, BothSidesAgreeAndEachRunDrawsAFreshValue) {
  std::set<std::uint64_t> publics;
  for (int i = 0; i < 8; i++) {
    // Two independent sides with the same generator and prime modulus, built anew each round so
    // each draws its own private value.
    DH a(7, kPrime), b(7, kPrime);
    // CreateInterKey draws the private value and returns the side's public value; it has to come
    // before ComputeSharedKey.
    std::uint64_t pa = a.CreateInterKey(), pb = b.CreateInterKey();
    EXPECT_GE(pa, 2u);
    EXPECT_LT(pa, kPrime);
    std::uint64_t key = a.ComputeSharedKey(pb);
    // Both sides reach (7^a)^b = (7^b)^a mod p.
    EXPECT_EQ(key, b.ComputeSharedKey(pa));
    EXPECT_GE(key, 2u);
    // Both public values of every round go into one set, sixteen in all; the bound below leaves
    // room for a few chance repeats.
    publics.insert(pa);
    publics.insert(pb);
  }
  // Sixteen agreements within a second: a private value drawn from a time-seeded generator
  // would repeat.
  EXPECT_GT(publics.size(), 12u);
}

TEST_F(KeyAgreement, ServerValuesThatGiveAGuessableKeyAreRefused) {
  struct Case {
    std::uint64_t generator, modulus, server;
    const char* outcome;
  } cases[] = {
      // 7 generates the whole group mod 23, so only a private value that the client never
      // keeps (a multiple of 22) could make the key 1. (8 generates only 11 elements: with
      // one private value in 22 the key was 1 and rightly refused, and the case failed.)
      {5, 23, 7, ""},
      {5, 23, kTwo31, "interKey larger than maxNum"},
      {5, 23, ~0ull, "interKey larger than maxNum"},
      {5, 23, 0, "interKey out of range"},
      {5, 23, 1, "interKey out of range"},
      {5, 23, 22, "interKey out of range"},
      {5, 23, 23, "interKey out of range"},
      {5, 23, 30, "interKey out of range"},
      // 2^30 is no prime: (2^15)^x mod 2^30 is 0 for every x >= 2.
      {3, 1u << 30, 1u << 15, "The key agreement would give a weak key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.server));
    // A fresh DH per case; CreateInterKey runs first because the shared key needs the private
    // value it draws.
    DH dh(c.generator, c.modulus);
    dh.CreateInterKey();
    // Only ComputeSharedKey is inside Outcome, so each case tests the check of the server's value
    // alone: 0, 1, m - 1, m and a value above m are refused mod 23, while 2^31 and beyond fail the
    // bound first.
    EXPECT_EQ(Outcome([&] { dh.ComputeSharedKey(c.server); }), c.outcome);
  }
  // Generator 2 with modulus 2^31 passes the bounds, but 2^x mod 2^31 is 0 from x = 31 on.
  DH even(2, kTwo31);
  // Here the weak-key check fires already in CreateInterKey, on the viewer's own public value,
  // before any server value is seen.
  EXPECT_EQ(Outcome([&] { even.CreateInterKey(); }), "The key agreement would give a weak key");
}

TEST_F(KeyAgreement, PowersAndByteOrder) {
  // Computed with Python's pow().
  EXPECT_EQ(PowMod(5, 6, 23), 8u);
  EXPECT_EQ(PowMod(123456789, 987654321, kPrime), 1077769156u);
  // kPrime - 1 is -1 mod p and the exponent 2^63 + 5 is odd, so the power is p - 1; the exponent
  // also uses the top bit of 64.
  EXPECT_EQ(PowMod(kPrime - 1, (1ull << 63) + 5, kPrime), kPrime - 1);
  EXPECT_EQ(PowMod(3, ~0ull, kTwo31), 715827883u);
  // A modulus just below 2^32, above the agreement's own bound: PowMod itself still takes it.
  EXPECT_EQ(PowMod(65537, 4294967295u, 4294967291u), 5243056u);

  std::uint8_t b[8];
  // Int64ToBytes writes the most significant byte first, the same order U64 uses in this file.
  Int64ToBytes(0x0102030405060708ull, b);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(BytesToInt64(b), 0x0102030405060708ull);
  // A top byte of 0xff must come back whole in the high byte with the low 0x01 in place, so the
  // reading is unsigned.
  const std::uint8_t high[8] = {0xff, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(BytesToInt64(high), 0xff00000000000001ull);
}

// ---- The schemes over socket pairs ----

struct Entry {
  // login false stands for a cancelled dialog; otherwise the three texts are what the dialog
  // returns.
  bool login;
  std::string user, password, domain;
};

class LogonSession : public TestSession {
public:
  using TestSession::TestSession;
  // Each dialog type asked, in order, so tests can count dialogs and check their kind.
  std::vector<AuthDialogType> asked;
  // Scripted answers, taken from the front, one per dialog.
  std::deque<Entry> entries;
  // Public here, unlike the other overrides, so a test can call the type 2 logon directly without
  // a server having chosen it.
  void AuthMsLogonI() override { RfbSession::AuthMsLogonI(); }

protected:
  // Both forward to RfbSession's own implementation, so the schemes under test run unchanged in
  // this session.
  void AuthPasswordChallenge() override { RfbSession::AuthPasswordChallenge(); }
  void AuthMsLogonII() override { RfbSession::AuthMsLogonII(); }
  bool AskCredentials(AuthDialogType type, const char*, const char*, AuthEntry* entry) override {
    asked.push_back(type);
    // A dialog with no scripted answer fails the test and is answered as cancelled.
    if (entries.empty()) {
      ADD_FAILURE() << "the dialog was not expected";
      return false;
    }
    Entry e = entries.front();
    entries.pop_front();
    // The entry is consumed even when it cancels, so a second dialog needs a second entry.
    if (!e.login) return false;
    // snprintf cuts each text to the size of its field and always ends it with a NUL.
    std::snprintf(entry->user, sizeof entry->user, "%s", e.user.c_str());
    std::snprintf(entry->password, sizeof entry->password, "%s", e.password.c_str());
    std::snprintf(entry->domain, sizeof entry->domain, "%s", e.domain.c_str());
    return true;
  }
};

// A logon session whose dialog answers with fixed texts (no scripted copies of them that
// the test itself would let go of).
class FixedLogonSession : public LogonSession {
public:
  using LogonSession::LogonSession;
  const char* user = "";
  const char* password = "";

protected:
  // Every dialog gets the same two texts; nothing is counted, and the domain is left as the entry
  // had it.
  bool AskCredentials(AuthDialogType, const char*, const char*, AuthEntry* entry) override {
    std::snprintf(entry->user, sizeof entry->user, "%s", user);
    std::snprintf(entry->password, sizeof entry->password, "%s", password);
    return true;
  }
};

class Logon : public SessionFixture {
protected:
  // A view of the session, which session owns after SetUp; it dangles once session is reset.
  LogonSession* ls = nullptr;

  // Tests with case tables call SetUp again for each case, every call building a fresh session,
  // and call TearDown after it.
  void SetUp() override {
    SessionFixture::SetUp();
    ls = new LogonSession(opts);
    session.reset(ls);
    session->connectTo = s[0];
  }
  // The session object, with its m_credentials and remembered entries, survives; only the socket
  // pair is new, so a second Connect shows what a reconnect reuses.
  void Reconnect() {
    session->CloseSocket();
    NewPair();
    session->connectTo = s[0];
  }
  // Writes the command-line user and password into opts; tests call it after SetUp and before
  // Connect.
  void SetCommandLine(const std::string& user, const std::string& password) {
    std::snprintf(opts.m_user, sizeof opts.m_user, "%s", user.c_str());
    std::snprintf(opts.m_password, sizeof opts.m_password, "%s", password.c_str());
  }
  // A session whose dialog answers with these texts, and the server's bytes sent; with
  // serverStops the server hangs up where its SecurityResult would come.
  void StartFixed(const char* user, const char* password, Bytes server, bool serverStops) {
    auto* fixed = new FixedLogonSession(opts);
    session.reset(fixed);
    session->connectTo = s[0];
    fixed->user = user;
    fixed->password = password;
    // Drops the 4-byte SecurityResult and the ServerInit after it, so the server's bytes end just
    // after what the viewer needs before sending its credentials.
    if (serverStops) server.resize(server.size() - 4 - ServerInit(16, 8, Rgb888(), "l").size());
    ServerSend(server);
    // Closing makes the viewer's read of the SecurityResult meet end of stream instead of waiting.
    if (serverStops) ServerClose();
  }
  void HoldLongStored(const char* password, const char* user) {
    // Puts a long stored form and a remembered user name into the session's credentials, the state
    // that a type 113 logon leaves behind.
    EncryptStoredPassword32(session->m_credentials.longStoredPassword, password);
    std::snprintf(session->m_credentials.rememberedUser, sizeof session->m_credentials.rememberedUser, "%s", user);
  }
};

// Type 113: the server's private value is 6, so its public value is g^6 mod m.
class LogonII : public Logon {
protected:
  // With the server's private value fixed, the test computes the shared key from the viewer's
  // public value alone: clientPublic^6 mod m equals (g^6)^c, the key the viewer derived.
  static constexpr std::uint64_t kServerPrivate = 6;

  static Bytes Server(std::uint64_t g = 7, std::uint64_t m = kPrime) {
    return ServerWith(g, m, ServerPow(g, kServerPrivate, m));
  }
  static Bytes ServerWith(std::uint64_t g, std::uint64_t m, std::uint64_t server) {
    // Version 3.8 and a list of one type, 113; then generator, modulus and the server's public
    // value as 8 bytes each, most significant first, 38 bytes before the SecurityResult of 0 and
    // ServerInit.
    return Cat({B("RFB 003.008\n"), {1, 113}, U64(g), U64(m), U64(server), U32(0), ServerInit(16, 8, Rgb888(), "l")});
  }
  struct Sent {
    std::uint64_t clientPublic = 0;
    Bytes user, password;  // unchained
    bool complete = false;
  };
  // The viewer's answer: version, choice, its public value, the two chained fields.
  Sent Received(std::uint64_t m = kPrime) {
    Sent r;
    Bytes b = ViewerSent();
    if (b.size() < 13 + 8) return r;
    r.clientPublic = ReadU64(b, 13);
    if (b.size() < 13 + 8 + 256 + 64) return r;
    // The shared key as eight bytes, most significant first, is both the DES key and the first
    // chaining value of each field.
    Bytes key = U64(ServerPow(r.clientPublic, kServerPrivate, m));
    r.user = Unchain(Bytes(b.begin() + 21, b.begin() + 21 + 256), key);
    r.password = Unchain(Bytes(b.begin() + 21 + 256, b.begin() + 21 + 256 + 64), key);
    r.complete = b.size() > 13 + 8 + 256 + 64 && b[13 + 8 + 256 + 64] == 1;  // then ClientInit
    return r;
  }
};

TEST_F(LogonII, WhereUserAndPasswordComeFrom) {
  // One character more than the 254 the user field carries and seven more than the 63 of the
  // password field, as the expected values of the third case show.
  const std::string longName(255, 'n');
  const std::string longPassword(70, 'p');
  struct Case {
    const char* name;
    std::string cmdUser, cmdPassword;
    const char* storedPassword;  // long stored form held by the connection
    const char* rememberedUser;
    std::vector<Entry> dialog;
    std::string user, password;  // what the server reads
  } cases[] = {
      {"command line", "kim", "pass word", nullptr, "", {}, "kim", "pass word"},
      {"command line before the long stored form", "kim", "pass word", "other", "lee", {}, "kim", "pass word"},
      {"command line, long values cut", longName, longPassword, nullptr, "", {}, longName.substr(0, 254),
       longPassword.substr(0, 63)},
      {"long stored form", "", "", "thirty-three characters, too long", "lee", {}, "lee",
       "thirty-three characters, too lon"},
      {"a user name alone is no command-line logon", "kim", "", "stored", "lee", {}, "lee", "stored"},
      {"dialog", "", "", nullptr, "", {{true, "kim", "pw", ""}}, "kim", "pw"},
      {"dialog, password alone on the command line", "", "cmd", nullptr, "", {{true, "kim", "", ""}}, "kim", ""},
      {"dialog, long user name", "", "", nullptr, "", {{true, std::string(255, 'u'), "pw", ""}},
       std::string(254, 'u'), "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetCommandLine(c.cmdUser, c.cmdPassword);
    // nullptr means the connection holds no long stored form.
    if (c.storedPassword) HoldLongStored(c.storedPassword, c.rememberedUser);
    ls->entries.assign(c.dialog.begin(), c.dialog.end());
    ServerSend(Server());
    ASSERT_EQ(Connect(), "");
    Sent r = Received();
    EXPECT_TRUE(r.complete);
    EXPECT_GE(r.clientPublic, 2u);
    EXPECT_LT(r.clientPublic, kPrime);
    // Whole fields are compared, so the zero padding after the text must match too.
    EXPECT_EQ(r.user, Field(c.user, 256));
    EXPECT_EQ(r.password, Field(c.password, 64));
    EXPECT_EQ(ls->asked.size(), c.dialog.size());
    for (AuthDialogType t : ls->asked) EXPECT_EQ(t, kAuthLogon);
    // What was used is remembered: the long stored form (32 characters) and the user name.
    EXPECT_EQ(std::string(DecryptStoredPassword32(session->m_credentials.longStoredPassword).c_str()),
              c.password.substr(0, 32));
    EXPECT_EQ(std::string(session->m_credentials.rememberedUser), c.user);
    TearDown();
  }
}

TEST_F(LogonII, DialogEntriesServeTheReconnect) {
  ls->entries = {{true, "kim", "pw", ""}};
  ServerSend(Server());
  ASSERT_EQ(Connect(), "");
  Sent first = Received();
  Reconnect();
  // Another generator and modulus give another shared key and other ciphertext, yet the unchained
  // fields stay the same and no second dialog comes.
  ServerSend(Server(5, 1000003));
  ASSERT_EQ(Connect(), "");
  Sent second = Received(1000003);
  EXPECT_EQ(ls->asked.size(), 1u);
  EXPECT_EQ(Text(second.user), "kim");
  EXPECT_EQ(Text(second.password), "pw");
  EXPECT_EQ(first.user, second.user);
}

TEST_F(LogonII, ThePasswordLeavesNoCopyBehind) {
  for (bool serverStops : {false, true}) {
    SCOPED_TRACE(serverStops ? "the server hangs up after the credentials" : "accepted");
    SetUp();
    const char* const password = "Lg2-s3cr3t-pass";
    // When serverStops, the server's bytes end early, so the run covers both a finished logon and
    // one broken off after the credentials went out.
    StartFixed("kim", password, Server(), serverStops);
    std::string outcome;
    EXPECT_EQ(secrettrace::LeftBehind({password}, [&] { outcome = Connect(); }), "");
    // A finished logon gives an empty outcome; a hang-up gives an error text.
    EXPECT_EQ(outcome.empty(), !serverStops) << outcome;
    TearDown();
  }
}

TEST_F(LogonII, CancelledDialogEndsQuietlyAfterThePublicValue) {
  ls->entries = {{false, "", "", ""}};
  ServerSend(Server());
  EXPECT_EQ(Connect(), "quiet: Authentication canceled");
  Bytes sent = ViewerSent();
  EXPECT_EQ(sent.size(), 12u + 1 + 8);  // the public value went out before the question
  // Nothing was remembered: the long stored form starts with a zero byte.
  EXPECT_EQ(session->m_credentials.longStoredPassword[0], 0);
}

TEST_F(LogonII, KeyAgreementIsLoggedAtLevel100WithoutTheKey) {
  // 64-bit numbers printed whole, in every C runtime the viewer is built for.
  const std::string file = ::testing::TempDir() + "keb_mslogon_log.txt";
  // A file left by an earlier run would hold lines of its own.
  std::remove(file.c_str());
  // Mode and level are saved here and restored right after Connect, before any assertion can end
  // the test, so a failure never leaves logging at level 100 into this file.
  const int mode = kebLog.GetMode(), level = kebLog.GetLevel();
  kebLog.SetFile(file.c_str(), false);
  kebLog.SetMode(Log::ToFile);
  kebLog.SetLevel(100);
  SetCommandLine("kim", "pw");
  ServerSend(Server());
  std::string outcome = Connect();
  kebLog.SetMode(mode);
  kebLog.SetLevel(level);
  ASSERT_EQ(outcome, "");
  Sent r = Received();
  char line[200], key[40];
  // The exact line, with the viewer's public value read back from the wire, since the test cannot
  // know the viewer's private value.
  std::snprintf(line, sizeof line, "After DH: g=7, m=2147483647, i=%llu\n",
                static_cast<unsigned long long>(r.clientPublic));
  // The shared key hides the credentials: it is never logged.
  std::snprintf(key, sizeof key, "%llu", static_cast<unsigned long long>(ServerPow(r.clientPublic, kServerPrivate, kPrime)));
  std::string text;
  // Read whole in binary mode; if the file cannot be opened, text stays empty and the search for
  // the line fails.
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  std::remove(file.c_str());
  EXPECT_NE(text.find(line), std::string::npos) << text;
  if (std::strlen(key) >= 6) {  // short numbers turn up anywhere
    EXPECT_EQ(text.find(key), std::string::npos) << text;
  }
  // No key label appears either, whatever its value.
  EXPECT_EQ(text.find("key="), std::string::npos) << text;
  // The log also names where the credentials came from, here the command line.
  EXPECT_NE(text.find("Command line MS-Logon.\n"), std::string::npos);
}

TEST_F(LogonII, HostileValuesEndTheHandshakeBeforeAnyCredentials) {
  const std::string refused = "error: The server's key agreement values were refused: ";
  struct Case {
    std::uint64_t g, m, server;
    const char* reason;
    bool publicSent;  // the viewer's public value went out before the refusal
  } cases[] = {
      {0, 0, 5, "Modulus is too small", false},
      {1, 1, 1, "Modulus is too small", false},
      {0, 23, 8, "Generator is out of range", false},
      {1, 23, 8, "Generator is out of range", false},
      {23, 23, 8, "Generator is out of range", false},
      {7, 5, 2, "Generator is larger than modulus", false},
      {2, kTwo31 + 1, 8, "Input exceeds maxNum", false},
      {~0ull, ~0ull, ~0ull, "Input exceeds maxNum", false},
      {5, 23, 0, "interKey out of range", true},
      {5, 23, 1, "interKey out of range", true},
      {5, 23, 22, "interKey out of range", true},
      {5, 23, 23, "interKey out of range", true},
      {5, 23, kTwo31, "interKey larger than maxNum", true},
      {3, 1u << 30, 1u << 15, "The key agreement would give a weak key", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.g) + ", " + std::to_string(c.m) + ", " + std::to_string(c.server));
    SetUp();
    SetCommandLine("kim", "pw");
    ServerSend(ServerWith(c.g, c.m, c.server));
    EXPECT_EQ(Connect(), refused + c.reason);
    // Generator and modulus are judged before the viewer sends anything after its choice; the
    // server's public value only after the viewer's own value went out, hence 13 or 21 bytes.
    EXPECT_EQ(ViewerSent().size(), 12u + 1 + (c.publicSent ? 8 : 0));
    EXPECT_EQ(session->m_credentials.longStoredPassword[0], 0);
    TearDown();
  }
}

TEST_F(LogonII, ValuesCutShortAreAStreamError) {
  SetCommandLine("kim", "pw");
  Bytes all = Server();
  // Version, the two bytes of the list, generator and modulus, then 4 of the 8 bytes of the
  // server's public value: the stream ends inside the third value.
  ServerSend(Bytes(all.begin(), all.begin() + 12 + 2 + 20));
  ServerClose();
  std::string outcome = Connect();
  EXPECT_EQ(outcome.rfind("error: ", 0), 0u) << outcome;
  // Only version and choice went out: the viewer's public value follows the reading of all three
  // values.
  EXPECT_EQ(ViewerSent().size(), 13u);
}

TEST_F(LogonII, ThreeThreeServerChoosesItWithMinusSix) {
  SetCommandLine("kim", "pw");
  Bytes all = Server();
  // In 3.3 the server names the type as a 4-byte value, 0xFFFFFFFA, which is -6 as a signed 32-bit
  // number; the rest skips the 12-byte version and 2-byte list of Server().
  ServerSend(Cat({B("RFB 003.003\n"), U32(0xFFFFFFFA), Bytes(all.begin() + 14, all.end())}));
  ASSERT_EQ(Connect(), "");
  Bytes sent = ViewerSent();
  // In 3.3 the viewer sends no choice byte, so every offset is one less than in Received: public
  // value at 12, user field at 20, ClientInit at 340.
  ASSERT_GT(sent.size(), 12u + 8 + 256 + 64);
  EXPECT_EQ(sent[12 + 8 + 256 + 64], 1);  // ClientInit
  Bytes key = U64(ServerPow(ReadU64(sent, 12), kServerPrivate, kPrime));
  EXPECT_EQ(Text(Unchain(Bytes(sent.begin() + 20, sent.begin() + 276), key)), "kim");
}

// Type 2 after type 112 (3.3 only).
class LogonI : public Logon {
protected:
  // 64 distinct bytes, 0xA0 to 0xDF, so any byte that goes wrong shows in the mask recovered from
  // the echo.
  static Bytes Block() {
    Bytes b(64);
    for (int i = 0; i < 64; i++) b[i] = static_cast<std::uint8_t>(0xA0 + i);
    return b;
  }
  // Version 3.3, type 112, the 64-byte block, the 16-byte challenge, the SecurityResult (0
  // accepts) and ServerInit.
  static Bytes Server(std::uint32_t result = 0) {
    return Cat({B("RFB 003.003\n"), U32(112), Block(), kChallenge(), U32(result), ServerInit(16, 8, Rgb888(), "l")});
  }
  static Bytes kChallenge() { return Hex("00112233445566778899aabbccddeeff"); }
  // The long stored form: first block enciphered (hex given), then characters 9-32.
  static Bytes LongForm(const char* firstBlockHex, const std::string& password) {
    // Eight enciphered bytes from hex, then the password from its ninth character, zero-padded or
    // cut to 24: for kTwelve, hars and 20 zeros, 32 bytes in all.
    Bytes b = Hex(firstBlockHex);
    Bytes rest = Field(password.size() > 8 ? password.substr(8) : "", 24);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  }
  struct Sent {
    Bytes user, domain, mask, response;
    bool complete = false;
  };
  Sent Received() {
    Sent r;
    Bytes b = ViewerSent();
    // The viewer's reply: user field at 12, second name at 268, the block at 524, the 16-byte
    // response at 588 and ClientInit at 604.
    if (b.size() < 12 + 256 + 256 + 64 + 16) return r;
    auto at = [&](std::size_t from, std::size_t n) {
      return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
    };
    r.user = at(12, 256);
    r.domain = at(268, 256);
    Bytes block = at(524, 64), sent = Block();
    // Bytes 32 to 63 of the block come back as the server sent them.
    EXPECT_EQ(Bytes(block.begin() + 32, block.end()), Bytes(sent.begin() + 32, sent.end()));
    // XOR with the server's block recovers what the viewer masked into the first 32 bytes: the
    // long stored form, or 32 zeros when none was held.
    for (int i = 0; i < 32; i++) r.mask.push_back(block[i] ^ sent[i]);
    r.response = at(588, 16);
    r.complete = b.size() > 12 + 256 + 256 + 64 + 16 && b[12 + 256 + 256 + 64 + 16] == 1;  // then ClientInit
    return r;
  }
};

// Responses and first blocks of the long stored forms of these passwords.
const char* const kTwelve = "twelve chars";
const char* const kTwelveResponse = "1fd1bc0ab2e97551077e59050afff1c8";
const char* const kTwelveBlock = "6a4b1d062c6ea737";
const char* const kSecretResponse = "f1c4a27cfbb1dd7eff9d95d137c8ced5";
const char* const kSecretBlock = "df4e39cf200eb67d";
const char* const kEmptyResponse = "74f4ae777aa431e89ca4757b2414f4d7";
const char* const kEmptyBlock = "999f05e2bc5577c5";
const char* const kEightResponse = "8b9603ea1b649430d595c4247bd2bb95";  // "12345678"
const char* const kEightBlock = "bb7caf92e52fd64e";

TEST_F(LogonI, WhereUserAndPasswordComeFrom) {
  struct Case {
    const char* name;
    std::string cmdUser, cmdPassword;
    const char* storedPassword;  // the 8-byte form
    const char* longStored;      // the long form, with the remembered user name
    std::vector<Entry> dialog;
    std::string user, domain;
    const char* response;
    Bytes mask;  // the long stored form carried in the block (zeros: none held)
  } cases[] = {
      {"command line: twelve characters masked, eight in the response", "kim", kTwelve, nullptr, nullptr, {}, "kim",
       "", kTwelveResponse, LongForm(kTwelveBlock, kTwelve)},
      {"stored password, no user name", "", "", "secret", nullptr, {}, "", "", kSecretResponse, Bytes(32, 0)},
      {"stored password before the long form", "", "", "secret", kTwelve, {}, "", "", kSecretResponse,
       LongForm(kTwelveBlock, kTwelve)},
      {"long stored form", "", "", nullptr, kTwelve, {}, "lee", "", kTwelveResponse, LongForm(kTwelveBlock, kTwelve)},
      {"a password alone on the command line is dropped", "", "secret", nullptr, nullptr,
       {{true, "kim", kTwelve, ""}}, "kim", "", kTwelveResponse, LongForm(kTwelveBlock, kTwelve)},
      {"a user name alone on the command line is dropped", "kim", "", nullptr, nullptr, {{true, "", "secret", ""}}, "",
       "", kSecretResponse, LongForm(kSecretBlock, "")},
      {"dialog: a user name with an empty password", "", "", nullptr, nullptr, {{true, "kim", "", ""}}, "kim", "",
       kEmptyResponse, LongForm(kEmptyBlock, "")},
      {"dialog: no user name, the password cut to eight", "", "", nullptr, nullptr,
       {{true, "", "123456789abc", ""}}, "", "", kEightResponse, LongForm(kEightBlock, "")},
      {"dialog: second name and a long user name", "", "", nullptr, nullptr,
       {{true, std::string(255, 'u'), kTwelve, "DOM"}}, std::string(254, 'u'), "DOM", kTwelveResponse,
       LongForm(kTwelveBlock, kTwelve)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetCommandLine(c.cmdUser, c.cmdPassword);
    // When the 8-byte stored form is held, the response comes from it even if a long form is also
    // held, and no user name is sent.
    if (c.storedPassword) EncryptStoredPassword(session->m_credentials.storedPassword.bytes, c.storedPassword);
    // The long form always comes with the remembered user lee, which the long stored form case
    // sends as user.
    if (c.longStored) HoldLongStored(c.longStored, "lee");
    ls->entries.assign(c.dialog.begin(), c.dialog.end());
    ServerSend(Server());
    ASSERT_EQ(Connect(), "");
    Sent r = Received();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.user, Field(c.user, 256));
    EXPECT_EQ(r.domain, Field(c.domain, 256));
    EXPECT_EQ(r.response, Hex(c.response));
    // A password cut to eight characters leaves everything after the first block of the masked
    // form zero.
    EXPECT_EQ(r.mask, c.mask);
    EXPECT_EQ(ls->asked.size(), c.dialog.size());
    // Type 2 asks with kAuthLogonUnsecured, where type 113 asks with kAuthLogon.
    for (AuthDialogType t : ls->asked) EXPECT_EQ(t, kAuthLogonUnsecured);
    TearDown();
  }
}

TEST_F(LogonI, ThePasswordAndTheMaskedBlockLeaveNoCopyBehind) {
  // The block sent back carries the password's long form: bytes 8 to 31 are its
  // characters 9 to 32, masked with the server's block.
  const Bytes longForm = LongForm(kTwelveBlock, kTwelve), block = Block();
  std::string masked;
  // The first 32 bytes exactly as they cross the wire, so the search covers the masked form as
  // well as the plain password.
  for (int i = 0; i < 32; i++) masked += static_cast<char>(block[i] ^ longForm[i]);
  for (bool serverStops : {false, true}) {
    SCOPED_TRACE(serverStops ? "the server hangs up after the credentials" : "accepted");
    SetUp();
    StartFixed("kim", kTwelve, Server(), serverStops);
    std::string outcome;
    // The masked form is sought in two pieces, its first block and then characters 9 to 24,
    // alongside the password itself.
    EXPECT_EQ(secrettrace::LeftBehind({kTwelve, masked.substr(0, 8), masked.substr(8, 16)},
                                      [&] { outcome = Connect(); }),
              "");
    EXPECT_EQ(outcome.empty(), !serverStops) << outcome;
    if (!serverStops) {
      EXPECT_EQ(Received().mask, longForm);
    }
    TearDown();
  }
}

TEST_F(LogonI, DialogEntriesServeTheReconnect) {
  ls->entries = {{true, "kim", kTwelve, ""}};
  ServerSend(Server());
  ASSERT_EQ(Connect(), "");
  Sent first = Received();
  Reconnect();
  ServerSend(Server());
  ASSERT_EQ(Connect(), "");
  Sent second = Received();
  EXPECT_EQ(ls->asked.size(), 1u);
  EXPECT_EQ(second.user, first.user);
  // The second run reuses the dialog's password: the same response to the same challenge and the
  // same masked long form.
  EXPECT_EQ(second.response, Hex(kTwelveResponse));
  EXPECT_EQ(second.mask, LongForm(kTwelveBlock, kTwelve));
}

TEST_F(LogonI, DialogCancelledOrEmptySendsNothing) {
  struct Case {
    Entry entry;
    const char* outcome;
  } cases[] = {
      {{false, "", "", ""}, "quiet: Authentication canceled"},
      {{true, "", "", ""}, "warning: Empty password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    SetUp();
    ls->entries = {c.entry};
    ServerSend(Server());
    EXPECT_EQ(Connect(), c.outcome);
    // Nothing beyond the version went out: the dialog comes before any of the logon's bytes are
    // written.
    EXPECT_EQ(ViewerSent(), B("RFB 003.003\n"));
    EXPECT_EQ(session->m_credentials.longStoredPassword[0], 0);
    TearDown();
  }
}

// A SecurityResult of 1 ends the connection with this text and no reason from the server.
TEST_F(LogonI, RefusedLogonFailsWithoutAReason) {
  SetCommandLine("kim", kTwelve);
  ServerSend(Server(1));
  EXPECT_EQ(Connect(), "warning: KEB authentication failed!");
}

TEST_F(LogonI, WithoutTheLogonRequestItRefusesToRun) {
  // Called directly, with no type 112 chosen before it, the logon throws at once.
  EXPECT_THROW(ls->AuthMsLogonI(), WarningException);
  // The second call only reads the message; EXPECT_THROW above already fails the test if nothing
  // is thrown.
  try {
    ls->AuthMsLogonI();
  } catch (const WarningException& e) {
    EXPECT_STREQ(e.Message(), "AuthMsLogonI should not be called!");
  }
}

TEST_F(LogonI, ListFormServersCannotChooseIt) {
  // 112 is not among the types a 3.7/3.8 viewer accepts: the plain password scheme runs.
  SetCommandLine("kim", "secret");
  // A 3.8 list of two types, 112 and 2, then the 16-byte challenge of type 2.
  ServerSend(Cat({B("RFB 003.008\n"), {2, 112, 2}, kChallenge(), U32(0), ServerInit(16, 8, Rgb888(), "l")}));
  ASSERT_EQ(Connect(), "");
  Bytes sent = ViewerSent();
  ASSERT_GE(sent.size(), 12u + 1 + 16);
  // The viewer chose type 2, and its 16 bytes at offset 13 equal the response of secret to the
  // same challenge used in the type 112 cases.
  EXPECT_EQ(sent[12], 2);
  EXPECT_EQ(Bytes(sent.begin() + 13, sent.begin() + 29), Hex(kSecretResponse));
}

}  // namespace
