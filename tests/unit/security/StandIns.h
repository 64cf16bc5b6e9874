// Stand-ins for the platform's cryptography, shared by the tests and the fuzzers that run
// the security handshakes without it: the RSA key exchange's provider (hashes, "RSA" and
// random numbers that are plain functions of their input) and a TLS session whose records
// are plain bytes in TLS framing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "security/RsaKex.h"
#include "security/Secret.h"
#include "security/TLSSession.h"
#include "tests/unit/security/TestAes.h"

namespace standin {

using Bytes = std::vector<std::uint8_t>;

const std::string kStandInThumbprint = "01-23-45-67-89-ab-cd-ef-01-23-45-67-89-ab-cd-ef-01-23-45-67";

// 20 or 32 bytes from FNV-1a over the parts, one 8-byte lane per counter value.
inline Bytes StandInHash(bool sha256, const std::vector<Bytes>& parts) {
  Bytes out;
  out.reserve(32);
  for (std::uint64_t lane = 0; out.size() < (sha256 ? 32u : 20u); lane++) {
    std::uint64_t h = 1469598103934665603ull ^ lane;
    for (const Bytes& p : parts)
      for (std::uint8_t b : p) h = (h ^ b) * 1099511628211ull;
    for (int i = 0; i < 8; i++) out.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
  }
  out.resize(sha256 ? 32 : 20);
  return out;
}

// "RSA": the data behind a 2-byte length, XOR-ed with 0x5A, zero-padded to the modulus.
inline Bytes StandInSeal(const Bytes& data, std::size_t modulusBytes) {
  Bytes out = {std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
  for (std::uint8_t b : data) out.push_back(static_cast<std::uint8_t>(b ^ 0x5A));
  out.resize(modulusBytes, 0);
  return out;
}
inline Bytes StandInOpen(const Bytes& cipher) {
  if (cipher.size() < 2) return {};
  std::size_t n = std::min<std::size_t>((cipher[0] << 8) | cipher[1], cipher.size() - 2);
  Bytes out;
  for (std::size_t i = 0; i < n; i++) out.push_back(static_cast<std::uint8_t>(cipher[2 + i] ^ 0x5A));
  return out;
}

struct StandInCrypto : RSAKEX::Crypto {
  std::uint32_t importedExponent = 0;
  std::size_t serverBytes = 0;
  int randomCalls = 0;
  bool shortCipher = false;  // EncryptForServer returns one byte less
  bool Open(std::string*) override { return true; }
  int imports = 0, encryptions = 0;
  bool ImportServerKey(const RSAKEX::RsaKey& key, std::uint32_t exponent, std::string*) override {
    imports++;
    importedExponent = exponent;
    serverBytes = key.Bytes();
    return true;
  }
  bool GenerateClientKey(int bits, RSAKEX::RsaKey* key, std::string*) override {
    *key = ClientKey(bits);
    return true;
  }
  static RSAKEX::RsaKey ClientKey(int bits) {
    RSAKEX::RsaKey k;
    k.bits = static_cast<std::uint32_t>(bits);
    for (int i = 0; i < bits / 8; i++) k.modulus.push_back(static_cast<std::uint8_t>(0xC0 + i));
    k.exponent.assign(static_cast<std::size_t>(bits / 8), 0);
    k.exponent[k.exponent.size() - 3] = 1;
    k.exponent[k.exponent.size() - 1] = 1;
    return k;
  }
  bool EncryptForServer(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>* out,
                        std::string*) override {
    encryptions++;
    Bytes random(data, data + length);
    *out = StandInSeal(random, serverBytes - (shortCipher ? 1 : 0));
    SecureWipe(random.data(), random.size());
    return true;
  }
  bool DecryptWithClientKey(const std::vector<std::uint8_t>& cipher, SecretBytes* out, std::string*) override {
    const Bytes plain = StandInOpen(cipher);
    out->assign(plain.begin(), plain.end());
    return true;
  }
  bool Random(std::uint8_t* out, std::size_t length, std::string*) override {
    randomCalls++;
    for (std::size_t i = 0; i < length; i++) out[i] = static_cast<std::uint8_t>(3 * i + 1);
    return true;
  }
  bool Hash(bool sha256, std::initializer_list<RSAKEX::HashPart> parts, SecretBytes* digest, std::string*) override {
    std::vector<Bytes> copies;
    copies.reserve(parts.size());
    for (const RSAKEX::HashPart& p : parts) copies.emplace_back(p.data, p.data + p.size);
    Bytes d = StandInHash(sha256, copies);
    digest->assign(d.begin(), d.end());
    // The stand-in's own copies of secrets are wiped too, or they would count as the viewer's.
    for (Bytes& c : copies) SecureWipe(c.data(), c.size());
    SecureWipe(d.data(), d.size());
    return true;
  }
  AesBlockFactory& Aes() override {
    static testaes::Factory aes;
    return aes;
  }
};

// Handshake: the client says "HELLO", the server answers "WORLD". Records: type 23,
// version 3.3, big-endian length, the plain bytes. After the handshake a handshake record
// (type 22) begins a message of the server that the next one completes (as a TLS 1.3
// message over two records); application data in between fails the session.
class StandInTls : public TLSSession {
public:
  bool chainHolds = false;
  std::size_t maxMessage = 16384;
  std::string thumbprint = kStandInThumbprint;
  bool encryptedMidMessage = false;  // a record was enciphered while a message was incomplete

  bool MessageIncomplete() const override { return m_incomplete.load(); }

  bool Handshake(ByteBuffer& rawIn, ByteBuffer& rawOut) override {
    if (!m_helloSent) {
      rawOut.Append(reinterpret_cast<const std::uint8_t*>("HELLO"), 5);
      m_helloSent = true;
    }
    if (rawIn.Size() < 5) return true;
    if (std::string(reinterpret_cast<const char*>(rawIn.Data()), 5) != "WORLD") return Fail("bad server token");
    rawIn.Consume(5);
    m_state = kEstablished;
    return true;
  }
  bool DecryptRecords(ByteBuffer& rawIn, ByteBuffer& plain, ByteBuffer&, bool* renegotiate) override {
    *renegotiate = false;
    while (rawIn.Size() >= 5) {
      const std::uint8_t* r = rawIn.Data();
      const std::size_t n = (std::size_t(r[3]) << 8) | r[4];
      if (rawIn.Size() < 5 + n) break;
      if (r[0] == 21) {  // an alert: the server closed the session
        m_state = kClosedByPeer;
        rawIn.Consume(5 + n);
        return true;
      }
      if (r[0] == 22) {
        m_incomplete.store(!m_incomplete.load());
        rawIn.Consume(5 + n);
        continue;
      }
      if (m_incomplete.load()) return Fail("application data inside a handshake message");
      plain.Append(r + 5, n);
      rawIn.Consume(5 + n);
    }
    return true;
  }
  std::size_t MaxMessage() const override { return maxMessage; }
  bool EncryptRecord(const std::uint8_t* data, std::size_t length, ByteBuffer& rawOut) override {
    if (m_incomplete.load()) encryptedMidMessage = true;
    const std::uint8_t header[5] = {23, 3, 3, std::uint8_t(length >> 8), std::uint8_t(length)};
    rawOut.Append(header, 5);
    rawOut.Append(data, length);
    return true;
  }
  bool Shutdown(ByteBuffer& rawOut) override {
    rawOut.Append(reinterpret_cast<const std::uint8_t*>("BYE"), 3);
    m_state = kClosed;
    return true;
  }
  bool VerifyCertificateChain() override { return chainHolds || Fail("untrusted root (0x800B0109)"); }
  std::string Thumbprint() override { return thumbprint; }

private:
  bool m_helloSent = false;
  std::atomic<bool> m_incomplete{false};
};

}  // namespace standin
