// The file-transfer protocol over a socket pair: the access probe and the server's
// version, drive lists and listings, downloads (plain, compressed, resumed from a partial
// file, aborted, stopped), uploads (compressed, reusing the server's blocks, empty,
// refused), folder commands, protocol version 1, and hostile servers: names that would
// leave the local folder, oversized bodies and packets. After every hostile message the
// viewer must still read the stream in step.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <functional>

#include "FileTransferTestSupport.h"
#include "app/UiText.h"
#include "resources/StringIds.h"
#include "tests/unit/zip/ZipBuilder.h"

using namespace fttest;

namespace {

// Block length of protocol versions above 1; the version test expects 4096 for version 1. Data is
// cut into packets of this length, and each resume checksum covers one such block.
constexpr std::uint32_t kBlock = 8192;

// Gives the same bytes as U32, which Msg uses for the size and length fields that ParseSent reads
// most significant byte first. The checksum lists further down are built with U32LE instead.
Bytes U32BE(std::uint32_t v) { return U32(v); }
// zlib's Adler-32 of one buffer, started from the value adler32(0, nullptr, 0) returns. The
// viewer's resume checksums and the server's block list are both compared against it.
std::uint32_t Adler(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), p, static_cast<uInt>(n)));
}
// The end is clamped to the buffer. For example, Slice on 20,000 bytes from 16,384 for 8,192 gives
// the last 3,616 bytes.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(std::min(b.size(), from + n)));
}
// zlib compress() writes a zlib stream into a buffer of compressBound size, which is then cut to
// the n bytes actually written. Packets with size field 1 carry this form.
Bytes Deflate(const Bytes& b) {
  uLongf n = compressBound(static_cast<uLong>(b.size()));
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, b.data(), static_cast<uLong>(b.size())), Z_OK);
  out.resize(n);
  return out;
}
// The expect argument bounds the output. If the data inflates past it, uncompress does not return
// Z_OK and the expectation fails. The result is cut to the length that was really produced.
Bytes Inflate(const Bytes& b, std::size_t expect) {
  uLongf n = static_cast<uLongf>(expect);
  Bytes out(expect);
  EXPECT_EQ(uncompress(out.data(), &n, b.data(), static_cast<uLong>(b.size())), Z_OK);
  out.resize(n);
  return out;
}
// The file header a server sends: the name (with an optional time), the size's low part
// and, except in version 1, its high part.
Bytes FileHeader(const std::string& name, std::uint32_t low, std::uint32_t high = 0, int version = 2) {
  // Type 4 with parameter 0: the size field holds the low 32 bits and the body holds the name. The
  // tests append ",date" to the name when they want a time.
  Bytes m = Msg(4, 0, low, Text(name));
  // The high 32 bits follow the body without a length of their own. The reader must know the
  // version to find them.
  if (version != 1) m = Cat({m, U32BE(high)});
  return m;
}
// Built with the project's own record encoder. Only name, attributes and size are set. The listing
// tests give folder entries 0x10 and files 0x20.
Bytes EntryRecord(const std::string& name, std::uint32_t attributes, std::uint64_t size) {
  ft::RemoteEntry e;
  e.name = name;
  e.attributes = attributes;
  e.size = size;
  return ft::EncodeFindData(e);
}
// Matches the folder the fixture sets. Tests that build a fresh protocol set it again themselves.
const std::string kRemote = "C:\\remote\\";

// ---------------------------------------------------------------------------------------
// Access and version

