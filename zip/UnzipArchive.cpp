// Archive processing: from an archive name to a walk over its entries.
#include <algorithm>
#include <cstring>
#include <new>

#include "zip/UnzipContext.h"

namespace {

const std::uint8_t kCentralSig[4] = {'P', 'K', 1, 2};
const std::uint8_t kLocalSig[4] = {'P', 'K', 3, 4};
const std::uint8_t kEndSig[4] = {'P', 'K', 5, 6};

const char* Plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Offsets within the archive as the engine sees them (stored offset + extra bytes) and
// as the file holds them.
std::int64_t InputPosition(const UnzipContext* c) {
  return c->bufferStart + static_cast<std::int64_t>(c->bufferPos) - c->extraBytes;
}

// Loads one buffer-sized block starting at fileOffset into input_. The buffer fields are reset
// before the seek, so a failed seek or read leaves an empty buffer anchored at fileOffset instead
// of stale bytes. Returns true only when at least one byte arrived.
bool ReadBlockAt(UnzipContext* c, std::int64_t fileOffset) {
  c->bufferStart = fileOffset;
  c->bufferLength = 0;
  c->bufferPos = 0;
  if (!c->archive->Seek(fileOffset, 0)) return false;
  // UnzipReadArchive keeps reading until the block is full or the file ends, so n is short only at
  // the end of the archive. It is 0 after a read error.
  long n = UnzipReadArchive(c, c->input_.get(), kUnzipInputSize);
  c->bufferLength = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n > 0;
}

}  // namespace

