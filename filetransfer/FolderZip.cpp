#include "filetransfer/FolderZip.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Nothing of the engine's text is shown; the result code alone tells the outcome.
int QuietPrint(const char*, unsigned long length) { return static_cast<int>(length); }
int EmptyComment(char* buffer) {
  buffer[0] = '\0';
  return 1;
}
// The archiver never encrypts here, and the extractor overwrites anyway.
int ZipPasswordYes(char*, int, const char*, const char*) { return 1; }
int UnzipPasswordYes(char*, int, const char*, const char*) { return 1; }
int ReplaceYes(char*) { return 1; }
void ListNothing(std::uint32_t, std::uint32_t, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, char,
                 const char*, const char*, std::uint32_t, char) {}

// The extractor's callbacks carry no context of ours; a run happens on the caller's
// thread, so what it reports is gathered through these.
thread_local std::vector<std::string>* tWritten = nullptr;
thread_local std::vector<std::string>* tListed = nullptr;

int NoteWritten(const char* entryName, std::uint32_t) {
  if (tWritten) tWritten->push_back(UnzipPrintableName(entryName));
  return 0;
}
void NoteListed(std::uint32_t, std::uint32_t, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, char,
                const char* name, const char*, std::uint32_t, char) {
  if (tListed) tListed->push_back(name);
}

// The extractor takes '*', '?' and '[' in an archive's name as wildcards; each one in the
// file name is put in a set of its own, so that the name stands for that one file only.
std::string LiteralArchiveName(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::size_t leaf = sep == std::string::npos ? 0 : sep + 1;
  std::string out = path.substr(0, leaf);
  for (std::size_t i = leaf; i < path.size(); i++) {
    const char ch = path[i];
    if (ch == '[' || ch == '*' || ch == '?') {
      out += '[';
      out += ch;
      out += ']';
    } else {
      out += ch;
    }
  }
  return out;
}

// The file entries of the listing that the extraction did not write, in archive order. Of
// entries that share a name only one file remains: the others count as not written too.
// A hostile archive may hold tens of thousands of entries: every look-up is hashed.
std::vector<std::string> EntriesNotWritten(const std::vector<std::string>& listed,
                                           const std::vector<std::string>& written) {
  std::unordered_map<std::string, std::size_t> writtenCount;
  for (const std::string& name : written) writtenCount[name]++;
  std::unordered_set<std::string> seen;
  std::vector<std::string> left;
  for (const std::string& name : listed) {
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;  // a folder: no file of its own
    const bool again = !seen.insert(name).second;
    auto w = writtenCount.find(name);
    const bool wasWritten = w != writtenCount.end() && w->second > 0;
    if (wasWritten) w->second--;
    if (wasWritten && !again) continue;
    left.push_back(name);
  }
  return left;
}

}  // namespace

CZipUnZip32::CZipUnZip32(ZipFileSystem* fs) : m_fs(fs) {
  std::memset(&m_options, 0, sizeof m_options);
  m_options.includeSystemHidden = 1;
  m_options.quiet = 1;
  m_options.recurse = 1;
  m_options.level = '1';
}

CZipUnZip32::~CZipUnZip32() { FreeCommandBlock(); }

void CZipUnZip32::FreeCommandBlock() {
  delete m_callbacks;
  m_callbacks = nullptr;
  m_name.clear();
}

bool CZipUnZip32::ZipFolder(const std::string& rootFolder, const std::string& pattern, const std::string& archivePath,
                            int level) {
  FreeCommandBlock();
  m_callbacks = new (std::nothrow) ZipCallbacks();
  if (!m_callbacks) return false;
  m_callbacks->print = QuietPrint;
  m_callbacks->comment = EmptyComment;
  m_callbacks->password = ZipPasswordYes;
  m_callbacks->service = nullptr;
  bool ok = false;
  if (ZipSetCallbacks(m_callbacks)) {
    m_name = pattern;
    const char* names[1] = {m_name.c_str()};
    ZipCommandBlock command;
    command.argc = 1;
    command.zipName = archivePath.c_str();
    command.names = names;
    m_options.rootDir = rootFolder.c_str();
    m_options.tempDir = "";
    m_options.useTempDir = 0;
    m_options.level = static_cast<char>('0' + (level < 0 ? 0 : level > 9 ? 9 : level));
    ZipSetOptions(&m_options);
    ok = ZipRunCommand(command, m_fs) == kZipOk;
    m_options.rootDir = nullptr;
    m_options.tempDir = nullptr;
  }
  FreeCommandBlock();
  return ok;
}

bool CZipUnZip32::UnzipToFolder(const std::string& targetFolder, const std::string& archivePath,
                                std::vector<std::string>* notWritten) {
  if (notWritten) notWritten->clear();
  const std::string zipName = LiteralArchiveName(archivePath);
  UnzipOptions options;
  std::memset(&options, 0, sizeof options);
  options.promptOverwrite = 1;
  options.quietLevel = 2;
  options.pathMode = 1;
  options.overwriteAll = 1;
  options.zipFileName = zipName.c_str();
  options.extractFolder = targetFolder.c_str();
  UnzipCallbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.print = QuietPrint;
  callbacks.sound = nullptr;
  callbacks.replace = ReplaceYes;
  callbacks.password = UnzipPasswordYes;
  callbacks.listEntry = ListNothing;
  callbacks.progress = NoteWritten;
  std::vector<std::string> written;
  tWritten = &written;
  const int result = UnzipExtract(0, nullptr, 0, nullptr, &options, &callbacks, m_fs);
  tWritten = nullptr;
  if (result == kUnzipOk) return true;

  // Warnings cover harmless things (bytes before the archive) but also entries that were
  // never written (no password, a name that would land on another entry's file): the
  // archive's listing tells which files are missing.
  std::vector<std::string> listed;
  UnzipOptions list;
  std::memset(&list, 0, sizeof list);
  list.quietLevel = 2;
  list.listMode = 1;
  list.zipFileName = zipName.c_str();
  callbacks.progress = nullptr;
  callbacks.listEntry = NoteListed;
  tListed = &listed;
  const int listResult = UnzipExtract(0, nullptr, 0, nullptr, &list, &callbacks, m_fs);
  tListed = nullptr;
  const std::vector<std::string> left = EntriesNotWritten(listed, written);
  if (notWritten) *notWritten = left;
  // A listing that failed part way cannot vouch for the entries it did not reach.
  return result == kUnzipWarning && UnzipSucceeded(listResult) && left.empty();
}