TEST_F(FileTransferFixture, AccessProbeIsAnAbortWithParameterThree) {
  // Twelve header bytes and no body: marker 7, type 7, parameter 3 little-endian, then size 0 and
  // length 0.
  transfer->SendAccessProbe();
  EXPECT_EQ(ViewerSent(), (Bytes{7, 7, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FileTransferFixture, TheAnswerToTheProbeTellsVersionAndAccess) {
  // Each answer is the server's reply to the probe. A size of 0xFFFFFFFF in it means access
  // refused. An answer of type 7 marks a version 1 server. A preceding type 17 carries the version
  // in its parameter. The sent pairs list what the viewer must send back, for example the type 15
  // reply to version 3 and the drive list request (1,2).
  struct Case {
    const char* name;
    Bytes answer;
    int messages;
    int version;
    bool granted;
    std::vector<std::pair<int, int>> sent;  // type, param
  } cases[] = {
      {"version 3", Cat({Msg(17, 3, 0), Msg(14, 0, 0)}), 2, 3, true, {{15, 0}, {1, 2}}},
      {"version 2", Msg(14, 0, 0), 1, 2, true, {{1, 2}}},
      {"old server", Msg(7, 0, 0), 1, 1, true, {{1, 2}}},
      {"refused", Msg(14, 0, 0xFFFFFFFF), 1, 2, false, {}},
      {"old server refused", Msg(7, 0, 0xFFFFFFFF), 1, 1, false, {}},
      {"version out of range", Cat({Msg(17, 4, 0), Msg(17, 256, 0), Msg(14, 0, 0)}), 3, 2, true, {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Version and access live in the protocol object, so each case needs a fresh one over the same
    // session.
    transfer.reset(new TestTransfer(*session, ZipSystemFileSystem()));
    // The count must match the messages in the answer. Deliver reads one marker byte per message
    // before handling it.
    Deliver(c.answer, c.messages);
    EXPECT_EQ(transfer->ProtocolVersion(), c.version);
    // The block size follows the version: 4096 bytes for 1, 8192 otherwise.
    EXPECT_EQ(transfer->BlockSize(), c.version == 1 ? 4096u : 8192u);
    EXPECT_EQ(transfer->AccessGranted(), c.granted);
    EXPECT_EQ(transfer->refused, c.granted ? 0 : 1);
    EXPECT_EQ(transfer->oldServer, c.version == 1 ? 1 : 0);
    EXPECT_TRUE(transfer->HasStatus(c.granted ? "Connected..." : "> WARNING: File Transfer is Disabled on the Remote Machine"))
        << transfer->Statuses();
    std::vector<std::pair<int, int>> sent;
    // Parsed with the case's version because offers in version 1 carry no high part.
    for (const Sent& m : SentByViewer(c.version)) sent.emplace_back(m.type, m.param);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(FileTransferFixture, AnAbortAfterAccessIsNoSignOfAnOldServer) {
  // Access is granted first, so the abort that follows is an ordinary abort. The version stays 2
  // and no old-server callback fires.
  Deliver(Msg(14, 0, 0));
  // Drains the drive list request that the access grant triggers.
  ViewerSent();
  Deliver(Msg(7, 0, 0));
  EXPECT_EQ(transfer->ProtocolVersion(), 2);
  EXPECT_EQ(transfer->oldServer, 0);
  ExpectInStep();
}

// ---------------------------------------------------------------------------------------
// Drive lists and listings

TEST_F(FileTransferFixture, DriveListWithTheSpecialFolders) {
  Deliver(Msg(14, 0, 0));
  ViewerSent();
  Deliver(Msg(2, 3, 0, Bytes{'C', ':', 'l', 0, 'D', ':', 'c', 0, 'E', ':', 'x', 0, '?', '?', 'l', 0}));
  std::vector<std::string> names, types;
  for (const auto& d : transfer->drives) {
    names.push_back(d.name);
    types.push_back(d.typeText ? d.typeText : "-");
  }
  // In versions above 1 the three special folders follow the drives, with no type text; the
  // nullptr is shown here as "-".
  EXPECT_EQ(names, (std::vector<std::string>{"C:", "D:", "E:", "My Documents", "Desktop", "Network Favorites"}));
  EXPECT_EQ(types, (std::vector<std::string>{"Local Disk", "CD-ROM", "Unknown", "-", "-", "-"}));
  // Showing drives leaves no current remote folder.
  EXPECT_EQ(transfer->RemoteFolder(), "");

  // Longer than 255 bytes: not taken, and the stream stays in step.
  Deliver(Msg(2, 3, 0, Bytes(256, 'A')));
  // The oversized list left the earlier six items in place.
  EXPECT_EQ(transfer->drives.size(), 6u);
  // The Bell byte being next proves that all 256 body bytes were read and thrown away.
  ExpectInStep();
}

TEST_F(FileTransferFixture, VersionOneDriveListHasNoSpecialFolders) {
  Deliver(Msg(7, 0, 0));
  ViewerSent();
  Deliver(Msg(2, 3, 0, Bytes{'C', ':', 'l', 0}));
  ASSERT_EQ(transfer->drives.size(), 1u);
  EXPECT_EQ(transfer->drives[0].name, "C:");
}

TEST_F(FileTransferFixture, ListingOfARemoteFolder) {
  // With no current folder, "[ C: ]" names a drive, and the request becomes "C:\\".
  transfer->SetRemoteFolder("");
  ASSERT_TRUE(transfer->RequestRemoteDirectory("[ C: ]"));
  EXPECT_FALSE(transfer->RequestRemoteDirectory("[ D: ]"));  // one request at a time
  // Only the first request went out. A request made while another is outstanding sends nothing and
  // returns false.
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 1);
  EXPECT_EQ(sent[0].param, 1);
  EXPECT_EQ(sent[0].Body(), "C:\\");

  // The record is padded with zeros to 324 bytes, past what one entry may take. It is dropped, and
  // the records after it are still read.
  Bytes tooLong = EntryRecord("dropped", 0, 1);
  tooLong.resize(324);
  // The first parameter-1 packet carries the folder path. "." is filtered out while ".." is kept.
  // A parameter-2 packet also adds its entry. Parameter 0 ends the listing, which makes seven
  // messages in all.
  Deliver(Cat({Msg(2, 1, 0, Text("C:\\")), Msg(2, 1, 0, EntryRecord(".", 0x10, 0)),
               Msg(2, 1, 0, EntryRecord("..", 0x10, 0)), Msg(2, 2, 0, EntryRecord("file.txt", 0x20, 5)),
               Msg(2, 1, 0, tooLong), Msg(2, 1, 0, EntryRecord("sub", 0x10, 0)), Msg(2, 0, 0)}),
          7);
  std::vector<std::string> names;
  for (const auto& e : transfer->entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"..", "file.txt", "sub"}));
  EXPECT_EQ(transfer->RemoteFolder(), "C:\\");
  ASSERT_FALSE(transfer->countLines.empty());
  // Three entries: "..", file.txt and sub. The "." entry and the oversized record are not counted.
  EXPECT_EQ(transfer->countLines.back(), " > 3 File(s)/Folder(s)");
  EXPECT_EQ(transfer->listingsDone, (std::vector<int>{3}));
  EXPECT_TRUE(transfer->HasStatus("> Browsing The Remote Directory. Please Wait..."));
  ExpectInStep();

  // Into a folder and back to the parent.
  ASSERT_TRUE(transfer->RequestRemoteDirectory("[ sub ]"));
  // A bracketed folder name is appended to the current folder with a trailing backslash.
  EXPECT_EQ(SentByViewer().at(0).Body(), "C:\\sub\\");
  Deliver(Cat({Msg(2, 1, 0, Text("C:\\sub")), Msg(2, 0, 0)}), 2);
  // "C:\\sub" is stored as "C:\\sub\\", so later requests can append names to it directly.
  EXPECT_EQ(transfer->RemoteFolder(), "C:\\sub\\");  // a path without its backslash gets one
  ASSERT_TRUE(transfer->RequestRemoteDirectory("[ .. ]"));
  // ".." removes the last component of "C:\\sub\\".
  EXPECT_EQ(SentByViewer().at(0).Body(), "C:\\");
  Deliver(Cat({Msg(2, 1, 0, Text("C:\\")), Msg(2, 0, 0)}), 2);
  // At a drive root there is no parent folder, so ".." turns into a drive list request (type 1,
  // parameter 2).
  ASSERT_TRUE(transfer->RequestRemoteDirectory("[ .. ]"));  // above the root: the drive list
  sent = SentByViewer();
  EXPECT_EQ(sent.at(0).type, 1);
  EXPECT_EQ(sent.at(0).param, 2);
}

TEST_F(FileTransferFixture, ListingBodiesOutsideTheirBoundsAreSkippedInStep) {
  // Sets the outstanding request whose folder stands if the reply's path is refused.
  transfer->RequestRemoteFolder("C:\\x\\");
  ViewerSent();
  // A path longer than 259 bytes is not taken: the folder asked for stands.
  Deliver(Cat({Msg(2, 1, 0, Text(std::string(260, 'P'))), Msg(2, 0, 0)}), 2);
  // The 260-byte reply path was refused, and the end-of-listing packet changed nothing.
  EXPECT_EQ(transfer->RemoteFolder(), "C:\\x\\");
  ExpectInStep();
  // An empty first packet: the medium is missing.
  transfer->RequestRemoteFolder("A:\\");
  ViewerSent();
  // An empty first packet cannot name a folder and is reported as a missing medium.
  Deliver(Msg(2, 1, 0));
  EXPECT_TRUE(transfer->HasStatus("> ERROR: Media is not present in the Remote Drive."));
  // An end of listing with a body, and a listing packet of another parameter, keep step.
  Deliver(Msg(2, 9, 0, Bytes(40, 1)));
  // The 40-byte body under an unknown parameter was read through.
  ExpectInStep();
}

// A batch started just as the connection was lost (an offer unanswered, a download open)
// does not outlive the reconnect: the next connection can transfer again.
TEST_F(FileTransferFixture, AReconnectEndsABatchTheLostConnectionLeft) {
  // Both files hold the same data. left.bin starts the first case and next.bin tests that a new
  // batch can start after the reset.
  const Bytes data = Noise(100);
  WriteLocal("next.bin", data);
  WriteLocal("left.bin", data);
  struct Case {
    const char* what;
    std::function<void()> start;
  } cases[] = {
      {"an offer unanswered", [&] { ASSERT_TRUE(transfer->StartUploads({"left.bin"})); }},
      {"a download open",
       [&] {
         ASSERT_TRUE(transfer->StartDownloads({"a.txt"}));
         // The header announces three blocks, so after the single block below the download is
         // still open when the reset comes.
         Deliver(FileHeader("C:\\remote\\a.txt,01/02/2024 03:04", 3 * kBlock));
         Deliver(Msg(5, 0, 0, Slice(TextData(kBlock), 0, kBlock)));
         ASSERT_TRUE(transfer->DownloadOpen());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.start();
    ViewerSent();
    // Drops the offer or the open download, together with the batch state that would otherwise
    // block a new StartUploads.
    transfer->ResetSession();
    EXPECT_FALSE(transfer->Transferring());
    EXPECT_FALSE(transfer->DownloadOpen());
    ASSERT_TRUE(transfer->StartUploads({"next.bin"})) << "a batch still marked as running";
    // Only the new offer was sent; the reset added no message of its own.
    const std::vector<Sent> sent = SentByViewer();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 8);
    EXPECT_EQ(sent[0].Body().substr(0, 18), "C:\\remote\\next.bin");
    // Clears the probe batch too, so the next case starts from an idle protocol.
    transfer->ResetSession();
  }
  // The reset closed the download but kept its prefixed partial file. Stop, tested below, deletes
  // it instead.
  EXPECT_TRUE(LocalExists("!ZELKPFT-a.txt")) << "the partial kept for a later resume";
  ExpectInStep();
}

// ---------------------------------------------------------------------------------------
// Downloads

TEST_F(FileTransferFixture, DownloadOfOneFileRawAndCompressedBlocks) {
  // 2 × 8192 + 3616 = 20,000 bytes: two full blocks and a short one. 20,000 / 1024 = 19.53, the Kb
  // figure in the receiving status.
  const Bytes data = TextData(2 * kBlock + 3616);
  ASSERT_TRUE(transfer->StartDownloads({"a.txt"}));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 3);
  // The size field of the request carries the compression wish.
  EXPECT_EQ(sent[0].size, 1u);  // no measured rate yet: a slow link, compression wanted
  EXPECT_EQ(sent[0].Body(), "C:\\remote\\a.txt");

  Deliver(FileHeader("C:\\remote\\a.txt,01/02/2024 03:04", static_cast<std::uint32_t>(data.size())));
  sent = SentByViewer();
  // Without a partial file no checksum message comes before the accept. The accept's size field
  // repeats the announced size.
  ASSERT_EQ(sent.size(), 1u);  // no partial file: no checksums
  EXPECT_EQ(sent[0].type, 4);
  EXPECT_EQ(sent[0].size, data.size());
  EXPECT_TRUE(transfer->DownloadOpen());
  // Data goes into a prefixed partial file until the end message.
  EXPECT_TRUE(LocalExists("!ZELKPFT-a.txt"));

  // Size field 0 means a raw block and 1 a zlib-compressed one; type 6 ends the file. Together
  // that is four messages.
  Deliver(Cat({Msg(5, 0, 0, Slice(data, 0, kBlock)), Msg(5, 0, 1, Deflate(Slice(data, kBlock, kBlock))),
               Msg(5, 0, 0, Slice(data, 2 * kBlock, 3616)), Msg(6, 0, 0)}),
          4);
  EXPECT_EQ(ReadLocal("a.txt"), data);
  // The partial file was renamed, so only the final name remains.
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"a.txt"}));
  EXPECT_TRUE(transfer->HasStatus(" File < a.txt > successfully RECEIVED...")) << transfer->Statuses();
  EXPECT_TRUE(transfer->HasStatus(" Receiving File < " + Local("a.txt") + " > (19.53 Kb) <<<")) << transfer->Statuses();
  EXPECT_TRUE(transfer->HasStatus("Transfer completed"));
  EXPECT_EQ(transfer->batches, (std::vector<std::pair<bool, bool>>{{false, false}}));
  EXPECT_EQ(transfer->fileNumbers, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_FALSE(transfer->Transferring());
  // The time the server gave, as local file-time numbers.
  ZipFileStat st;
  ASSERT_TRUE(ZipSystemFileSystem().Stat(Local("a.txt").c_str(), &st));
  EXPECT_EQ(st.mtime, 1704164640);
  // Asked of the drive root when the folder has a drive letter, else of the folder.
  const std::string folder = Local("");
  // A folder beginning with a letter and a colon is measured at its first three characters; for
  // example "C:\\x\\y\\" gives "C:\\". A folder without a drive letter is measured as it is.
  const bool drive = folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':';
  EXPECT_EQ(transfer->freeRoots, (std::vector<std::string>{drive ? folder.substr(0, 3) : folder}));
  ExpectInStep();
}

TEST_F(FileTransferFixture, FileOfFourGigabytesLessOneIsNotTheNotAccessibleMark) {
  ASSERT_TRUE(transfer->StartDownloads({"big"}));
  ViewerSent();
  // Low part all ones with a high part of 0 is a real size of 4 GiB − 1. The file is accepted and
  // its size repeated.
  Deliver(FileHeader("C:\\remote\\big", 0xFFFFFFFF, 0));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 4);
  EXPECT_EQ(sent[0].size, 0xFFFFFFFFu);
  EXPECT_TRUE(transfer->DownloadOpen());

  // A second batch is refused while the download is open.
  ASSERT_TRUE(transfer->StartDownloads({"gone"}) == false);  // one batch at a time
  // The server's abort closes that download and ends the batch. The ViewerSent call after it
  // drains whatever the abort made the viewer send.
  Deliver(Msg(7, 0, 0));
  ViewerSent();
  ASSERT_TRUE(transfer->StartDownloads({"gone"}));
  ViewerSent();
  // Both halves all ones is the not-accessible mark, so the answer carries 0xFFFFFFFF and an error
  // status.
  Deliver(FileHeader("C:\\remote\\gone", 0xFFFFFFFF, 0xFFFFFFFF));
  sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size, 0xFFFFFFFFu);  // refused
  EXPECT_TRUE(transfer->HasStatus(" ERROR: File < C:\\remote\\gone > is not accessible on Remote Machine"))
      << transfer->Statuses();
}