// Loops because a single Read may return fewer bytes than asked. It stops when count bytes are in
// buffer or when Read reports end of file. A read error prints a message and returns 0, dropping
// any bytes already read. Callers compare the result with count, so an error looks the same to
// them as a short read.
long UnzipReadArchive(UnzipContext* c, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    long n = c->archive->Read(buffer + done, count - done);
    if (n < 0) {
      UnzipInfo(c, kUnzipMsgError, "error:  zipfile read error\n");
      return 0;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Moves the read cursor to a stored offset, which lies at offset + extraBytes in the file. If that
// byte is already buffered, only bufferPos moves and no I/O happens. Otherwise the aligned block
// holding it is loaded. Returns kUnzipBadStructure for a target before the file start, and
// kUnzipEarlyEnd for a target at or past the end of the data read.
int UnzipPositionInput(UnzipContext* c, std::int64_t offset) {
  std::int64_t abs = offset + c->extraBytes;
  if (abs < 0) return kUnzipBadStructure;
  if (abs >= c->bufferStart && abs < c->bufferStart + static_cast<std::int64_t>(c->bufferLength)) {
    c->bufferPos = static_cast<std::size_t>(abs - c->bufferStart);
    return 0;
  }
  // Blocks are aligned down to multiples of kUnzipInputSize. If that size were 8192, file offset
  // 10000 would load the block at 8192 and set bufferPos to 1808.
  std::int64_t block = abs - abs % static_cast<std::int64_t>(kUnzipInputSize);
  // The result is not checked here: a failed load leaves bufferLength 0, which the test below
  // catches.
  ReadBlockAt(c, block);
  c->bufferPos = static_cast<std::size_t>(abs - block);
  if (c->bufferPos >= c->bufferLength) {
    // The cursor is clamped so that a later UnzipReadInput sees an empty buffer and moves on to
    // the next block.
    c->bufferPos = c->bufferLength;
    return kUnzipEarlyEnd;
  }
  return 0;
}

// Copies count bytes from the cursor and refills from the block that follows the buffered one
// whenever the buffer runs dry. Returns the number of bytes copied, which is less than count only
// when the file ends or a read fails. Callers compare it with the requested size to detect
// truncation.
std::size_t UnzipReadInput(UnzipContext* c, std::uint8_t* dest, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (c->bufferPos >= c->bufferLength) {
      // The next read starts right after the bytes already buffered, so a sequence of reads stays
      // contiguous in the file even across block boundaries.
      std::int64_t next = c->bufferStart + static_cast<std::int64_t>(c->bufferLength);
      if (!ReadBlockAt(c, next)) break;
    }
    std::size_t n = std::min(count - done, c->bufferLength - c->bufferPos);
    std::memcpy(dest + done, c->input_.get() + c->bufferPos, n);
    c->bufferPos += n;
    done += n;
  }
  return done;
}

// The next piece of the current entry's compressed data, never past its compressed
// size; deciphered as it is handed out.
long UnzipNextEntryChunk(UnzipContext* c, const std::uint8_t** data) {
  // Returns 0 once the entry's compressed bytes are used up, or after an earlier fatal read error,
  // so consumers see end of data. A read error here sets c->fatal and returns -1.
  if (c->compressedLeft == 0 || c->fatal) return 0;
  // Unlike UnzipReadInput, the refill is a single Read at the file offset after the current
  // buffer. A short read simply yields a smaller chunk.
  if (c->bufferPos >= c->bufferLength) {
    std::int64_t next = c->bufferStart + static_cast<std::int64_t>(c->bufferLength);
    c->bufferStart = next;
    c->bufferLength = c->bufferPos = 0;
    if (!c->archive->Seek(next, 0)) return 0;
    long n = c->archive->Read(c->input_.get(), kUnzipInputSize);
    if (n < 0) {
      UnzipInfo(c, kUnzipMsgError, "error:  zipfile read error\n");
      c->fatal = true;
      return -1;
    }
    if (n == 0) return 0;  // the archive ends inside the entry
    c->bufferLength = static_cast<std::size_t>(n);
  }
  // A chunk never exceeds what is buffered or what the entry still owns, so the next entry's bytes
  // are never handed out. For example, 3000 buffered bytes with 1200 left yields a 1200-byte
  // chunk.
  std::size_t n = std::min<std::uint64_t>(c->bufferLength - c->bufferPos, c->compressedLeft);
  std::uint8_t* p = c->input_.get() + c->bufferPos;
  // Deciphers in place inside input_, so the buffered bytes become plaintext. Each plain byte
  // advances the cipher state, so every byte must pass through here exactly once and in file
  // order.
  if (c->decrypting) {
    for (std::size_t i = 0; i < n; i++) {
      std::uint8_t plain = p[i] ^ UnzipCipherStreamByte(c);
      UnzipCipherAdvance(c, plain);
      p[i] = plain;
    }
  }
  c->bufferPos += n;
  c->compressedLeft -= n;
  *data = p;
  return static_cast<long>(n);
}

// Byte reader over the chunk stream. byteNext and byteEnd cache the current chunk and are reloaded
// when it is exhausted. Returns the byte as 0..255, or -1 at the end of the entry data or on a
// read error. Both pointers must be cleared before each entry so that a stale pointer into the
// previous chunk is not used.
int UnzipFetchEntryByte(UnzipContext* c) {
  if (c->byteNext == c->byteEnd) {
    const std::uint8_t* p = nullptr;
    long n = UnzipNextEntryChunk(c, &p);
    if (n <= 0) return -1;
    c->byteNext = p;
    c->byteEnd = p + n;
  }
  return *c->byteNext++;
}

// Parses the fixed 42-byte part of a central directory header, which follows its 4-byte signature;
// the caller has already consumed the signature. The name, extra field and comment follow in that
// order and are read separately, using the lengths stored here. If fewer than 42 bytes remain, it
// returns kUnzipEarlyEnd before any field of c->central is changed.
int UnzipReadCentralHeader(UnzipContext* c) {
  std::uint8_t h[42];
  if (UnzipReadInput(c, h, sizeof h) != sizeof h) return kUnzipEarlyEnd;
  UnzipCentralHeader& r = c->central;
  r.versionMadeBy = h[0];
  r.hostSystem = h[1];
  r.versionNeeded = h[2];
  r.versionNeededHost = h[3];
  r.flags = UnzipGet16(h + 4);
  r.method = UnzipGet16(h + 6);
  r.dosDateTime = UnzipGet32(h + 8);
  r.crc = UnzipGet32(h + 12);
  r.compressedSize = UnzipGet32(h + 16);
  r.uncompressedSize = UnzipGet32(h + 20);
  r.nameLength = UnzipGet16(h + 24);
  r.extraLength = UnzipGet16(h + 26);
  r.commentLength = UnzipGet16(h + 28);
  r.diskStart = UnzipGet16(h + 30);
  r.internalAttributes = UnzipGet16(h + 32);
  r.externalAttributes = UnzipGet32(h + 34);
  r.localOffset = UnzipGet32(h + 38);
  return 0;
}

// Does the same for the fixed 26-byte part of a local header. That part has no comment length,
// disk, attribute or offset fields, so only these ten fields are filled.
int UnzipReadLocalHeader(UnzipContext* c) {
  std::uint8_t h[26];
  if (UnzipReadInput(c, h, sizeof h) != sizeof h) return kUnzipEarlyEnd;
  UnzipLocalHeader& r = c->local;
  r.versionNeeded = h[0];
  r.versionNeededHost = h[1];
  r.flags = UnzipGet16(h + 2);
  r.method = UnzipGet16(h + 4);
  r.dosDateTime = UnzipGet32(h + 6);
  r.crc = UnzipGet32(h + 10);
  r.compressedSize = UnzipGet32(h + 14);
  r.uncompressedSize = UnzipGet32(h + 18);
  r.nameLength = UnzipGet16(h + 22);
  r.extraLength = UnzipGet16(h + 24);
  return 0;
}

// Consumes exactly length bytes of a variable field at the cursor. The action decides whether the
// bytes are dropped, kept in *name, or stored in c->extraField. Every listed branch advances past
// the whole field, even when it keeps less, so the next field starts at the right byte. An
// unlisted action reads nothing and returns 0.
int UnzipReadVariableField(UnzipContext* c, std::size_t length, int action, std::string* name) {
  switch (action) {
    case kFieldSkip: {
      // Fields are skipped through a small stack buffer in steps of up to 256 bytes, so skipping
      // needs no allocation whatever the length.
      std::uint8_t scratch[256];
      while (length > 0) {
        std::size_t n = std::min(length, sizeof scratch);
        if (UnzipReadInput(c, scratch, n) != n) return kUnzipEarlyEnd;
        length -= n;
      }
      return 0;
    }
    case kFieldComment: {
      // An entry comment, kept for display.
      name->assign(length, '\0');
      if (length > 0 && UnzipReadInput(c, reinterpret_cast<std::uint8_t*>(&(*name)[0]), length) != length)
        return kUnzipEarlyEnd;
      return 0;
    }
    case kFieldCentralName:
    case kFieldLocalName: {
      int result = 0;
      // A name longer than kUnzipMaxName keeps only its first bytes, and the rest is skipped. With
      // a limit of 256, a 300-byte name keeps 256 bytes, skips 44 and returns kUnzipWarning.
      std::size_t keep = std::min(length, kUnzipMaxName);
      name->assign(keep, '\0');
      if (keep > 0 && UnzipReadInput(c, reinterpret_cast<std::uint8_t*>(&(*name)[0]), keep) != keep)
        return kUnzipEarlyEnd;
      if (length > keep) {
        UnzipInfo(c, kUnzipMsgError, "warning:  filename too long--truncating.\n");
        // The printed form stops at the first zero byte in the kept part.
        std::size_t nul = name->find('\0');
        UnzipInfo(c, kUnzipMsgError, "[ %s ]\n", UnzipPrintableName(name->substr(0, nul).c_str()).c_str());
        if (UnzipReadVariableField(c, length - keep, kFieldSkip, nullptr) != 0) return kUnzipEarlyEnd;
        result = kUnzipWarning;
      }
      return result;
    }
    case kFieldExtra: {
      // Cleared first so that an empty or dropped field never leaves the previous entry's extra
      // data in place.
      c->extraField.clear();
      if (length == 0) return 0;
      std::vector<std::uint8_t> block;
      // If the buffer cannot be allocated, the field is skipped and a warning printed, so a huge
      // length does not end processing of the archive.
      try {
        block.resize(length);
      } catch (const std::bad_alloc&) {
        UnzipInfo(c, kUnzipMsgError, "warning:  extra field too long (%d).  Ignoring...\n", static_cast<int>(length));
        return UnzipReadVariableField(c, length, kFieldSkip, nullptr);
      }
      if (UnzipReadInput(c, block.data(), length) != length) return kUnzipEarlyEnd;
      // The new data is swapped in only after a full read; a short read leaves extraField empty.
      c->extraField.swap(block);
      return 0;
    }
  }
  return 0;
}

// Decides from the header's host bytes whether a name goes through OEM-to-ANSI conversion in
// c->fs. For host 0, local-header names are never converted, and neither are central names with
// Unix attributes and version byte 25, 26 or 40. Host 6 always converts, host 11 converts only
// with version byte 50, and every other host never converts. Conversion works in place and keeps
// the length.
void UnzipConvertName(const UnzipContext* c, std::string* name, std::uint8_t hostSystem, std::uint8_t hostVersion,
                      bool unixAttributes, bool fromLocal) {
  bool convert = false;
  if (hostSystem == 0)
    convert = !fromLocal && !(unixAttributes && (hostVersion == 25 || hostVersion == 26 || hostVersion == 40));
  else if (hostSystem == 6)
    convert = true;
  else if (hostSystem == 11)
    convert = hostVersion == 50;
  if (convert && !name->empty()) c->fs->OemToAnsi(&(*name)[0], name->size());
}

// Fills an entry record from the central header just read (its name in *nameInOut).
bool UnzipTakeCentralEntry(UnzipContext* c, std::uint64_t number, UnzipEntry* e) {
  const UnzipCentralHeader& h = c->central;
  e->number = number;
  e->localOffset = h.localOffset;
  e->hostVersion = h.versionMadeBy;
  // Host bytes above 30 are folded into 31, so e->hostSystem always lies in 0..31.
  e->hostSystem = h.hostSystem > 30 ? 31 : h.hostSystem;
  e->versionNeeded = h.versionNeeded;
  e->versionNeededHost = h.versionNeededHost;
  e->flags = h.flags;
  e->encrypted = (h.flags & 1) != 0;
  e->dataDescriptor = (h.flags & 8) != 0;
  e->text = (h.internalAttributes & 1) != 0;
  e->externalAttributes = h.externalAttributes;
  // The low byte of the external attributes holds the DOS-style bits. Any nonzero value in the
  // high 16 bits marks Unix-style attributes as present.
  e->dosAttributes = h.externalAttributes & 0xFF;
  e->unixAttributes = (h.externalAttributes >> 16) != 0;
  // The volume-label bit counts only for hosts 0, 5, 6 and 11; for any other host the same bit is
  // ignored.
  e->volumeLabel = (h.externalAttributes & kZipAttrVolumeLabel) &&
                   (h.hostSystem == 0 || h.hostSystem == 5 || h.hostSystem == 6 || h.hostSystem == 11);
  e->crc = h.crc;
  e->compressedSize = h.compressedSize;
  e->uncompressedSize = h.uncompressedSize;
  e->method = h.method;
  e->dosDateTime = h.dosDateTime;
  // A name holding a zero byte ends there; like a cut name it may now equal another.
  e->storedName = e->rawName;
  // storedName keeps every byte of the stored name. rawName is cut at the first zero byte and is
  // the form that local names are compared against when the entry is extracted.
  std::size_t nul = e->rawName.find('\0');
  if (nul != std::string::npos) {
    e->rawName.resize(nul);
    e->nameCut = true;
  }
  // name is the converted form used for display and for pattern matching; rawName stays
  // unconverted.
  e->name = e->rawName;
  UnzipConvertName(c, &e->name, e->hostSystem, e->hostVersion, e->unixAttributes, false);
  // For a volume label, a dot at index 8 is removed, so "ABCDEFGH.IJK" becomes "ABCDEFGHIJK".
  if (e->volumeLabel && e->name.size() > 8 && e->name[8] == '.') e->name.erase(8, 1);
  return true;
}

// Searches backward from the end of the file for the end-of-central-directory signature, through
// at most about searchLimit bytes, using input_ as scratch space. It takes the highest-offset
// signature at which a full 22-byte record still fits before the end of the file. On success the
// record is parsed into c->endRecord together with its file position. Otherwise it prints an
// explanation and returns kUnzipBadData.
int UnzipFindEndRecord(UnzipContext* c, std::int64_t searchLimit) {
  const std::int64_t size = c->archiveSize;
  std::uint8_t* buf = c->input_.get();
  std::int64_t found = -1;
  // The lambda walks backward from `from`. memcmp may read up to three bytes past the block, which
  // is why input_ has spare bytes and why the first bytes of the following block are copied there
  // before each scan.
  auto scan = [&](std::int64_t blockStart, std::size_t blockLen, std::int64_t from) {
    // from: the highest offset in the block to try.
    for (std::int64_t i = from; i >= 0; i--) {
      // Offsets where a 22-byte record would run past the end of the file are skipped.
      if (blockStart + i + 22 > size) continue;
      if (std::memcmp(buf + i, kEndSig, 4) == 0) {
        found = blockStart + i;
        return true;
      }
    }
    (void)blockLen;
    return false;
  };
  auto readAt = [&](std::int64_t off, std::size_t len) {
    return c->archive->Seek(off, 0) && UnzipReadArchive(c, buf, len) == static_cast<long>(len);
  };

  // A file no larger than one buffer is read whole and scanned once. A file under 22 bytes cannot
  // hold a record, so found stays -1.
  if (size <= static_cast<std::int64_t>(kUnzipInputSize)) {
    std::size_t len = static_cast<std::size_t>(size);
    if (len >= 22 && readAt(0, len)) scan(0, len, static_cast<std::int64_t>(len) - 22);
  } else {
    // The last partial block is handled first, so the loop below reads only full, aligned blocks.
    // With 8192-byte blocks, a 20000-byte file has a tail of 3616 bytes read from offset 16384.
    std::int64_t tail = size % static_cast<std::int64_t>(kUnzipInputSize);
    std::int64_t pos = size - tail;
    if (tail > 18) {
      if (readAt(pos, static_cast<std::size_t>(tail))) {
        // The tail's first three bytes are saved past the block end. If the tail has 19 to 21
        // bytes, tail - 22 is negative and the scan tries nothing, so only this saved copy
        // matters.
        std::memcpy(buf + kUnzipInputSize, buf, 3);
        scan(pos, static_cast<std::size_t>(tail), tail - 22);
      }
    } else if (tail > 0) {
      // Too short to hold a record; keep its first bytes for a signature that straddles.
      if (readAt(pos, static_cast<std::size_t>(tail))) std::memcpy(buf + kUnzipInputSize, buf, 3);
    }
    // Counts the full blocks needed to cover the rest of the limit, rounded up. With a limit of
    // 66000, a tail of 3616 and 8192-byte blocks, this is (62384 + 8191) / 8192 = 8 blocks.
    std::int64_t blocks = (searchLimit - tail + static_cast<std::int64_t>(kUnzipInputSize) - 1) /
                          static_cast<std::int64_t>(kUnzipInputSize);
    std::uint8_t hold[3];
    std::memcpy(hold, buf + kUnzipInputSize, 3);
    // The loop ends at the first match, after the counted blocks, at the start of the file, or on
    // a failed read.
    for (std::int64_t b = 0; found < 0 && b < blocks && pos > 0; b++) {
      pos -= static_cast<std::int64_t>(kUnzipInputSize);
      if (!readAt(pos, kUnzipInputSize)) break;
      // The next block's first three bytes go into the spare area so that a signature starting in
      // this block's last bytes is still matched. hold then keeps this block's first bytes for the
      // earlier block that is read next.
      std::memcpy(buf + kUnzipInputSize, hold, 3);  // the next block's first bytes
      std::memcpy(hold, buf, 3);
      scan(pos, kUnzipInputSize, static_cast<std::int64_t>(kUnzipInputSize) - 1);
    }
  }
  // The buffer no longer holds a block of the archive. Marking it empty forces the next
  // UnzipPositionInput to read from the file.
  c->bufferLength = c->bufferPos = 0;  // the buffer was used for the search

  if (found < 0) {
    if (c->quiet == 0 || c->detailListing) UnzipInfo(c, kUnzipMsgError, "[%s]\n", c->archiveName.c_str());
    UnzipInfo(c, kUnzipMsgError,
              "  End-of-central-directory signature not found.  Either this file is not\n"
              "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
              "  latter case the central directory and zipfile comment will be found on\n"
              "  the last disk(s) of this archive.\n");
    return kUnzipBadData;
  }
  // The record is read again straight from its file position, so all 22 bytes are available even
  // when it straddles two blocks.
  std::uint8_t rec[22];
  if (!c->archive->Seek(found, 0) || UnzipReadArchive(c, rec, 22) != 22) return kUnzipEarlyEnd;
  UnzipEndRecord& e = c->endRecord;
  e.diskNumber = UnzipGet16(rec + 4);
  e.centralDisk = UnzipGet16(rec + 6);
  e.entriesThisDisk = UnzipGet16(rec + 8);
  e.totalEntries = UnzipGet16(rec + 10);
  e.centralSize = UnzipGet32(rec + 12);
  e.centralOffset = UnzipGet32(rec + 16);
  e.commentLength = UnzipGet16(rec + 20);
  e.position = found;
  return 0;
}

// Handles the archive named by c->archiveName. It checks that the name exists and is not a folder,
// opens it, finds the end record and works out how many bytes come before the archive. It then
// confirms where the central directory starts and passes control to detailed listing, plain
// listing, or extraction and testing. When lastTry is false, a missing file or end record returns
// kUnzipNoArchive quietly so the caller can retry with ".zip". The result is the largest code
// seen, except kUnzipStopped, which passes through unchanged.
int UnzipProcessArchive(UnzipContext* c, bool lastTry) {
  int worst = 0;
  const char* name = c->archiveName.c_str();
  ZipFileStat st;
  if (UnzipStatFile(c, c->archiveName, &st) != 0) {
    if (lastTry && c->quiet < 3) {
      // noEndRecordFlag is left set by an earlier non-final attempt that opened a file but found
      // no end record. The message then names both the original spec and this name.
      if (c->noEndRecordFlag)
        UnzipInfo(c, kUnzipMsgError, "%s:  cannot find zipfile directory in %s,\n        %sand cannot find %s, period.\n",
                  kUnzipEngineName, c->zipFileName.c_str(), "", name);
      else
        UnzipInfo(c, kUnzipMsgError, "%s:  cannot find either %s or %s.\n", kUnzipEngineName, c->zipFileName.c_str(),
                  name);
    }
    return kUnzipNoArchive;
  }
  if (st.isDirectory) return kUnzipIsFolder;

  int err = 0;
  c->archive = c->fs->Open(UnzipFsPath(c, c->archiveName).c_str(), ZipFileSystem::OpenMode::kRead, &err);
  if (!c->archive) {
    UnzipInfo(c, kUnzipMsgError, "error:  cannot open zipfile [ %s ]\n        %s\n", name, c->fs->ErrorText(err).c_str());
    return kUnzipNoArchive;
  }
  // Buffer and offset state from a previous archive is reset so that none of it carries over into
  // this one.
  c->bufferStart = 0;
  c->bufferLength = c->bufferPos = 0;
  c->extraBytes = 0;
  c->reCompensated = false;
  c->backslashWarned = false;

  // Closes the archive and releases the output root on every return below, including the early
  // error returns.
  struct Closer {
    UnzipContext* c;
    ~Closer() {
      if (c->archive) c->archive->Close();
      c->archive.reset();
      UnzipBuildOutputPath(c, nullptr, kPathReleaseRoot);
    }
  } closer{c};

  // When extracting into a chosen folder, the output root is set once per archive. MapClass of the
  // result separates a memory failure from giving up on the archive as bad data.
  if (c->extractKind && c->haveExtractFolder) {
    int r = UnzipBuildOutputPath(c, c->extractFolder.c_str(), kPathSetRoot);
    int cls = MapClass(r);
    if (cls == kMapNoMemory) return kUnzipNoMemory;
    if (cls >= kMapSkipQuietly) return kUnzipBadData;
  }

  // Seeks to the end (whence 2) to learn the size. A negative Tell is treated as an empty file.
  c->archive->Seek(0, 2);
  c->archiveSize = c->archive->Tell();
  if (c->archiveSize < 0) c->archiveSize = 0;
  // Only the last 66000 bytes are searched for the end record, unless a detailed listing is
  // requested; then the whole file is searched.
  std::int64_t limit = c->detailListing ? c->archiveSize : std::min<std::int64_t>(c->archiveSize, 66000);
  int r = UnzipFindEndRecord(c, limit);
  if (r != 0) {
    if (st.isExecutable) UnzipInfo(c, kUnzipMsgError, "note:  %s may be a plain executable, not an archive\n", name);
    // On a non-final try, the flag records that this name was a file without an end record, and
    // kUnzipNoArchive lets the caller retry with ".zip".
    if (lastTry) return r;
    c->noEndRecordFlag = true;
    return kUnzipNoArchive;
  }
  UnzipEndRecord& end = c->endRecord;
  c->callbacks->commentLength = end.commentLength;

  // A positive commentOnly prints the archive comment. Any nonzero commentOnly then returns
  // without walking the entries.
  if (c->commentOnly > 0 && end.commentLength > 0) {
    if (UnzipShowComment(c, end.commentLength) != 0) {
      UnzipInfo(c, kUnzipMsgError, "\ncaution:  zipfile comment truncated\n");
      worst = kUnzipWarning;
    }
  }
  if (c->commentOnly) return worst;

  // In a detailed listing, an end record on a disk before the central directory's disk is fatal,
  // and one on a later disk only draws a warning. Otherwise, any nonzero disk number is treated as
  // a concatenation of all parts and warned about.
  if (c->detailListing && end.diskNumber != end.centralDisk) {
    if (end.diskNumber < end.centralDisk) {
      UnzipInfo(c, kUnzipMsgError,
                "\n   [%s]:\n     Zipfile is disk %u of a multi-disk archive, and this is not the disk on\n"
                "     which the central zipfile directory begins (disk %u).\n",
                name, end.diskNumber, end.centralDisk);
      return kUnzipNoMatch;
    }
    UnzipInfo(c, kUnzipMsgError,
              "\nwarning [%s]:  end-of-central-directory record claims this\n"
              "  is disk %u but that the central directory starts on disk %u; this is a\n"
              "  contradiction.  Attempting to process anyway.\n",
              name, end.diskNumber, end.centralDisk);
    worst = kUnzipWarning;
  } else if (!c->detailListing && end.diskNumber != 0) {
    UnzipInfo(c, kUnzipMsgError,
              "warning [%s]:  zipfile claims to be last disk of a multi-part archive;\n"
              "  attempting to process anyway, assuming all parts have been concatenated\n"
              "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
              "  doesn't exist yet (coming soon).\n",
              name);
    worst = kUnzipWarning;
  }

  // Bytes in front of the archive: where the end record is against where it should be.
  std::int64_t expected = static_cast<std::int64_t>(end.centralOffset) + end.centralSize;
  // Suppose the record sits at 5100 while the directory is said to start at 4000 with size 1000.
  // Then extra is 100, and every stored offset is shifted by 100 bytes. A negative value means
  // bytes are missing.
  std::int64_t extra = end.position - expected;
  if (extra < 0) {
    UnzipInfo(c, kUnzipMsgError, "error [%s]:  missing %ld bytes in zipfile\n  (attempting to process anyway)\n", name,
              static_cast<long>(-extra));
    worst = std::max(worst, static_cast<int>(kUnzipBadData));
  } else if (extra > 0) {
    // A zero central offset with a nonzero size is taken as a missing offset field. The extra
    // count then becomes the directory's offset, and no shift is applied.
    if (end.centralOffset != 0 || end.centralSize == 0) {
      UnzipInfo(c, kUnzipMsgError,
                "warning [%s]:  %ld extra byte%s at beginning or within zipfile\n  (attempting to process anyway)\n",
                name, static_cast<long>(extra), Plural(static_cast<std::uint64_t>(extra)));
      worst = std::max(worst, static_cast<int>(kUnzipWarning));
    } else {
      UnzipInfo(c, kUnzipMsgError, "error [%s]:  NULL central directory offset\n  (attempting to process anyway)\n",
                name);
      end.centralOffset = static_cast<std::uint32_t>(extra);
      extra = 0;
      worst = std::max(worst, static_cast<int>(kUnzipBadData));
    }
  }
  // From here on, every positioning adds extraBytes to the stored offsets through
  // UnzipPositionInput.
  c->extraBytes = extra;

  // A zero offset and a zero size mean an archive with no entries, which returns at least
  // kUnzipWarning.
  if (end.centralOffset == 0 && end.centralSize == 0) {
    if (c->detailListing)
      UnzipInfo(c, 0, "%sEmpty zipfile.\n", "");
    else
      UnzipInfo(c, kUnzipMsgError, "warning [%s]:  zipfile is empty\n", name);
    return std::max(worst, static_cast<int>(kUnzipWarning));
  }

  // The central directory must start where the record says.
  std::uint8_t sig[4] = {};
  bool atCentral = UnzipPositionInput(c, end.centralOffset) == 0 && UnzipReadInput(c, sig, 4) == 4 &&
                   std::memcmp(sig, kCentralSig, 4) == 0;
  if (!atCentral) {
    bool retried = false;
    // If the shifted offset misses the directory, the unshifted offset is tried. A match there
    // means the shift was wrong, so it is dropped for the whole archive and the archive is marked
    // as bad data.
    if (c->extraBytes != 0) {
      std::int64_t saved = c->extraBytes;
      c->extraBytes = 0;
      if (UnzipPositionInput(c, end.centralOffset) == 0 && UnzipReadInput(c, sig, 4) == 4 &&
          std::memcmp(sig, kCentralSig, 4) == 0) {
        UnzipInfo(c, kUnzipMsgError,
                  "error [%s]:  the central directory's length was reported %ld bytes too long;\n"
                  "  compensating\n",
                  name, static_cast<long>(saved));
        worst = std::max(worst, static_cast<int>(kUnzipBadData));
        retried = true;
      } else {
        // The shift is restored when neither offset finds the directory; the archive is then
        // reported corrupt.
        c->extraBytes = saved;
      }
    }
    if (!retried) {
      UnzipInfo(c, kUnzipMsgError, "error [%s]:  start of central directory not found;\n  zipfile corrupt.\n%s", name,
                kUnzipBinaryHint);
      return std::max(worst, static_cast<int>(kUnzipBadStructure));
    }
  }

  // A list request that also asks for testing or output to the console goes through the extraction
  // path, not the plain listing.
  if (c->detailListing)
    r = UnzipListInfoMode(c);
  else if (c->listMode && !c->testOnly && !c->toConsole)
    r = UnzipListPlain(c);
  else
    r = UnzipExtractMatchingEntries(c);
  // kUnzipStopped is returned as it is, not folded into worst by max, so the caller can recognise
  // a stop.
  if (r == kUnzipStopped) return r;
  return std::max(worst, r);
}

// Iterates over archive names that match a wildcard. A non-null wildcardName splits the spec into
// folder and pattern and starts a new scan; a null one continues the scan kept in c->wildScan.
// Each match is returned as folder + name. Once the scan is exhausted, it is released and the
// function returns false.
bool UnzipNextMatchingArchive(UnzipContext* c, const char* wildcardName, std::string* next) {
  if (wildcardName != nullptr) {
    std::string given = wildcardName;
    std::size_t sep = given.find_last_of("/\\");
    // A spec like "C:*.zip" has no separator, so "C:" is taken as the folder.
    if (sep == std::string::npos && given.size() >= 2 && given[1] == ':') sep = 1;
    c->wildFolder = sep == std::string::npos ? "" : given.substr(0, sep + 1);
    c->wildPattern = sep == std::string::npos ? given : given.substr(sep + 1);
    // A pattern with no dot gains a trailing '.'. The loop below also tries it without that dot
    // against names that contain no dot.
    if (c->wildPattern.find('.') == std::string::npos) c->wildPattern += '.';
    // An empty folder means the current directory is scanned.
    std::string folder = c->wildFolder.empty() ? "." : c->wildFolder;
    c->wildScan = c->fs->Scan(UnzipFsPath(c, folder).c_str());
  }
  ZipDirEntry e;
  while (c->wildScan && c->wildScan->Next(&e)) {
    // A pattern ending in '.' also takes names without any dot, as on DOS.
    const std::string& p = c->wildPattern;
    bool match = UnzipMatchWildcard(p.c_str(), e.name.c_str(), c->ignoreCase);
    if (!match && !p.empty() && p.back() == '.' && e.name.find('.') == std::string::npos)
      match = UnzipMatchWildcard(p.substr(0, p.size() - 1).c_str(), e.name.c_str(), c->ignoreCase);
    if (match) {
      *next = c->wildFolder + e.name;
      return true;
    }
  }
  c->wildScan.reset();
  return false;
}

int UnzipRunAllArchives(UnzipContext* c) {
  // input_ has four bytes beyond one block, which UnzipFindEndRecord uses for signatures that
  // straddle blocks. nothrow allocation turns a failure into kUnzipNoMemory instead of an
  // exception.
  c->input_.reset(new (std::nothrow) std::uint8_t[kUnzipInputSize + 4]);
  c->commentBuffer.reset(new (std::nothrow) char[kUnzipCommentBufferSize]);
  c->window.reset(new (std::nothrow) std::uint8_t[kUnzipWindowSize]);
  if (!c->input_ || !c->commentBuffer || !c->window) {
    UnzipInfo(c, kUnzipMsgError, "error:  cannot allocate unzip buffers\n");
    return kUnzipNoMemory;
  }
  c->fs->UseSystemTimeZone();

  const bool wildcard = UnzipSpecHasPatternChars(c->zipFileName.c_str());
  int numSuccess = 0, numWarnings = 0, numNoDirectory = 0, numFolders = 0, numFatal = 0, total = 0;
  int worst = 0;
  std::string lastMissing;
  // Each result lands in exactly one tally. worst skips kUnzipIsFolder, so a name that turns out
  // to be a folder does not raise the returned code.
  auto count = [&](int r, const std::string& name) {
    if (r == kUnzipOk)
      numSuccess++;
    else if (r == kUnzipWarning)
      numWarnings++;
    else if (r == kUnzipNoArchive) {
      numNoDirectory++;
      lastMissing = name;
    } else if (r == kUnzipIsFolder) {
      numFolders++;
      lastMissing = name;
    } else
      numFatal++;
    if (r != kUnzipIsFolder && r > worst) worst = r;
  };

  std::string name;
  // Without a wildcard, the loop runs once with the name as given, because `more` becomes false at
  // the end of the first pass.
  bool more = wildcard ? UnzipNextMatchingArchive(c, c->zipFileName.c_str(), &name) : true;
  if (!wildcard) name = c->zipFileName;
  while (more) {
    if (c->quiet == 0 && total > 0) UnzipInfo(c, 0, "\n");
    c->archiveName = name;
    int r = UnzipProcessArchive(c, false);
    total++;
    if (r == kUnzipStopped) return kUnzipStopped;
    count(r, name);
    // A fatal state ends the walk over any further matching archives.
    if (c->fatal) break;
    more = wildcard && UnzipNextMatchingArchive(c, nullptr, &name);
  }

  // The retry condition: nothing succeeded, warned or failed fatally, at most one name was missing
  // or a folder, and either a wildcard was used or exactly one name was tried. A wildcard that
  // matched nothing only gets the message and kUnzipNoArchive.
  if (numSuccess + numWarnings + numFatal == 0 && numNoDirectory + numFolders <= 1 && (wildcard || total == 1)) {
    if (wildcard) {
      UnzipInfo(c, kUnzipMsgError, "%s:  cannot find any matches for wildcard specification \"%s\".\n",
                kUnzipEngineName, c->zipFileName.c_str());
      // Nothing was found: that is not success.
      worst = kUnzipNoArchive;
    } else {
      // One more try with ".zip" appended; its outcome replaces the first.
      bool wasFolder = numFolders == 1;
      // The first attempt is removed from the tallies so that the summary and worst reflect only
      // the ".zip" try. For example, if "foo" is missing and "foo.zip" succeeds, the result is
      // numSuccess 1, total 1 and worst 0.
      numNoDirectory = numFolders = 0;
      total--;
      worst = 0;
      c->archiveName = lastMissing + ".zip";
      int r = UnzipProcessArchive(c, true);
      if (r == kUnzipStopped) return r;
      // A folder named with ".zip" appended counts as missing, not as a folder.
      if (r == kUnzipIsFolder) r = kUnzipNoArchive;
      (void)wasFolder;
      total++;
      count(r, c->archiveName);
    }
  }

  // The summary appears only when more than one archive was handled and quiet is below 3.
  if (c->quiet < 3 && total > 1) {
    if (numSuccess > 0)
      UnzipInfo(c, 0, "%d archive%s successfully processed.\n", numSuccess, numSuccess == 1 ? " was" : "s were");
    if (numWarnings > 0)
      UnzipInfo(c, 0, "%d archive%s had warnings but no fatal errors.\n", numWarnings, Plural(numWarnings));
    if (numFatal > 0) UnzipInfo(c, 0, "%d archive%s had fatal errors.\n", numFatal, Plural(numFatal));
    if (numNoDirectory > 0)
      UnzipInfo(c, 0, "%d file%s had no zipfile directory.\n", numNoDirectory, Plural(numNoDirectory));
    if (numFolders == 1)
      UnzipInfo(c, 0, "1 \"zipfile\" was a directory.\n");
    else if (numFolders > 1)
      UnzipInfo(c, 0, "%d \"zipfiles\" were directories.\n", numFolders);
  }
  return worst;
}

// Reads the four bytes after the previous central entry. Returns 0 for another central header, and
// 1 when the directory is complete. Otherwise it prints a message and returns kUnzipBadStructure.
// endNote is set when the directory ends without the end-record signature right after it.
int UnzipNextCentralSignature(UnzipContext* c, std::uint64_t numberRead, bool* endNote) {
  std::uint8_t sig[4] = {};
  bool haveSig = UnzipReadInput(c, sig, 4) == 4;
  if (haveSig && std::memcmp(sig, kCentralSig, 4) == 0) return 0;
  // The stored entry count is 16 bits wide, so only the low 16 bits of numberRead are compared.
  // After 70000 entries, the count matches a stored value of 4464.
  if ((numberRead & 0xFFFF) == c->endRecord.totalEntries) {
    if (!haveSig || std::memcmp(sig, kEndSig, 4) != 0) *endNote = true;
    return 1;
  }
  UnzipInfo(c, kUnzipMsgError, "error:  expected central file header signature not found (file #%lu).\n%s",
            static_cast<unsigned long>(numberRead + 1), kUnzipBinaryHint);
  return kUnzipBadStructure;
}

// Reads one central entry whose signature has already been consumed: the fixed header, then the
// name, extra field and comment in file order, and finally fills e. A truncated name is only a
// warning and sets nameCut. Any other failure returns early, possibly with e->rawName already
// filled. With a null comment, the comment is skipped.
int UnzipReadCentralEntry(UnzipContext* c, std::uint64_t number, UnzipEntry* e, std::string* comment) {
  int worst = 0;
  if (UnzipReadCentralHeader(c) != 0) {
    UnzipInfo(c, kUnzipMsgError, "file #%lu:  bad central header\n", static_cast<unsigned long>(number));
    return kUnzipEarlyEnd;
  }
  int r = UnzipReadVariableField(c, c->central.nameLength, kFieldCentralName, &e->rawName);
  if (r == kUnzipWarning) {
    e->nameCut = true;
    worst = r;
  } else if (r != 0) {
    UnzipInfo(c, kUnzipMsgError, "%s:  bad filename length (%s)\n", c->archiveName.c_str(), "central");
    return r;
  }
  if (UnzipReadVariableField(c, c->central.extraLength, kFieldExtra, nullptr) != 0) {
    UnzipInfo(c, kUnzipMsgError, "%s:  bad extra field length (%s)\n", UnzipPrintableName(e->rawName.c_str()).c_str(),
              "central");
    return kUnzipEarlyEnd;
  }
  std::string scratch;
  if (UnzipReadVariableField(c, c->central.commentLength, comment ? kFieldComment : kFieldSkip,
                             comment ? comment : &scratch) != 0) {
    UnzipInfo(c, kUnzipMsgError, "%s:  bad file comment length\n", UnzipPrintableName(e->rawName.c_str()).c_str());
    return kUnzipEarlyEnd;
  }
  UnzipTakeCentralEntry(c, number, e);
  return worst;
}

// Decides whether an entry takes part. With processAll, every entry is taken. Otherwise the entry
// must match an include pattern, or there must be no include patterns, and it must match no
// exclude pattern. Every include pattern it matches is marked, so unmatched patterns can be
// reported later. Exclude patterns are tried only while the entry is still taken, so only the
// first matching exclude is marked.
bool UnzipSelectEntry(UnzipContext* c, const std::string& name, std::vector<bool>* includeMatched,
                      std::vector<bool>* excludeMatched) {
  if (c->processAll) return true;
  bool take = c->includes.empty();
  for (std::size_t i = 0; i < c->includes.size(); i++)
    if (UnzipMatchName(name.c_str(), c->includes[i].c_str(), c->ignoreCase)) {
      take = true;
      (*includeMatched)[i] = true;
    }
  for (std::size_t i = 0; take && i < c->excludes.size(); i++)
    if (UnzipMatchName(name.c_str(), c->excludes[i].c_str(), c->ignoreCase)) {
      take = false;
      (*excludeMatched)[i] = true;
    }
  return take;
}

void UnzipReportEndNote(UnzipContext* c, bool needed, int* worst) {
  if (!needed) return;
  UnzipInfo(c, kUnzipMsgError, "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n%s",
            kUnzipBinaryHint);
  // Raises worst to at least kUnzipWarning and never lowers a higher code.
  if (*worst < kUnzipWarning) *worst = kUnzipWarning;
}

// Each include pattern that matched no entry prints a caution, and sets worst to kUnzipNoMatch
// when worst is below kUnzipBadData. Unmatched exclude patterns only print.
void UnzipReportUnmatched(UnzipContext* c, const std::vector<bool>& includeMatched,
                          const std::vector<bool>& excludeMatched, int* worst) {
  for (std::size_t i = 0; i < c->includes.size(); i++)
    if (!includeMatched[i]) {
      UnzipInfo(c, kUnzipMsgError, "caution: filename not matched:  %s\n", c->includes[i].c_str());
      if (*worst < kUnzipBadData) *worst = kUnzipNoMatch;
    }
  for (std::size_t i = 0; i < c->excludes.size(); i++)
    if (!excludeMatched[i])
      UnzipInfo(c, kUnzipMsgError, "caution: excluded filename not matched:  %s\n", c->excludes[i].c_str());
}

// Walks the central directory in batches. It reads central entries until kUnzipBatchSize selected,
// supported entries are gathered, extracts them through their local headers, then puts the cursor
// back where the directory reading stopped. Counters and deferred folders are reset first.
// Afterwards it notes a missing end signature, restores folder info, reports unmatched patterns
// and, when testing, prints a summary. The return code also accounts for unsupported entries and
// entries skipped for a wrong password.
int UnzipExtractMatchingEntries(UnzipContext* c) {
  const UnzipEndRecord& end = c->endRecord;
  std::vector<bool> includeMatched(c->includes.size()), excludeMatched(c->excludes.size());
  int worst = 0;
  std::uint64_t numberRead = 0;
  bool endNoteNeeded = false;
  bool done = false;
  c->filesProcessed = c->skippedUnsupported = c->skippedPassword = 0;
  c->entriesSelected = c->entriesBatched = 0;
  c->deferredFolders.clear();

  if (UnzipPositionInput(c, end.centralOffset) != 0) return kUnzipBadStructure;
  while (!done) {
    c->batch.clear();
    // Entries that are not selected or not supported take no batch slot, so one batch may cover
    // many more central entries than kUnzipBatchSize.
    while (c->batch.size() < kUnzipBatchSize) {
      int s = UnzipNextCentralSignature(c, numberRead, &endNoteNeeded);
      if (s != 0) {
        // s == 1 is the normal end of the directory and adds no error.
        if (s != 1) worst = std::max(worst, s);
        done = true;
        break;
      }
      numberRead++;
      UnzipEntry e;
      int r = UnzipReadCentralEntry(c, numberRead, &e, nullptr);
      worst = std::max(worst, r);
      // An error above a warning ends the directory walk, but the entries already batched are
      // still extracted below.
      if (r > kUnzipWarning) {
        done = true;
        break;
      }
      if (!UnzipSelectEntry(c, e.name, &includeMatched, &excludeMatched)) continue;
      c->entriesSelected++;
      if (UnzipCheckEntrySupported(c, &e)) {
        c->batch.push_back(std::move(e));
        c->entriesBatched++;
      } else {
        c->skippedUnsupported++;
      }
    }

    // The walk resumes at this byte of the file: a batch may drop the extra count when it
    // re-compensates, and the central directory stays where it was found.
    const std::int64_t resume = InputPosition(c) + c->extraBytes;
    if (!c->batch.empty()) {
      bool stop = false;
      int r = UnzipExtractEntryBatch(c, c->batch.size(), &stop);
      if (r == kUnzipStopped) {
        UnzipRestoreDirectoryInfo(c);
        return kUnzipStopped;
      }
      worst = std::max(worst, r);
      // A stop request or a fatal state ends the walk without reading more of the directory.
      if (stop || c->fatal) break;
    }
    // Extraction moved the cursor to local headers, so it is put back at resume. Subtracting the
    // current extraBytes lands on the same file byte even if a batch dropped the shift. With
    // resume 5000, a shift of 100 gives stored offset 4900, and a shift dropped to 0 gives stored
    // offset 5000.
    if (!done && UnzipPositionInput(c, resume - c->extraBytes) != 0) {
      UnzipInfo(c, kUnzipMsgError, "error:  expected central file header signature not found (file #%lu).\n%s",
                static_cast<unsigned long>(numberRead + 1), kUnzipBinaryHint);
      worst = std::max(worst, static_cast<int>(kUnzipBadStructure));
      break;
    }
  }
  UnzipReportEndNote(c, endNoteNeeded, &worst);

  // Folders get their times and security once everything inside them is written.
  std::uint64_t failedFolders = static_cast<std::uint64_t>(UnzipRestoreDirectoryInfo(c));
  // Folders whose attributes or times could not be set raise the result to at least a warning.
  if (failedFolders > 0) {
    worst = std::max(worst, static_cast<int>(kUnzipWarning));
    if (c->quiet == 0 && !c->testOnly)
      UnzipInfo(c, kUnzipMsgError, "     failed setting attrib/times for %lu dir entries",
                static_cast<unsigned long>(failedFolders));
  }
  UnzipReportUnmatched(c, includeMatched, excludeMatched, &worst);

  const char* name = c->archiveName.c_str();
  // The test summary reports, in this order: any error, zero files tested, a whole-archive pass,
  // or a pass for the count of selected files. Skip counts follow.
  if (c->testOnly && c->quiet < 2) {
    if (worst != 0)
      UnzipInfo(c, 0, "At least one %serror was detected in %s.\n", worst == kUnzipWarning ? "warning-" : "", name);
    else if (c->filesProcessed == 0)
      UnzipInfo(c, 0, "Caution:  zero files tested in %s.\n", name);
    else if (c->processAll)
      UnzipInfo(c, 0, "No errors detected in compressed data of %s.\n", name);
    else
      UnzipInfo(c, 0, "No errors detected in %s for the %lu file%s tested.\n", name,
                static_cast<unsigned long>(c->filesProcessed), Plural(c->filesProcessed));
    if (c->skippedUnsupported > 0)
      UnzipInfo(c, 0, "%lu file%s skipped because of unsupported compression or encoding.\n",
                static_cast<unsigned long>(c->skippedUnsupported), Plural(c->skippedUnsupported));
    if (c->skippedPassword > 0)
      UnzipInfo(c, 0, "%lu file%s skipped because of incorrect password.\n",
                static_cast<unsigned long>(c->skippedPassword), Plural(c->skippedPassword));
  }

  // When nothing reached the batch and there was no error, the result is kUnzipUnsupported if
  // entries were skipped as unsupported, and otherwise at least kUnzipNoMatch. If every batched
  // entry failed its password, with no other skips, the result is kUnzipBadPassword.
  const bool noError = worst <= kUnzipWarning;
  const std::uint64_t reached = c->entriesBatched;
  // For example, three entries match but all are unsupported: reached is 0 and skippedUnsupported
  // is 3, so the function returns kUnzipUnsupported.
  if (reached == 0 && noError) return c->skippedUnsupported > 0 ? kUnzipUnsupported : std::max(worst, static_cast<int>(kUnzipNoMatch));
  if (c->skippedPassword > 0 && c->skippedPassword == reached && c->skippedUnsupported == 0 && noError)
    return kUnzipBadPassword;
  if (c->skippedUnsupported > 0 && noError) return kUnzipUnsupported;
  if (c->skippedPassword > 0) return std::max(worst, static_cast<int>(kUnzipWarning));
  return worst;
}

// Extracts the first count entries of c->batch. For each entry it moves to the local header,
// checks its signature, reads the header and name, reconciles them with the central record,
// handles the encryption header and calls UnzipProcessEntry. A per-entry failure raises worst and
// moves on to the next entry. stop is set on a user stop, a full disk or a fatal error. c->entry
// points at the current batch element.
int UnzipExtractEntryBatch(UnzipContext* c, std::size_t count, bool* stop) {
  int worst = 0;
  const char* archive = c->archiveName.c_str();
  for (std::size_t i = 0; i < count; i++) {
    UnzipEntry* e = &c->batch[i];
    c->entry = e;
    // Dropping the shift is attempted only for entry number 1 or after an earlier drop. A bad
    // offset in any other entry is therefore reported as that entry's error, and the shift for the
    // rest of the archive stays unchanged.
    const bool first = e->number == 1 || c->reCompensated;
    std::int64_t offset = e->localOffset;

    int r = UnzipPositionInput(c, offset);
    if (r == kUnzipBadStructure) {
      UnzipInfo(c, kUnzipMsgError, "error [%s]:  attempt to seek before beginning of zipfile\n%s", archive,
                kUnzipBinaryHint);
      if (first && c->extraBytes != 0) {
        UnzipInfo(c, kUnzipMsgError, "  (attempting to re-compensate)\n");
        c->extraBytes = 0;
        c->reCompensated = true;
        worst = std::max(worst, static_cast<int>(kUnzipBadData));
        // The offset is retried without the shift. A further failure falls through to the offset
        // message below.
        r = UnzipPositionInput(c, offset);
      } else {
        worst = std::max(worst, static_cast<int>(kUnzipBadStructure));
        continue;
      }
    }
    if (r != 0) {
      UnzipInfo(c, kUnzipMsgError, "file #%lu:  bad zipfile offset (%s):  %ld\n", static_cast<unsigned long>(e->number),
                "lseek", static_cast<long>(offset));
      worst = std::max(worst, static_cast<int>(kUnzipBadStructure));
      continue;
    }
    std::uint8_t sig[4] = {};
    if (UnzipReadInput(c, sig, 4) != 4 || std::memcmp(sig, kLocalSig, 4) != 0) {
      UnzipInfo(c, kUnzipMsgError, "file #%lu:  bad zipfile offset (%s):  %ld\n", static_cast<unsigned long>(e->number),
                "local header sig", static_cast<long>(offset));
      // A wrong local signature on the first entry also leads to a retry without the shift. If
      // that retry finds the signature, the entry continues, marked as bad data.
      if (first && c->extraBytes != 0) {
        UnzipInfo(c, kUnzipMsgError, "  (attempting to re-compensate)\n");
        c->extraBytes = 0;
        c->reCompensated = true;
        bool ok = UnzipPositionInput(c, offset) == 0;
        bool sigOk = ok && UnzipReadInput(c, sig, 4) == 4 && std::memcmp(sig, kLocalSig, 4) == 0;
        if (!sigOk) {
          UnzipInfo(c, kUnzipMsgError, "file #%lu:  bad zipfile offset (%s):  %ld\n",
                    static_cast<unsigned long>(e->number), ok ? "local header sig" : "EOF", static_cast<long>(offset));
          worst = std::max(worst, static_cast<int>(kUnzipBadStructure));
          continue;
        }
        worst = std::max(worst, static_cast<int>(kUnzipBadData));
      } else {
        worst = std::max(worst, static_cast<int>(kUnzipBadData));
        continue;
      }
    }
    if (UnzipReadLocalHeader(c) != 0) {
      UnzipInfo(c, kUnzipMsgError, "file #%lu:  bad local header\n", static_cast<unsigned long>(e->number));
      worst = std::max(worst, static_cast<int>(kUnzipEarlyEnd));
      continue;
    }
    std::string localName;
    r = UnzipReadVariableField(c, c->local.nameLength, kFieldLocalName, &localName);
    if (r > kUnzipWarning) {
      UnzipInfo(c, kUnzipMsgError, "%s:  bad filename length (%s)\n", UnzipPrintableName(e->name.c_str()).c_str(),
                "local");
      worst = std::max(worst, r);
      continue;
    }
    // The local name is cut at its first zero byte, the same way rawName was cut, before the two
    // are compared.
    std::size_t nul = localName.find('\0');
    if (nul != std::string::npos) localName.resize(nul);
    // The comparison uses rawName, which is cut and unconverted, not the display name. A mismatch
    // only warns, and the central name is kept.
    if (localName != e->rawName) {
      UnzipInfo(c, kUnzipMsgError,
                "%s:  mismatching \"local\" filename (%s),\n         continuing with \"central\" filename version\n",
                UnzipPrintableName(e->name.c_str()).c_str(), UnzipPrintableName(localName.c_str()).c_str());
      worst = std::max(worst, static_cast<int>(kUnzipWarning));
    }
    // The data is decoded as its own header says; the central method only chose it.
    e->method = c->local.method;
    // With a data descriptor the local sizes are not known yet; the central ones count.
    if (!e->dataDescriptor && !(c->local.flags & 8)) {
      e->crc = c->local.crc;
      e->compressedSize = c->local.compressedSize;
      e->uncompressedSize = c->local.uncompressedSize;
    }
    if (e->method == 0) {
      // A stored entry's data length must equal its uncompressed size, and encrypted data is
      // preceded by 12 header bytes. An encrypted compressedSize of 1012 gives a csize of 1000. A
      // size below 12 gives 0 instead of wrapping around.
      std::uint32_t csize = e->compressedSize - (e->encrypted ? 12u : 0u);
      if (e->encrypted && e->compressedSize < 12) csize = 0;
      if (csize != e->uncompressedSize) {
        UnzipInfo(c, kUnzipMsgError,
                  "%s:  ucsize %lu <> csize %lu for STORED entry\n         continuing with \"compressed\" size value\n",
                  UnzipPrintableName(e->name.c_str()).c_str(), static_cast<unsigned long>(e->uncompressedSize),
                  static_cast<unsigned long>(csize));
        // The output length is set to the length of the stored data.
        e->uncompressedSize = csize;
        worst = std::max(worst, static_cast<int>(kUnzipWarning));
      }
    }
    if (UnzipReadVariableField(c, c->local.extraLength, kFieldExtra, nullptr) != 0) {
      UnzipInfo(c, kUnzipMsgError, "%s:  bad extra field length (%s)\n", UnzipPrintableName(e->name.c_str()).c_str(),
                "local");
      worst = std::max(worst, static_cast<int>(kUnzipEarlyEnd));
      continue;
    }

    // The entry's data starts here.
    c->compressedLeft = e->compressedSize;
    c->byteNext = c->byteEnd = nullptr;
    c->decrypting = false;
    if (e->encrypted) {
      r = UnzipCheckEncryptionHeader(c, nullptr);
      // A result of 1 means a wrong password: the entry is counted as skipped, and the buffer is
      // emptied so the next entry reads from the file.
      if (r == 1) {
        if (c->quiet == 0)
          UnzipInfo(c, kUnzipMsgError, "   skipping: %-22s  incorrect password\n",
                    UnzipPrintableName(e->name.c_str()).c_str());
        c->skippedPassword++;
        c->bufferLength = c->bufferPos = 0;
        continue;
      }
      if (r != 0) {
        UnzipInfo(c, kUnzipMsgError, "   skipping: %-22s  unable to get password\n",
                  UnzipPrintableName(e->name.c_str()).c_str());
        worst = std::max(worst, r);
        c->bufferLength = c->bufferPos = 0;
        continue;
      }
    }

    r = UnzipProcessEntry(c);
    // Deciphered bytes were written over the buffer: read it afresh next time.
    c->bufferLength = c->bufferPos = 0;
    c->decrypting = false;
    if (r == kUnzipStopped) {
      *stop = true;
      return kUnzipStopped;
    }
    worst = std::max(worst, r);
    // A full disk or a fatal error stops the rest of this batch and, through stop, the directory
    // walk.
    if (c->diskFull || c->fatal) {
      *stop = true;
      break;
    }
  }
  return worst;
}
