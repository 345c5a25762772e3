// rtpresenter's files on POSIX systems: files created new, written whole, flushed to the device,
// renamed into a name never taken, removed; folders flushed and made; the folders the program's
// files fall back to. For the Linux program, its check and report, and their tests.
//
// Supported:
//  [X] Files created new (O_EXCL), readable by others (0644 under the umask), cut back to a length.
//  [X] fsync of a file, which also fails once the file has no name left (its folder was removed:
//      nothing on the disk leads to the data any more).
//  [X] Renames that never replace a file: renameat2 with RENAME_NOREPLACE; where the file system
//      has no such rename, a hard link and an unlink; where it has no hard links either (FAT), a
//      look before an ordinary rename.
//  [X] fsync of a folder, so that a file created or renamed in it stays after a power cut.
//  [X] Folders made with every missing folder on the way.
//  [X] Fallback folders: $XDG_DATA_HOME (or ~/.local/share), then the home folder.
//  [X] The working directory's names (readdir).
// Not supported:
//  [ ] On a file system with neither RENAME_NOREPLACE nor hard links, a file that appears under
//      the new name between the look and the rename is replaced.
//  [ ] Names are bytes: the file system's own encoding is not looked at.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_file.h"

namespace plat {

struct File {
    int fd;
};

namespace {

int RetryOnSignal(int (*call)(int), int fd) {
    int result;
    do {
        result = call(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The home folder: $HOME, or the password database's entry when it is not set.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

FileHandle AdoptFileDescriptor(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    return new File{fd};
}

FileHandle CreateNewFile(const char* name, bool* nameTaken) {
    if (nameTaken != nullptr) {
        *nameTaken = false;
    }
    if (name == nullptr) {
        return nullptr;
    }
    int fd = -1;
    do {
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST && nameTaken != nullptr) {
            *nameTaken = true;
        }
        return nullptr;
    }
    return AdoptFileDescriptor(fd);
}

bool WriteToFile(FileHandle file, const void* bytes, size_t count) {
    if (file == nullptr || (bytes == nullptr && count != 0)) {
        return false;
    }
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const size_t chunk = count < static_cast<size_t>(SSIZE_MAX) ? count : static_cast<size_t>(SSIZE_MAX);
        const ssize_t written = write(file->fd, next, chunk);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            // No progress and no error: give up rather than spin.
            return false;
        }
        next += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool TruncateFile(FileHandle file, uint64_t size) {
    if (file == nullptr || size > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    const auto length = static_cast<off_t>(size);
    int result;
    do {
        result = ftruncate(file->fd, length);
    } while (result != 0 && errno == EINTR);
    return result == 0 && lseek(file->fd, length, SEEK_SET) == length;
}

bool FlushFileToDisk(FileHandle file) {
    if (file == nullptr || RetryOnSignal(fsync, file->fd) != 0) {
        return false;
    }
    // A file whose folder was removed is still written and flushed, but nothing leads to it.
    struct stat info {};
    return fstat(file->fd, &info) == 0 && info.st_nlink > 0;
}

bool CloseFile(FileHandle file) {
    if (file == nullptr) {
        return true;
    }
    // The descriptor is gone after close even when it reports an error; never retry.
    const bool ok = close(file->fd) == 0;
    delete file;
    return ok;
}

bool RenameToNewName(const char* from, const char* to, bool* nameTaken) {
    if (nameTaken != nullptr) {
        *nameTaken = false;
    }
    if (from == nullptr || to == nullptr) {
        return false;
    }
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        if (errno == EEXIST && nameTaken != nullptr) {
            *nameTaken = true;
        }
        return false;
    }
    // No such rename on this file system: a second name, then the first one goes.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno == EEXIST) {
        if (nameTaken != nullptr) {
            *nameTaken = true;
        }
        return false;
    }
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    // Nor hard links (FAT): look, then rename.
    struct stat info {};
    if (lstat(to, &info) == 0) {
        if (nameTaken != nullptr) {
            *nameTaken = true;
        }
        return false;
    }
    return errno == ENOENT && rename(from, to) == 0;
}

bool RemoveFile(const char* name) {
    return name != nullptr && unlink(name) == 0;
}

bool FlushFolder(const char* folder) {
    if (folder == nullptr) {
        return false;
    }
    int fd;
    do {
        fd = open(folder[0] == '\0' ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    const bool flushed = RetryOnSignal(fsync, fd) == 0;
    close(fd);
    return flushed;
}

bool MakeFolder(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    // Each missing folder on the way, as a fresh account may lack ~/.local/share.
    const std::string whole = path;
    for (size_t slash = whole.find('/', 1);; slash = whole.find('/', slash + 1)) {
        const std::string folder = whole.substr(0, slash);
        struct stat info {};
        if (mkdir(folder.c_str(), 0755) != 0 && (errno != EEXIST || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::vector<SaveFolder> FallbackFolders(const char* name) {
    std::vector<SaveFolder> folders;
    const std::string home = HomeFolder();
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string dataFolder = data != nullptr && data[0] == '/' ? std::string(data) : std::string();
    if (dataFolder.empty() && !home.empty()) {
        dataFolder = WithoutTrailingSlash(home) + "/.local/share";
    }
    for (const std::string& base : {WithoutTrailingSlash(dataFolder), WithoutTrailingSlash(home)}) {
        if (base.empty()) {
            continue;
        }
        const std::string shown = (base == "/" ? std::string() : base) + "/" + name;
        folders.push_back(SaveFolder{shown + "/", shown});
    }
    return folders;
}

bool ListWorkingFolder(std::vector<std::string>* names) {
    DIR* folder = opendir(".");
    if (folder == nullptr) {
        return false;
    }
    names->clear();
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
    }
    closedir(folder);
    return true;
}

}  // namespace plat