TEST_F(FileTransferFixture, ResumeSendsTheChecksumsOfThePartialFile) {
  const Bytes data = Noise(3 * kBlock + 50);
  // The partial file holds two correct blocks and then 100 bytes the server's file does not have.
  Bytes partial = Slice(data, 0, 2 * kBlock);
  const Bytes junk(100, 0xEE);
  partial.insert(partial.end(), junk.begin(), junk.end());
  WriteLocal("!ZELKPFT-big.bin", partial);

  ASSERT_TRUE(transfer->StartDownloads({"big.bin"}));
  ViewerSent();
  Deliver(FileHeader("C:\\remote\\big.bin", static_cast<std::uint32_t>(data.size())));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 12);
  // The size field is the number of whole blocks times 4 plus 1024: 16,484 / 8192 = 2, and 2 × 4 +
  // 1024 = 1032. The body still holds three sums, because the 100-byte tail gets one too.
  EXPECT_EQ(sent[0].size, (partial.size() / kBlock) * 4 + 1024);
  const Bytes sums = sent[0].body;
  ASSERT_EQ(sums.size(), 12u);
  const std::uint32_t expect[3] = {Adler(partial.data(), kBlock), Adler(partial.data() + kBlock, kBlock),
                                   Adler(partial.data() + 2 * kBlock, 100)};
  // Each sum is read least significant byte first, unlike the header fields.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(sums[4 * i] | (sums[4 * i + 1] << 8) | (sums[4 * i + 2] << 16) | (std::uint32_t(sums[4 * i + 3]) << 24),
              expect[i]);
  // The checksums go out before the accept.
  EXPECT_EQ(sent[1].type, 4);

  // The server keeps the two blocks that match and sends the rest.
  Deliver(Cat({Msg(5, 0, 2, {}, kBlock), Msg(5, 0, 2, {}, kBlock), Msg(5, 0, 0, Slice(data, 2 * kBlock, kBlock)),
               Msg(5, 0, 0, Slice(data, 3 * kBlock, 50)), Msg(6, 0, 0)}),
          5);
  // Two packets with size field 2, no body and length kBlock kept blocks 0 and 1 from the partial
  // file. The junk tail was overwritten by block 2, and the last 50 bytes were appended.
  EXPECT_EQ(ReadLocal("big.bin"), data);
  EXPECT_EQ(LocalNames(), (std::vector<std::string>{"big.bin"}));
  ExpectInStep();
}

TEST_F(FileTransferFixture, AbortedDownloadKeepsItsPartialFileForALaterResume) {
  const Bytes data = TextData(3 * kBlock);
  ASSERT_TRUE(transfer->StartDownloads({"x.bin"}));
  ViewerSent();
  // The header, one block of three, then the server's abort: three messages.
  Deliver(Cat({FileHeader("C:\\remote\\x.bin", static_cast<std::uint32_t>(data.size())), Msg(5, 0, 0, Slice(data, 0, kBlock)),
               Msg(7, 0, 0)}),
          3);
  // The abort leaves the partial file holding exactly the block received, under its prefixed name.
  EXPECT_EQ(ReadLocal("!ZELKPFT-x.bin"), Slice(data, 0, kBlock));
  EXPECT_FALSE(LocalExists("x.bin"));
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Transfer of File < x.bin > failed on Remote Machine. Canceled."))
      << transfer->Statuses();

  // The next download of the same file starts by sending the partial file's checksums.
  ViewerSent();
  ASSERT_TRUE(transfer->StartDownloads({"x.bin"}));
  ViewerSent();
  // A header for the same name finds the partial file again.
  Deliver(FileHeader("C:\\remote\\x.bin", static_cast<std::uint32_t>(data.size())));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 12);
  // Length 4: one sum for the single 8192-byte block.
  EXPECT_EQ(sent[0].length, 4u);
}

TEST_F(FileTransferFixture, StopSendsOneAbortAndDeletesThePartialFile) {
  const Bytes data = TextData(4 * kBlock);
  ASSERT_TRUE(transfer->StartDownloads({"x.bin", "y.bin"}));
  ViewerSent();
  Deliver(Cat({FileHeader("C:\\remote\\x.bin", static_cast<std::uint32_t>(data.size())), Msg(5, 0, 0, Slice(data, 0, kBlock))}), 2);
  ViewerSent();
  // Stop with false sends an abort but keeps reading, because blocks already on the way still
  // arrive.
  transfer->Stop(false);
  // These blocks are read and dropped. Neither makes the viewer send anything.
  Deliver(Cat({Msg(5, 0, 0, Slice(data, kBlock, kBlock)), Msg(5, 0, 0, Slice(data, 2 * kBlock, kBlock))}), 2);
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 7);
  // The stop's abort has the same type and parameter as the access probe.
  EXPECT_EQ(sent[0].param, 3);
  // The server's abort closes the stopped download. The partial file is deleted and the batch ends
  // as interrupted.
  Deliver(Msg(7, 0, 0));
  EXPECT_TRUE(LocalNames().empty());
  EXPECT_TRUE(SentByViewer().empty());  // the second file is not asked for
  EXPECT_EQ(transfer->batches, (std::vector<std::pair<bool, bool>>{{false, true}}));
  EXPECT_TRUE(transfer->HasStatus("Transfer interrupted by user"));
}

