// The disk in memory: the platform's file functions over folders of named files, each file with
// what a reader sees and what its last flush put on the disk, each folder with its entries now and
// at its last flush.
#include "support/fake_disk.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace plat {

// Shared between folder entries and open handles, so a renamed or removed file is still the same
// data behind every handle.
struct Node {
    std::string data;     // what a reader sees
    std::string flushed;  // what the last flush of the file put on the disk
    // Folder entries naming the node: RemoveFile and RemoveFolder lower it, and rename leaves it
    // as it was. At 0, flushes fail and writes are no longer limited.
    int links = 1;
};

struct File {
    std::shared_ptr<Node> node;
    // The folder is kept for fault lookups and the disk-full limit; "" is the working directory.
    std::string folder;  // where it was made
    // Where the next write starts; TruncateFile moves it to the new end.
    uint64_t position = 0;
};

}  // namespace plat

namespace fake_disk {

namespace {

struct Folder {
    std::map<std::string, std::shared_ptr<plat::Node>> entries;
    // Snapshot taken by FlushFolder. It shares node pointers with `entries`, so it fixes which
    // names exist, not their contents.
    std::map<std::string, std::shared_ptr<plat::Node>> flushedEntries;
    bool readOnly = false;
    bool failFlushes = false;
    bool failRenames = false;
};

struct Disk {
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, Folder> folders;
    std::vector<std::string> fallbacks;
    // A cap on the working directory's total bytes rather than a remaining amount: SetFreeBytes
    // stores used + bytes.
    uint64_t freeBytes = UINT64_MAX;
    bool holdFlushes = false;
    int waitingFlushes = 0;
    int flushes = 0;
    int64_t changes = 0;
    // Once `changes` reaches this, every change is refused.
    int64_t cutAfter = INT64_MAX;
};

Disk& TheDisk() {
    // Function-local static, shared by the test and every program thread.
    static Disk disk;
    return disk;
}

// Splits "a/b/name" into the folder "a/b/" and the name.
void Split(const std::string& path, std::string* folder, std::string* name) {
    // A path without a slash gives folder "", the working directory. A backslash splits the same
    // way.
    const size_t slash = path.find_last_of("/\\");
    *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Counts one change; false once the power is cut.
bool Change(Disk& disk) {
    // Refused changes are not counted. Changes 5 after CutPowerAfter(2) gives cutAfter 7, so
    // exactly two more changes succeed.
    if (disk.changes >= disk.cutAfter) return false;
    ++disk.changes;
    return true;
}

// The bytes on the working directory's disk.
uint64_t Used(const Disk& disk) {
    // Only the working directory's current entries count, so removed files free their bytes.
    uint64_t used = 0;
    const auto folder = disk.folders.find("");
    if (folder == disk.folders.end()) return 0;
    for (const auto& [name, node] : folder->second.entries) used += node->data.size();
    return used;
}

bool Fails(const Disk& disk, const std::string& folder, bool Folder::*fault) {
    // `fault` picks which bool to read. A folder that does not exist never fails.
    const auto found = disk.folders.find(folder);
    return found != disk.folders.end() && found->second.*fault;
}

}  // namespace

void Reset(const std::vector<std::string>& fallbacks) {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    disk.folders.clear();
    // The working directory always exists after a reset, empty.
    disk.folders[""] = Folder{};
    disk.fallbacks = fallbacks;
    disk.freeBytes = UINT64_MAX;
    disk.holdFlushes = false;
    disk.waitingFlushes = disk.flushes = 0;
    disk.changes = 0;
    disk.cutAfter = INT64_MAX;
}

void MakeFolderNow(const std::string& folder) {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    // Creates the folder, or leaves an existing one as it is, without counting a change or
    // checking the fallbacks.
    disk.folders[folder];
}

void SetFreeBytes(uint64_t bytes) {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    // With 300 bytes used, SetFreeBytes(100) stores 400, and WriteToFile's room is 400 minus
    // whatever is used then.
    disk.freeBytes = Used(disk) + bytes;
}

void FailFlushes(const std::string& folder) {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    TheDisk().folders[folder].failFlushes = true;
}

void FailRenames(const std::string& folder) {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    TheDisk().folders[folder].failRenames = true;
}

void MakeReadOnly(const std::string& folder) {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    TheDisk().folders[folder].readOnly = true;
}

void RemoveFolder(const std::string& folder) {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    const auto found = disk.folders.find(folder);
    if (found == disk.folders.end()) return;
    // Lowering the links first means handles still open on these files see them as gone.
    for (auto& [name, node] : found->second.entries) --node->links;
    disk.folders.erase(found);
}

void HoldFlushes() {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    TheDisk().holdFlushes = true;
}

void ReleaseFlushes() {
    Disk& disk = TheDisk();
    {
        std::lock_guard<std::mutex> lock(disk.mutex);
        disk.holdFlushes = false;
    }
    // Notified after unlocking. Each waiting flush re-checks holdFlushes under the lock before
    // going on.
    disk.released.notify_all();
}

int WaitingFlushes() {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    return TheDisk().waitingFlushes;
}

int Flushes() {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    return TheDisk().flushes;
}

void CutPowerAfter(int64_t changes) {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    // Counted from the changes so far, not from the last Reset.
    disk.cutAfter = disk.changes + changes;
}

int64_t Changes() {
    std::lock_guard<std::mutex> lock(TheDisk().mutex);
    return TheDisk().changes;
}

std::map<std::string, std::string> Files() {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    std::map<std::string, std::string> files;
    for (const auto& [path, folder] : disk.folders) {
        // Keyed by folder + name with current contents, so a subfolder's file appears as
        // "a/b/name".
        for (const auto& [name, node] : folder.entries) files[path + name] = node->data;
    }
    return files;
}

std::string Read(const std::string& path) {
    const auto files = Files();
    const auto found = files.find(path);
    // A missing file reads as an empty string.
    return found == files.end() ? std::string() : found->second;
}

std::map<std::string, std::string> Survivors(AfterCut kind) {
    Disk& disk = TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    std::map<std::string, std::string> files;
    for (const auto& [path, folder] : disk.folders) {
        // Everything keeps current entries and contents. FlushedOnly keeps the entries as of the
        // last FlushFolder, with contents as of each file's last flush. EntriesKeptTorn keeps
        // current entries with flushed contents, except that a file which only grew past its flush
        // keeps half of the unflushed tail: flushed "abcd" with data "abcdefgh" gives "abcdef".
        const auto& entries = kind == AfterCut::FlushedOnly ? folder.flushedEntries : folder.entries;
        for (const auto& [name, node] : entries) {
            std::string& content = files[path + name];
            content = kind == AfterCut::Everything ? node->data : node->flushed;
            const bool grew = node->data.size() > node->flushed.size() &&
                              node->data.compare(0, node->flushed.size(), node->flushed) == 0;
            if (kind == AfterCut::EntriesKeptTorn && grew) {
                content = node->data.substr(0, node->flushed.size() + (node->data.size() - node->flushed.size()) / 2);
            }
        }
    }
    return files;
}

}  // namespace fake_disk

namespace plat {

using fake_disk::Disk;

FileHandle CreateNewFile(const char* name, bool* nameTaken) {
    if (nameTaken != nullptr) *nameTaken = false;
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    std::string folderName, leaf;
    fake_disk::Split(name, &folderName, &leaf);
    const auto folder = disk.folders.find(folderName);
    // A missing folder or an empty name fails without setting nameTaken.
    if (folder == disk.folders.end() || leaf.empty()) return nullptr;
    // A subfolder of that name counts as taken too. The taken check comes before the read-only and
    // power checks, so a taken name is reported as such even on a read-only folder.
    if (folder->second.entries.count(leaf) != 0 || disk.folders.count(folderName + leaf + "/") != 0) {
        if (nameTaken != nullptr) *nameTaken = true;
        return nullptr;
    }
    // Read-only is checked before Change, so a refusal does not use up a change.
    if (folder->second.readOnly || !fake_disk::Change(disk)) return nullptr;
    auto node = std::make_shared<Node>();
    folder->second.entries[leaf] = node;
    return new File{node, folderName, 0};
}

bool WriteToFile(FileHandle file, const void* bytes, size_t count) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    // The change is counted even when no byte fits.
    if (file == nullptr || !fake_disk::Change(disk)) return false;
    const uint64_t used = fake_disk::Used(disk);
    const uint64_t room = disk.freeBytes > used ? disk.freeBytes - used : 0;
    // Only the working directory's disk fills; a file no folder holds any more is not counted.
    const bool limited = file->folder.empty() && file->node->links > 0;
    // On a full disk the bytes that fit are still written and the call returns false: room 3 and
    // count 5 writes 3, advances the position by 3 and fails.
    const size_t fits = limited && count > room ? static_cast<size_t>(room) : count;
    std::string& data = file->node->data;
    // The string is grown first because replace needs its start inside the string; a gap before
    // `position` is filled with zero bytes.
    if (data.size() < file->position + fits) data.resize(file->position + fits);
    data.replace(file->position, fits, static_cast<const char*>(bytes), fits);
    file->position += fits;
    return fits == count;
}

bool TruncateFile(FileHandle file, uint64_t size) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    if (file == nullptr || !fake_disk::Change(disk)) return false;
    // Grows with zero bytes or shrinks. Only `data` changes; `flushed` keeps the last flush.
    file->node->data.resize(size);
    file->position = size;
    return true;
}