TEST_F(FileTransferFixture, NamesThatWouldLeaveTheLocalFolderAreRefused) {
  // Each header answers the request of an entry: only the path requested is taken, and
  // only when its last component is a plain name, the entry itself.
  const struct {
    const char* entry;
    const char* name;  // nullptr: the path requested
    bool badName;      // refused as an invalid name (else as another file than requested)
  } hostile[] = {
      {"a/../../evil.zip", nullptr, true},  // '/' separates on Windows too
      {"sub\\f.zip", nullptr, true},        // a listed name that writes its last part
      {"CON.zip", nullptr, true},           // a device
      {"COM\xB9.zip", nullptr, true},        // a device by its superscript number
      {"LPT\xB3.zip", nullptr, true},
      {"com1 .zip", nullptr, true},
      {"x:y.zip", nullptr, true},           // a drive or stream
      {"\x01.zip", nullptr, true},          // a control character
      {"a.zip ", nullptr, true},            // a trailing blank (another name than written)
      {"f.zip", "evil.zip", false},         // no component at all
      {"f.zip", "C:\\remote\\sub\\", false},  // nothing after the last backslash
      {"f.zip", "C:\\remote\\other.txt", false},  // another file than the one requested
      {"f.zip", "C:\\remote\\g.zip", false},      // another archive than the one requested
      {"f.zip", "C:\\remote\\!ZELKDIR-f.zip", false},  // a folder's archive for a file
  };
  for (const auto& h : hostile) {
    // With no hostile name, the header names exactly the path requested for the entry. The refusal
    // must then come from the entry itself.
    const std::string name = h.name ? h.name : kRemote + h.entry;
    SCOPED_TRACE(name);
    // A fresh protocol per case, so no refused batch carries over into the next one.
    transfer.reset(new TestTransfer(*session, ZipSystemFileSystem()));
    transfer->SetLocalFolder(Local(""));
    transfer->SetRemoteFolder(kRemote);
    ASSERT_TRUE(transfer->StartDownloads({h.entry}));
    ViewerSent();
    Deliver(FileHeader(name, 10));
    const auto sent = SentByViewer();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 4);
    // Every hostile header is answered with the refusal size, and no file is created.
    EXPECT_EQ(sent[0].size, 0xFFFFFFFFu);
    EXPECT_FALSE(transfer->DownloadOpen());
    EXPECT_TRUE(LocalNames().empty());
    // The two status lines tell the kinds of refusal apart: an invalid name, or a name other than
    // the one requested.
    EXPECT_EQ(transfer->HasStatus(" ERROR: File < Invalid remote file name > is not accessible on Remote Machine"),
              h.badName);
    EXPECT_EQ(transfer->HasStatus(" ERROR: File < " + kRemote + h.entry + " > is not accessible on Remote Machine"),
              !h.badName);
    ExpectInStep();
  }

  // A header nobody asked for is read and ignored.
  transfer.reset(new TestTransfer(*session, ZipSystemFileSystem()));
  // No batch is running, so the header is read and dropped without an answer.
  Deliver(FileHeader("C:\\remote\\unasked.txt", 10));
  EXPECT_TRUE(SentByViewer().empty());
  ExpectInStep();
}

TEST_F(FileTransferFixture, HostilePacketsFailTheDownloadInStep) {
  struct Case {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"longer than a block and its slack", Msg(5, 0, 0, Bytes(kBlock + 1025, 1))},
      {"a block unchanged that is not there", Msg(5, 0, 2, {}, 100)},
      {"inflates past the buffer", Msg(5, 0, 1, Deflate(Bytes(kBlock + 1025, 'x')))},
      {"not zlib", Msg(5, 0, 1, Bytes(50, 0x55))},
      {"unknown kind", Msg(5, 0, 9, Bytes(50, 0x55))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the local folder so that the LocalExists check only sees this case's files.
    for (const auto& e : stdfs::directory_iterator(dir)) stdfs::remove(e.path(), ec);
    transfer.reset(new TestTransfer(*session, ZipSystemFileSystem()));
    transfer->SetLocalFolder(Local(""));
    transfer->SetRemoteFolder(kRemote);
    ASSERT_TRUE(transfer->StartDownloads({"v.bin"}));
    // The header announces 100,000 bytes, so the download is still open when the hostile packet
    // arrives.
    Deliver(FileHeader("C:\\remote\\v.bin", 100000));
    // Drains the accept sent for the header.
    ViewerSent();
    // The hostile packet fails the download. The raw packet after it is read and dropped rather
    // than written.
    Deliver(Cat({c.packet, Msg(5, 0, 0, Bytes(10, 2))}), 2);  // the next packet finishes it
    EXPECT_FALSE(transfer->DownloadOpen());
    EXPECT_TRUE(transfer->HasStatus(" ERROR: Transfer of File < v.bin > failed on Remote Machine. Canceled."))
        << transfer->Statuses();
    EXPECT_FALSE(LocalExists("v.bin"));
    // The server's own end of file after the failure must be accepted without a reply out of step.
    Deliver(Msg(6, 0, 0));  // the server's end comes after the viewer gave up
    ExpectInStep();
  }
}

TEST_F(FileTransferFixture, NoFreeSpaceRefusesTheFile) {
  // 1000 × 1024 = 1,024,000 bytes free is less than the 2,000,000 announced.
  transfer->freeBytes = 1000 * 1024;  // 1000 KB free for a file of 2,000,000 bytes
  ASSERT_TRUE(transfer->StartDownloads({"big", "small"}));
  ViewerSent();
  Deliver(FileHeader("C:\\remote\\big", 2000000));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 4);
  EXPECT_EQ(sent[0].size, 0xFFFFFFFFu);
  // A refused file does not end the batch. The request for the next name goes out right after the
  // refusal.
  EXPECT_EQ(sent[1].type, 3);  // the next selected file is asked for
  EXPECT_EQ(sent[1].Body(), "C:\\remote\\small");
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Insufficient free space on Local Drive for < " + Local("big") + " >"))
      << transfer->Statuses();
  // A file of more than 4 GiB is measured by its whole size.
  transfer->freeBytes = 3ull << 30;
  // High part 1 and low part 0x100000 make 4,296,015,872 bytes, more than the 3,221,225,472 free.
  // The low part alone, 1 MiB, would have fitted.
  Deliver(FileHeader("C:\\remote\\small", 0x100000, 1));
  sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size, 0xFFFFFFFFu);
  EXPECT_TRUE(LocalNames().empty());
}

TEST_F(FileTransferFixture, VersionOneAcknowledgesEveryEleventhPacket) {
  Deliver(Msg(7, 0, 0));  // an old server
  ViewerSent();
  // 2,300 bytes sent as 100-byte packets, of which 22 are delivered below.
  const Bytes data = TextData(23 * 100);
  ASSERT_TRUE(transfer->StartDownloads({"v1.txt"}));
  ViewerSent();
  Deliver(FileHeader("C:\\remote\\v1.txt", static_cast<std::uint32_t>(data.size()), 0, 1));
  // Version 1 is parsed without the high part.
  auto sent = SentByViewer(1);
  ASSERT_EQ(sent.size(), 1u);  // no checksums in version 1
  EXPECT_EQ(sent[0].type, 4);
  for (int i = 0; i < 22; i++) Deliver(Msg(5, 0, 0, Slice(data, 100 * i, 100)));
  sent = SentByViewer(1);
  // 22 packets give two acknowledgements: type 5 with size 0, one after each eleventh packet.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 5);
  EXPECT_EQ(sent[0].size, 0u);
  // After a stop, the next eleventh packet is answered with size 0xFFFFFFFF in place of an
  // acknowledgement.
  transfer->Stop(false);
  for (int i = 0; i < 11; i++) Deliver(Msg(5, 0, 0, Bytes(1, 'z')));
  sent = SentByViewer(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size, 0xFFFFFFFFu);  // stop
  // The server's end closes the stopped download.
  Deliver(Msg(6, 0, 0));
}

// ---------------------------------------------------------------------------------------
// Uploads

Bytes Reassemble(const std::vector<Sent>& packets, const Bytes& serverCopy) {
  // Rebuilds the file from the viewer's data packets. A size-2 packet copies length bytes of
  // serverCopy at the current output offset, so a reused block must sit at the same position in
  // both copies.
  Bytes out;
  for (const Sent& m : packets) {
    if (m.type != 5) continue;
    if (m.size == 2)
      out.insert(out.end(), serverCopy.begin() + static_cast<long>(out.size()),
                 serverCopy.begin() + static_cast<long>(out.size() + m.length));
    else if (m.size == 1) {
      // The output bound is a block plus 1024 bytes of slack.
      Bytes plain = Inflate(m.body, kBlock + 1024);
      out.insert(out.end(), plain.begin(), plain.end());
    } else
      out.insert(out.end(), m.body.begin(), m.body.end());
  }
  return out;
}

TEST_F(FileTransferFixture, UploadOfOneFileCompressedWhereThatHelps) {
  // A compressible block, a noise block and a 1000-byte tail: 17,384 bytes. 17,384 / 1024 =
  // 16.976, shown in the sending status as 16.97, cut rather than rounded.
  const Bytes data = Cat({TextData(kBlock), Noise(kBlock), TextData(1000)});
  WriteLocal("up.txt", data);
  ZipFileStat st;
  ASSERT_TRUE(ZipSystemFileSystem().Stat(Local("up.txt").c_str(), &st));
  ASSERT_TRUE(transfer->StartUploads({"up.txt"}));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 8);
  EXPECT_EQ(sent[0].size, data.size());
  // The offer's body is the remote path, a comma and the date text of the file's modification
  // time.
  EXPECT_EQ(sent[0].Body(), "C:\\remote\\up.txt," + ft::FormatDateText(ft::SecondsToDateFields(st.mtime)));
  // The high part follows the body: four zero bytes for a file under 4 GiB.
  EXPECT_EQ(sent[0].extra, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(transfer->sendTimeouts, (std::vector<int>{-1}));

  // A type 9 reply naming the file accepts the offer. Blocks are then sent from the upload timer,
  // not during Deliver.
  Deliver(Msg(9, 0, 0, Text("C:\\remote\\up.txt")));
  EXPECT_EQ(transfer->timerStarts, 1);
  EXPECT_TRUE(transfer->UploadRunning());
  // A single tick sends every block, the end and the new listing request.
  transfer->UploadTimerTick();
  sent = SentByViewer();
  std::vector<std::pair<int, int>> kinds;
  for (const Sent& m : sent) kinds.emplace_back(m.type, m.size);
  // Text compressed, noise raw (compressing makes it larger), the end, then the remote
  // folder listed again.
  EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{5, 1}, {5, 0}, {5, 1}, {6, 0}, {1, 0}}));
  // No size-2 packets are expected, so an empty server copy is enough.
  EXPECT_EQ(Reassemble(sent, {}), data);
  EXPECT_EQ(sent.back().Body(), "C:\\remote\\");
  EXPECT_TRUE(transfer->HasStatus(" File < " + Local("up.txt") + " > successfully SENT...")) << transfer->Statuses();
  EXPECT_TRUE(transfer->HasStatus(" Sending File < " + Local("up.txt") + " > (16.97 Kb) >>>")) << transfer->Statuses();
  EXPECT_EQ(transfer->batches, (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_EQ(transfer->timerStops, 1);
  EXPECT_EQ(transfer->sendTimeouts.back(), 0);
  EXPECT_FALSE(transfer->Transferring());
  EXPECT_TRUE(transfer->sleeps.empty());  // no pause while the window shows, none at the end
}

TEST_F(FileTransferFixture, UploadSkipsTheBlocksTheServerHas) {
  // 3 × 8192 + 10 bytes: four packets, the last one 10 bytes. Noise does not compress, so blocks
  // that are not reused go out raw.
  const Bytes data = Noise(3 * kBlock + 10, 7);
  WriteLocal("r.bin", data);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sums;
    std::vector<int> kinds;  // size field of each packet
  } cases[] = {
      {"first and last match", {Adler(data.data(), kBlock), 1234, Adler(data.data() + 2 * kBlock, kBlock)}, {2, 0, 2, 0}},
      {"a zero entry stops the reuse", {Adler(data.data(), kBlock), 0, Adler(data.data() + 2 * kBlock, kBlock)}, {2, 0, 0, 0}},
      {"a list that ends early", {Adler(data.data(), kBlock)}, {2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfer.reset(new TestTransfer(*session, ZipSystemFileSystem()));
    transfer->SetLocalFolder(Local(""));
    transfer->SetRemoteFolder(kRemote);
    ASSERT_TRUE(transfer->StartUploads({"r.bin"}));
    ViewerSent();
    Bytes list;
    // The server's block sums are written least significant byte first, one per block in order.
    for (std::uint32_t v : c.sums) list = Cat({list, sessiontest::U32LE(v)});
    // The sums arrive before the accept, and the upload uses them once it starts.
    Deliver(Cat({Msg(12, 0, 0, list), Msg(9, 0, 0, Text("C:\\remote\\r.bin"))}), 2);
    transfer->UploadTimerTick();
    const auto sent = SentByViewer();
    std::vector<int> kinds;
    for (const Sent& m : sent)
      if (m.type == 5) kinds.push_back(static_cast<int>(m.size));
    EXPECT_EQ(kinds, c.kinds);
    // Reused blocks are taken from the local data standing in for the server's copy, at the same
    // offsets.
    EXPECT_EQ(Reassemble(sent, data), data);
    for (const Sent& m : sent) {
      if (m.type == 5 && m.size == 2) {
        // A reused block carries no body, only its length.
        EXPECT_TRUE(m.body.empty() && m.length == kBlock);
      }
    }
  }
}

TEST_F(FileTransferFixture, EmptyFileIsAnOfferAndAnEnd) {
  WriteLocal("empty", {});
  ASSERT_TRUE(transfer->StartUploads({"empty"}));
  Deliver(Msg(9, 0, 0, Text("C:\\remote\\empty")));
  transfer->UploadTimerTick();
  std::vector<int> types;
  for (const Sent& m : SentByViewer()) types.push_back(m.type);
  // An empty file sends no data packet: only the offer, the end and the listing request.
  EXPECT_EQ(types, (std::vector<int>{8, 6, 1}));
}

TEST_F(FileTransferFixture, RefusedAndUnreadableFilesTakeTheNextOne) {
  WriteLocal("one", TextData(10));
  WriteLocal("two", TextData(20));
  // missing cannot be read. It is reported and skipped before anything is sent, so one is offered
  // first.
  ASSERT_TRUE(transfer->StartUploads({"missing", "one", "two"}));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Body().substr(0, 14), "C:\\remote\\one,");
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Access problem with file < " + Local("missing") + " >")) << transfer->Statuses();
  // Refusal size in the reply. The body carries the server's prefixed partial name, while the
  // statuses name the plain path.
  Deliver(Msg(9, 0, 0xFFFFFFFF, Text("C:\\remote\\!ZELKPFT-one")));
  EXPECT_TRUE(transfer->HasStatus(" ERROR: File < C:\\remote\\one > cannot be created on Remote Machine"))
      << transfer->Statuses();
  EXPECT_TRUE(transfer->HasStatus(" ERROR: -> This file < C:\\remote\\one > may be locked or the remote disk space insufficient"));
  sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 8);
  // After the refusal the next file, two, is offered without waiting for anything else.
  EXPECT_EQ(sent[0].Body().substr(0, 14), "C:\\remote\\two,");
  // The server aborts this one before accepting it.
  Deliver(Msg(7, 0, 0));
  // An abort before the accept fails the offered file on the local side and ends the batch.
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Transfer of File < " + Local("two") + " > failed on Local Machine. Canceled"));
  EXPECT_FALSE(transfer->Transferring());
}

TEST_F(FileTransferFixture, StopDuringAnUploadSendsAnAbort) {
  WriteLocal("s.bin", Noise(3 * kBlock));
  ASSERT_TRUE(transfer->StartUploads({"s.bin"}));
  Deliver(Msg(9, 0, 0, Text("C:\\remote\\s.bin")));
  ViewerSent();
  // Stop comes after the accept but before any tick.
  transfer->Stop(false);
  transfer->UploadTimerTick();
  std::vector<int> types;
  for (const Sent& m : SentByViewer()) types.push_back(m.type);
  // The tick sends one block, then the abort, then the listing request; the rest of the file is
  // not sent.
  EXPECT_EQ(types, (std::vector<int>{5, 7, 1}));  // one block, the abort, the listing
  EXPECT_TRUE(transfer->HasStatus("Transfer interrupted by user"));
}