bool FlushFileToDisk(FileHandle file) {
    Disk& disk = fake_disk::TheDisk();
    std::unique_lock<std::mutex> lock(disk.mutex);
    if (file == nullptr) return false;
    // Counted while waiting, so a test can see via WaitingFlushes that a flush is blocked.
    ++disk.waitingFlushes;
    disk.released.wait(lock, [&] { return !disk.holdFlushes; });
    --disk.waitingFlushes;
    if (fake_disk::Fails(disk, file->folder, &fake_disk::Folder::failFlushes) || file->node->links == 0 ||
        !fake_disk::Change(disk)) {
        return false;
    }
    // Only the contents are flushed. Whether the name survives depends on FlushFolder.
    file->node->flushed = file->node->data;
    ++disk.flushes;
    return true;
}

bool CloseFile(FileHandle file) {
    // Deletes only the handle; the node lives on through any folder entry.
    delete file;
    return true;
}

bool RenameToNewName(const char* from, const char* to, bool* nameTaken) {
    if (nameTaken != nullptr) *nameTaken = false;
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    std::string fromFolder, fromName, toFolder, toName;
    fake_disk::Split(from, &fromFolder, &fromName);
    fake_disk::Split(to, &toFolder, &toName);
    const auto folder = disk.folders.find(fromFolder);
    // Renames stay within one folder; any other target folder fails without setting nameTaken.
    if (folder == disk.folders.end() || fromFolder != toFolder || folder->second.entries.count(fromName) == 0) return false;
    if (folder->second.entries.count(toName) != 0 || disk.folders.count(toFolder + toName + "/") != 0) {
        if (nameTaken != nullptr) *nameTaken = true;
        return false;
    }
    if (folder->second.failRenames || folder->second.readOnly || !fake_disk::Change(disk)) return false;
    // The pointer is copied before the old name is erased, and the links count is unchanged
    // because one entry still names the node.
    folder->second.entries[toName] = folder->second.entries[fromName];
    folder->second.entries.erase(fromName);
    return true;
}