TEST_F(FileTransferFixture, MinimisedWindowYieldsBetweenBlocks) {
  WriteLocal("m.bin", Noise(2 * kBlock));
  // With the window minimised, the upload loop pauses after each block.
  transfer->minimised = true;
  ASSERT_TRUE(transfer->StartUploads({"m.bin"}));
  Deliver(Msg(9, 0, 0, Text("C:\\remote\\m.bin")));
  transfer->UploadTimerTick();
  // 2 × 8192 bytes of noise make two blocks, and each one is followed by a 50 ms pause.
  EXPECT_EQ(transfer->sleeps, (std::vector<int>{50, 50}));
}

TEST_F(FileTransferFixture, VersionOneUploadHasNoHighPartAndNoCompression) {
  // An old server, which sets version 1 for this upload.
  Deliver(Msg(7, 0, 0));
  ViewerSent();
  const Bytes data = TextData(5000);
  WriteLocal("t.txt", data);
  ASSERT_TRUE(transfer->StartUploads({"t.txt"}));
  Deliver(Msg(9, 0, 0, Text("C:\\remote\\t.txt")));
  transfer->UploadTimerTick();
  const auto sent = SentByViewer(1);
  std::vector<std::pair<int, int>> kinds;
  for (const Sent& m : sent) kinds.emplace_back(m.type, m.size);
  // Version 1 blocks are 4096 bytes: 5000 = 4096 + 904 gives two raw packets, and none is
  // compressed even though the data is text.
  EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{8, 5000}, {5, 0}, {5, 0}, {6, 0}, {1, 0}}));
  EXPECT_TRUE(sent[0].extra.empty());
  EXPECT_EQ(Reassemble(sent, {}), data);
}

// ---------------------------------------------------------------------------------------
// Commands

TEST_F(FileTransferFixture, FolderCommandsAndTheirReplies) {
  // Type 10 with parameter 1 creates a folder at the current path plus the name.
  ASSERT_TRUE(transfer->CreateRemoteFolder("new"));
  // Parameter 4 deletes; "[ .. ]" is skipped, and "[ d ]" is sent without its brackets.
  ASSERT_TRUE(transfer->DeleteRemote({"a.txt", "[ d ]", "[ .. ]"}));
  // A rename sends the old and the new path in one body, joined by '*'.
  ASSERT_TRUE(transfer->RenameRemote("[ d ]", "e"));
  // A new name containing '*', an empty name and a 240-character folder name are all refused
  // before anything is sent.
  EXPECT_FALSE(transfer->RenameRemote("a.txt", "x*y"));
  EXPECT_FALSE(transfer->RenameRemote("a.txt", ""));
  EXPECT_FALSE(transfer->CreateRemoteFolder(std::string(240, 'n')));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::make_pair(int(sent[0].type), int(sent[0].param)), std::make_pair(10, 1));
  EXPECT_EQ(sent[0].Body(), "C:\\remote\\new");
  EXPECT_EQ(sent[1].param, 4);
  EXPECT_EQ(sent[1].Body(), "C:\\remote\\a.txt");
  EXPECT_EQ(sent[2].Body(), "C:\\remote\\d");
  EXPECT_EQ(sent[3].param, 5);
  EXPECT_EQ(sent[3].Body(), "C:\\remote\\d*C:\\remote\\e");

  // Parameter 4 in a type 11 reply confirms the folder, and the listing is requested again.
  Deliver(Msg(11, 4, 0, Text("C:\\remote\\new")));
  EXPECT_TRUE(transfer->HasStatus("Folder < C:\\remote\\new > has been created on the Remote Machine"));
  EXPECT_EQ(SentByViewer().at(0).type, 1);  // listed again
  // Parameter 7 with the refusal size. The status calls d a folder, as it was selected as "[ d ]".
  Deliver(Msg(11, 7, 0xFFFFFFFF, Text("C:\\remote\\d")));
  EXPECT_TRUE(transfer->HasStatus("Unable to delete the folder < C:\\remote\\d > on the Remote Machine"));
  // The listing waits until every deletion of the batch has been answered.
  EXPECT_TRUE(SentByViewer().empty());  // one deletion still outstanding
  Deliver(Msg(11, 7, 0, Text("C:\\remote\\a.txt")));
  EXPECT_TRUE(transfer->HasStatus("File < C:\\remote\\a.txt > has been deleted on the Remote Machine"));
  EXPECT_EQ(SentByViewer().size(), 1u);
  // Parameter 8 answers the rename, and its body is split at '*' for the status.
  Deliver(Msg(11, 8, 0, Text("C:\\remote\\d*C:\\remote\\e")));
  EXPECT_TRUE(transfer->HasStatus(" Renamed REMOTE < C:\\remote\\d > to < C:\\remote\\e >")) << transfer->Statuses();
  // A failed rename names no file.
  Deliver(Msg(11, 8, 0xFFFFFFFF, Text("nothing")));
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Rename failed for  < selected file > on the Remote Machine"));
  // Rename replies outside 1 to 520 bytes, and other parameters, are skipped in step.
  Deliver(Cat({Msg(11, 8, 0, Bytes(521, 'x')), Msg(11, 8, 0), Msg(11, 99, 0, Bytes(30, 'y'))}), 3);
  // A 5000-byte path is read whole, though only part of it is shown.
  Deliver(Msg(11, 4, 0, Bytes(5000, 'p')));  // a long path: its first 260 characters shown
  ExpectInStep();
}

TEST_F(FileTransferFixture, SessionStartAndEndOnlyInVersionThree) {
  // No version 3 was announced, so no session end is sent.
  transfer->SendSessionEnd();
  EXPECT_TRUE(SentByViewer().empty());
  Deliver(Cat({Msg(17, 3, 0), Msg(14, 0, 0)}), 2);
  ViewerSent();
  transfer->SendSessionEnd();
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 16);
  // A session that is no longer running sends no end either.
  session->m_running = false;
  transfer->SendSessionEnd();
  EXPECT_TRUE(SentByViewer().empty());
}

// ---------------------------------------------------------------------------------------
// Folders as ZIP archives

// A ZIP archive of stored entries, written here from the format (not with the project's
// archiver): local headers, the central directory and its end record.
Bytes StoredZip(const std::vector<std::pair<std::string, Bytes>>& entries) {
  // All ZIP numbers are little-endian.
  auto le16 = [](Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  };
  auto le32 = [&](Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
  };
  Bytes out, central;
  for (const auto& e : entries) {
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), e.second.data(), static_cast<uInt>(e.second.size())));
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t size = static_cast<std::uint32_t>(e.second.size());
    const std::uint32_t nameLen = static_cast<std::uint32_t>(e.first.size());
    // Local header: signature, version needed 10, flags 0 and method 0 (stored), then two 16-bit
    // time and date fields with fixed values.
    le32(out, 0x04034b50);
    le16(out, 10), le16(out, 0), le16(out, 0), le16(out, 0), le16(out, 0x5821);
    // A stored entry has the same compressed and uncompressed size.
    le32(out, crc), le32(out, size), le32(out, size);
    le16(out, nameLen), le16(out, 0);
    out.insert(out.end(), e.first.begin(), e.first.end());
    out.insert(out.end(), e.second.begin(), e.second.end());
    le32(central, 0x02014b50);
    // The central record repeats the local fields, after a version-made-by of 20.
    le16(central, 20), le16(central, 10), le16(central, 0), le16(central, 0), le16(central, 0), le16(central, 0x5821);
    le32(central, crc), le32(central, size), le32(central, size);
    le16(central, nameLen), le16(central, 0), le16(central, 0), le16(central, 0), le16(central, 0);
    // External attributes 0, then the offset of the entry's local header taken before it was
    // written.
    le32(central, 0), le32(central, offset);
    central.insert(central.end(), e.first.begin(), e.first.end());
  }
  const std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  // End record: disk numbers, the entry count twice in 16 bits, the central directory's size and
  // offset, and an empty comment.
  le32(out, 0x06054b50);
  le16(out, 0), le16(out, 0);
  le16(out, static_cast<std::uint32_t>(entries.size())), le16(out, static_cast<std::uint32_t>(entries.size()));
  le32(out, static_cast<std::uint32_t>(central.size())), le32(out, cdOffset);
  le16(out, 0);
  return out;
}

// A folder archive with one plain entry and one encrypted with a password nobody gives.
Bytes LockedArchive(const Bytes& open) {
  // Built by the test archive helper, which also handles the encryption for the entry that carries
  // a password.
  ziptest::Archive a;
  ziptest::Entry plain;
  plain.name = "open.txt";
  plain.data = open;
  ziptest::Entry locked;
  locked.name = "secret.txt";
  locked.data = ziptest::ToBytes("the password is not asked for");
  // The protocol is never given this password, so only open.txt can be extracted.
  locked.password = "not given";
  a.entries = {plain, locked};
  return a.Build();
}

// The folder archives below a temporary folder.
std::vector<stdfs::path> TempArchives(const stdfs::path& temp) {
  std::vector<stdfs::path> out;
  // Searched recursively because each session packs into a folder of its own under the temporary
  // folder. rfind with position 0 is a prefix test.
  for (const auto& e : stdfs::recursive_directory_iterator(temp))
    if (e.path().filename().string().rfind("!ZELKDIR-", 0) == 0) out.push_back(e.path());
  // Sorted so that the results compare the same way on every run.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FileTransferFixture, FolderUploadSendsOneArchiveOfItsFilesAndDeletesIt) {
  stdfs::create_directories(dir / "tree" / "sub" / "deeper");
  const Bytes a = TextData(3 * kBlock + 77), b = Noise(5000), c = TextData(10);
  WriteLocal("tree/a.txt", a);
  WriteLocal("tree/sub/b.bin", b);
  WriteLocal("tree/sub/deeper/noext", c);
  stdfs::create_directories(dir / "tmp");
  // The trailing separator matters: the protocol appends its own names to this folder directly.
  transfer->tempFolder = Local("tmp") + static_cast<char>(stdfs::path::preferred_separator);
  ASSERT_TRUE(transfer->StartUploads({"[ tree ]"}));
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 8);
  // The first 28 characters are the remote path, the folder's archive name and the comma that
  // comes before the date.
  EXPECT_EQ(sent[0].Body().substr(0, 28), "C:\\remote\\!ZELKDIR-tree.zip,");
  EXPECT_TRUE(transfer->HasStatus(" Compressing Local Folder < " + Local("tree") + " > for transfer. Please Wait..."))
      << transfer->Statuses();
  EXPECT_TRUE(transfer->HasStatus(" Local Folder < " + Local("tree") + " > successfully compressed."));
  // In a folder of the session's own under the temporary folder.
  const std::vector<stdfs::path> made = TempArchives(dir / "tmp");
  ASSERT_EQ(made.size(), 1u);
  const stdfs::path archive = made[0];
  EXPECT_EQ(archive.filename(), "!ZELKDIR-tree.zip");
  // The archive lies in a subfolder, not in the temporary folder itself.
  EXPECT_NE(archive.parent_path(), dir / "tmp");

  Deliver(Msg(9, 0, 0, Text("C:\\remote\\!ZELKDIR-tree.zip")));
  transfer->UploadTimerTick();
  sent = SentByViewer();
  const Bytes zip = Reassemble(sent, {});
  // The archive is deleted once its last block has gone.
  EXPECT_FALSE(stdfs::exists(archive)) << "the archive is deleted once sent";
  EXPECT_TRUE(transfer->HasStatus(" Local Folder < tree > successfully SENT.")) << transfer->Statuses();

  // What was sent unpacks (into another folder) to the same files.
  WriteLocal("got.zip", zip);
  CZipUnZip32 unzip;
  // Unpacked with the project's extractor into another folder, which proves the relative paths
  // survived.
  ASSERT_TRUE(unzip.UnzipToFolder(Local("out"), Local("got.zip")));
  EXPECT_EQ(ReadLocal("out/a.txt"), a);
  EXPECT_EQ(ReadLocal("out/sub/b.bin"), b);
  EXPECT_EQ(ReadLocal("out/sub/deeper/noext"), c);

  // The server's next listing tells the folder arrived.
  Deliver(Msg(2, 1, 0, Text("C:\\remote\\")));
  // A listing after a folder upload is taken as the sign that the server unpacked the archive.
  EXPECT_TRUE(transfer->HasStatus("Folder unzipped."));
  ExpectInStep();
}

// Two sessions packing folders of one name at once each have their own archive, and a
// session that ends (lost, or closed by force) before its archive went out deletes it.
TEST_F(FileTransferFixture, FolderArchivesAreTheSessionsOwnAndGoWithIt) {
  stdfs::create_directories(dir / "tree");
  WriteLocal("tree/a.txt", TextData(100));
  stdfs::create_directories(dir / "tmp");
  const std::string temp = Local("tmp") + static_cast<char>(stdfs::path::preferred_separator);
  transfer->tempFolder = temp;
  ASSERT_TRUE(transfer->StartUploads({"[ tree ]"}));
  // A second protocol on the same session, sharing the temporary folder and packing a folder of
  // the same name.
  auto other = std::make_unique<TestTransfer>(*session, ZipSystemFileSystem());
  other->tempFolder = temp;
  other->SetLocalFolder(Local(""));
  other->SetRemoteFolder("C:\\remote\\");
  ASSERT_TRUE(other->StartUploads({"[ tree ]"}));
  ViewerSent();
  const std::vector<stdfs::path> both = TempArchives(dir / "tmp");
  ASSERT_EQ(both.size(), 2u) << "one archive per session";
  // Same file name, different session folders.
  EXPECT_EQ(both[0].filename(), both[1].filename());

  // Destroying a protocol deletes its unsent archive and leaves the other one alone.
  other.reset();
  const std::vector<stdfs::path> left = TempArchives(dir / "tmp");
  ASSERT_EQ(left.size(), 1u);
  transfer.reset();
  // The last archive and both session folders are gone, so tmp is empty.
  EXPECT_TRUE(stdfs::is_empty(dir / "tmp")) << "the archive and its session's folder are gone";
}

TEST_F(FileTransferFixture, FolderEntriesThatCannotBePacked) {
  // Archives are made inside the local folder itself here.
  transfer->tempFolder = Local("");
  // A folder that does not exist fails its packing and the batch goes on.
  WriteLocal("plain", TextData(5));
  // The folder's packing fails and is reported, and the batch moves on to plain.
  ASSERT_TRUE(transfer->StartUploads({"[ nothere ]", "plain"}));
  EXPECT_TRUE(transfer->HasStatus(" ERROR during compression of Local Folder ( some files are protected) < " +
                                  Local("nothere") + " >. Transfer Aborted."))
      << transfer->Statuses();
  auto sent = SentByViewer();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Body().substr(0, 15), "C:\\remote\\plain");
  // The refusal ends plain and with it the batch, so the next StartUploads can run.
  Deliver(Msg(9, 0, 0xFFFFFFFF, Text("C:\\remote\\plain")));
  ViewerSent();

  // A folder whose name and parent come to 247 characters is taken for a plain file,
  // which cannot be read; one character less is still packed (and fails, missing).
  const std::string name(247 - Local("").size(), 'n');
  // The local folder plus the name come to 247 characters. For example, a 40-character folder
  // gives a 207-character name. At that length the bracketed entry is opened as a file of that
  // literal name.
  ASSERT_TRUE(transfer->StartUploads({"[ " + name + " ]"}));
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Access problem with file < " + Local("[ " + name + " ]") + " >"))
      << transfer->Statuses();
  // One character less gives 246, and the entry is packed as a folder.
  const std::string shorter = name.substr(1);
  ASSERT_TRUE(transfer->StartUploads({"[ " + shorter + " ]"}));
  EXPECT_TRUE(transfer->HasStatus(" ERROR during compression of Local Folder ( some files are protected) < " +
                                  Local(shorter) + " >. Transfer Aborted."))
      << transfer->Statuses();
}