bool RemoveFile(const char* name) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    std::string folderName, leaf;
    fake_disk::Split(name, &folderName, &leaf);
    const auto folder = disk.folders.find(folderName);
    if (folder == disk.folders.end() || folder->second.entries.count(leaf) == 0 || folder->second.readOnly ||
        !fake_disk::Change(disk)) {
        return false;
    }
    // Links drop before the erase, so open handles see the file as gone: their flushes fail and
    // their writes stop being limited.
    --folder->second.entries[leaf]->links;
    folder->second.entries.erase(leaf);
    return true;
}

bool FlushFolder(const char* folderName) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    const auto folder = disk.folders.find(folderName);
    // failFlushes refuses folder flushes too, but read-only does not.
    if (folder == disk.folders.end() || folder->second.failFlushes || !fake_disk::Change(disk)) return false;
    folder->second.flushedEntries = folder->second.entries;
    return true;
}

bool MakeFolder(const char* path) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    // `path` has no trailing slash: MakeFolder("saves") matches the fallback "saves/". An existing
    // folder returns true without counting a change.
    const std::string folder = std::string(path) + "/";
    if (disk.folders.count(folder) != 0) return true;
    // Only the fallback folders can be made: a folder elsewhere stands for one no one may make.
    bool allowed = false;
    for (const std::string& fallback : disk.fallbacks) allowed = allowed || fallback == folder;
    if (!allowed || !fake_disk::Change(disk)) return false;
    disk.folders[folder];
    return true;
}

std::vector<SaveFolder> FallbackFolders(const char*) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    std::vector<SaveFolder> folders;
    for (const std::string& folder : disk.fallbacks) {
        // The second field is "/home/" plus the folder name without its slash: "saves/" gives
        // "/home/saves". The argument is ignored.
        folders.push_back(SaveFolder{folder, "/home/" + folder.substr(0, folder.size() - 1)});
    }
    return folders;
}

bool ListWorkingFolder(std::vector<std::string>* names) {
    Disk& disk = fake_disk::TheDisk();
    std::lock_guard<std::mutex> lock(disk.mutex);
    const auto folder = disk.folders.find("");
    if (folder == disk.folders.end()) return false;
    names->clear();
    // Names come in map order, sorted. Subfolders are separate Folder records, so only files are
    // listed.
    for (const auto& [name, node] : folder->second.entries) names->push_back(name);
    return true;
}

}  // namespace plat