TEST_F(FileTransferFixture, FolderDownloadUnpacksTheArchiveInsideTheLocalFolder) {
  const Bytes one = TextData(2 * kBlock + 5), two = Noise(300);
  stdfs::create_directories(dir / "tree");
  // A file already there under the folder's name is overwritten when the archive is unpacked.
  WriteLocal("tree/one.txt", TextData(7, 3));  // overwritten without asking
  struct Case {
    const char* name;
    std::string archiveName;
    std::vector<std::pair<std::string, Bytes>> entries;
    std::vector<std::pair<std::string, Bytes>> expect;  // local files afterwards
    std::vector<std::string> absent;
    bool unpacked;
    bool prefixed = false;  // bytes before the archive: the extractor warns and goes on
    Bytes archive = {};     // sent instead of the stored entries when set
    std::string notWritten = {};  // the status line naming the files left out
  } cases[] = {
      {"a folder", "!ZELKDIR-tree.zip", {{"one.txt", one}, {"sub/two.bin", two}},
       {{"tree/one.txt", one}, {"tree/sub/two.bin", two}}, {"!ZELKDIR-tree.zip"}, true},
      {"entries that climb stay inside", "!ZELKDIR-up.zip", {{"../../escape.txt", two}, {"ok.txt", one}},
       {{"up/escape.txt", two}, {"up/ok.txt", one}}, {"escape.txt", "../escape.txt", "!ZELKDIR-up.zip"}, true},
      {"a folder name of dots is refused", "!ZELKDIR-...zip", {{"dots.txt", two}}, {}, {"dots.txt", "../dots.txt",
       "!ZELKDIR-...zip"}, false},
      {"an archive without the marker is refused", "plain.zip", {{"x.txt", two}}, {}, {"x.txt", "plain"}, false},
      {"an archive with a warning is unpacked", "!ZELKDIR-pre.zip", {{"p.txt", two}}, {{"pre/p.txt", two}},
       {"!ZELKDIR-pre.zip"}, true, true},
      {"a folder name with brackets is one archive, not a pattern", "!ZELKDIR-a[1].zip", {{"x.txt", one}},
       {{"a[1]/x.txt", one}}, {"!ZELKDIR-a[1].zip"}, true},
      {"a folder name that reads as a negated set is one archive too", "!ZELKDIR-[!b]^[^c]].zip", {{"x.txt", one}},
       {{"[!b]^[^c]]/x.txt", one}}, {"!ZELKDIR-[!b]^[^c]].zip"}, true},
      {"an entry that needs a password is not received", "!ZELKDIR-locked.zip", {}, {{"locked/open.txt", two}},
       {"locked/secret.txt", "!ZELKDIR-locked.zip"}, false, false, LockedArchive(two),
       " ERROR: Files not written from received Remote Folder < locked >: secret.txt"},
      {"a name cut at a zero byte would land on another entry", "!ZELKDIR-dup.zip",
       {{"same", one}, {std::string("same\0tail", 9), two}}, {{"dup/same", one}}, {"!ZELKDIR-dup.zip"}, false,
       false, {}, " ERROR: Files not written from received Remote Folder < dup >: same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfer.reset(new TestTransfer(*session, ZipSystemFileSystem()));
    transfer->SetLocalFolder(Local(""));
    transfer->SetRemoteFolder(kRemote);
    // Drains the listing request and any other answers the previous case left.
    ViewerSent();  // the previous case's answers
    // A case's own archive bytes come first, then the prefixed form, then the plain stored
    // archive.
    const Bytes zip = !c.archive.empty() ? c.archive
                      : c.prefixed     ? Cat({TextData(100), StoredZip(c.entries)})
                                       : StoredZip(c.entries);
    // The folder asked for is the one the archive is named after.
    const std::string entry = "[ " + ft::FolderNameOfArchive(c.archiveName) + " ]";
    ASSERT_TRUE(transfer->StartDownloads({entry}));
    auto sent = SentByViewer();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Body(), kRemote + entry);
    Bytes packets;
    for (std::size_t at = 0; at < zip.size(); at += kBlock)
      packets = Cat({packets, Msg(5, 0, 0, Slice(zip, at, kBlock))});
    // Packets rounded up: for example, a 20,000-byte archive makes 3 packets. The header and the
    // end add two more messages.
    const int count = static_cast<int>((zip.size() + kBlock - 1) / kBlock);
    Deliver(Cat({FileHeader(kRemote + c.archiveName, static_cast<std::uint32_t>(zip.size())), packets, Msg(6, 0, 0)}),
            count + 2);
    for (const auto& f : c.expect) EXPECT_EQ(ReadLocal(f.first), f.second) << f.first;
    for (const auto& f : c.absent) EXPECT_FALSE(LocalExists(f)) << f;
    if (c.unpacked) {
      EXPECT_TRUE(transfer->HasStatus(" Remote Folder < " + ft::FolderNameOfArchive(c.archiveName) +
                                      " > successfully RECEIVED..."))
          << transfer->Statuses();
    } else if (ft::StartsWith(c.archiveName, ft::kFolderMarker)) {
      const std::string folder = ft::FolderNameOfArchive(c.archiveName);
      EXPECT_TRUE(transfer->HasStatus(" ERROR during decompression of received Remote Folder < " + folder +
                                      " >. Aborted."))
          << transfer->Statuses();
      EXPECT_FALSE(transfer->HasStatus(" Remote Folder < " + folder + " > successfully RECEIVED..."));
      if (!c.notWritten.empty()) EXPECT_TRUE(transfer->HasStatus(c.notWritten)) << transfer->Statuses();
    } else {
      // Not the archive of the folder asked for: nothing of it is written.
      EXPECT_FALSE(LocalExists(c.archiveName));
      EXPECT_TRUE(transfer->HasStatus(" ERROR: File < " + kRemote + entry + " > is not accessible on Remote Machine"))
          << transfer->Statuses();
    }
    ExpectInStep();
  }
}

TEST_F(FileTransferFixture, FolderArchiveLeavingOutThousandsOfFilesNamesTheFirstAndCountsTheRest) {
  // One file that unpacks and as many encrypted ones as the end record can count: none of
  // those is written. The status line names the first few and counts the others, so that
  // it stays one readable line however many the archive holds.
  constexpr int kLocked = 65534;
  ziptest::Archive a;
  ziptest::Entry open;
  open.name = "open.txt";
  open.data = ziptest::ToBytes("open");
  a.entries.push_back(open);
  for (int i = 0; i < kLocked; i++) {
    ziptest::Entry locked;
    char name[32];
    // Five digits with leading zeros keep the archive order the same as the numeric order the
    // check below walks.
    std::snprintf(name, sizeof name, "locked-%05d.txt", i);
    locked.name = name;
    locked.data = ziptest::ToBytes("x");
    locked.password = "not given";
    a.entries.push_back(locked);
  }
  const Bytes zip = a.Build();
  transfer->SetLocalFolder(Local(""));
  transfer->SetRemoteFolder(kRemote);
  ASSERT_TRUE(transfer->StartDownloads({"[ many ]"}));
  ASSERT_EQ(SentByViewer().size(), 1u);
  // Packet by packet: the archive is more than a socket buffer holds.
  Deliver(FileHeader(kRemote + "!ZELKDIR-many.zip", static_cast<std::uint32_t>(zip.size())));
  // One Deliver per packet keeps the server end from writing more than the socket can buffer
  // before the viewer reads.
  for (std::size_t at = 0; at < zip.size(); at += kBlock) Deliver(Msg(5, 0, 0, Slice(zip, at, kBlock)));
  Deliver(Msg(6, 0, 0));

  EXPECT_EQ(ReadLocal("many/open.txt"), ziptest::ToBytes("open"));
  EXPECT_FALSE(LocalExists("many/locked-00000.txt"));
  EXPECT_FALSE(LocalExists("!ZELKDIR-many.zip"));
  EXPECT_TRUE(transfer->HasStatus(" ERROR during decompression of received Remote Folder < many >. Aborted."))
      << transfer->Statuses();
  const std::string prefix = " ERROR: Files not written from received Remote Folder < many >: ";
  std::string line;
  // If several lines match, the last one is kept.
  for (const std::string& s : transfer->statuses)
    if (s.compare(0, prefix.size(), prefix) == 0) line = s.substr(prefix.size());
  ASSERT_FALSE(line.empty()) << transfer->Statuses();
  // "locked-00000.txt, locked-00001.txt, ..., ... (N more)": the names in archive order,
  // then the count of those not named.
  const std::string more = ", ... (";
  const std::size_t at = line.find(more);
  ASSERT_NE(at, std::string::npos) << line;
  ASSERT_EQ(line.back(), ')') << line;
  const std::string named = line.substr(0, at);
  int shown = 0;
  // Walks the named part, where each name is 16 characters followed by ", ". For
  // "locked-00000.txt, locked-00001.txt" (34 characters), the names match at 0 and 18, then from
  // becomes 36, past 34, and shown is 2.
  for (std::size_t from = 0; from <= named.size(); shown++) {
    char expect[32];
    std::snprintf(expect, sizeof expect, "locked-%05d.txt", shown);
    ASSERT_EQ(named.compare(from, std::strlen(expect), expect), 0) << line;
    from += std::strlen(expect) + 2;
  }
  // More than three names are shown before the count.
  EXPECT_GT(shown, 3);
  // Every locked entry is either named or counted: 65,534 minus the names shown.
  EXPECT_EQ(line.substr(at + more.size()), std::to_string(kLocked - shown) + " more)");
}

}  // namespace
