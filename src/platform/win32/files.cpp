// rtpresenter's files on Windows: files created new, written whole, flushed to the device, renamed
// into a name never taken, removed; folders flushed and made; the folders the program's files fall
// back to (KERNEL32 and SHELL32). For the Windows program, its check and report, and their tests.
//
// Supported:
//  [X] Files created new (never opening an existing one), readable by others meanwhile, cut back
//      to a length.
//  [X] FlushFileBuffers, which also fails once the file has no name left (removed, or about to be:
//      nothing on the disk leads to the data then).
//  [X] Renames that never replace a file (MoveFileEx without REPLACE_EXISTING), written through.
//  [X] A folder's entries flushed through a handle of the folder itself, where the system gives one.
//  [X] Folders made with every missing folder on the way.
//  [X] The working directory's names.
//  [X] Fallback folders: the documents, then the local application data (SHGetFolderPath), as
//      names in the ANSI code page and as UTF-8 for the messages.
// Not supported:
//  [ ] Wide-character (UTF-16) file names: names are in the ANSI code page; a fallback folder whose
//      name that code page cannot hold is passed over.
//  [ ] A folder that gives no handle for flushing (access denied) counts as flushed: NTFS logs its
//      entries, and a rename was already written through.
#include <windows.h>

#include <shlobj.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

namespace plat {

namespace {

HANDLE AsWin(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

FileHandle CreateNewFile(const char* name, bool* nameTaken) {
    if (nameTaken != nullptr) *nameTaken = false;
    if (name == nullptr) return nullptr;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (nameTaken != nullptr)
            *nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    return reinterpret_cast<FileHandle>(file);
}

bool WriteToFile(FileHandle file, const void* bytes, size_t count) {
    if (file == nullptr || (bytes == nullptr && count != 0)) return false;
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        // WriteFile takes a 32-bit length; larger blocks go in pieces.
        DWORD piece = count > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                                : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(AsWin(file), next, piece, &written, nullptr) || written == 0) return false;
        next += written;
        count -= written;
    }
    return true;
}

bool TruncateFile(FileHandle file, uint64_t size) {
    if (file == nullptr || size > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(AsWin(file), position, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(AsWin(file)) != 0;
}

bool FlushFileToDisk(FileHandle file) {
    if (file == nullptr || FlushFileBuffers(AsWin(file)) == 0) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(AsWin(file), &info) == 0 || info.nNumberOfLinks == 0) return false;
    FILE_STANDARD_INFO standard{};
    return GetFileInformationByHandleEx(AsWin(file), FileStandardInfo, &standard, sizeof standard) == 0 ||
           standard.DeletePending == FALSE;
}

bool CloseFile(FileHandle file) {
    if (file == nullptr) return true;
    return CloseHandle(AsWin(file)) != 0;
}

bool RenameToNewName(const char* from, const char* to, bool* nameTaken) {
    if (nameTaken != nullptr) *nameTaken = false;
    if (from == nullptr || to == nullptr) return false;
    if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0) return true;
    const DWORD error = GetLastError();
    if (nameTaken != nullptr) *nameTaken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return false;
}

bool RemoveFile(const char* name) { return name != nullptr && DeleteFileA(name) != 0; }

bool FlushFolder(const char* folder) {
    if (folder == nullptr) return false;
    HANDLE handle = CreateFileA(folder[0] == '\0' ? "." : folder, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Refused a handle of its own is no failure of the folder; a folder that is gone is.
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    const bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return flushed;
}

bool MakeFolder(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    // Each missing folder on the way; a drive ("C:") or a share's root needs none.
    const std::string whole = path;
    for (size_t slash = whole.find_first_of("\\/", 1);; slash = whole.find_first_of("\\/", slash + 1)) {
        const std::string folder = whole.substr(0, slash);
        if (folder.back() != ':' && CreateDirectoryA(folder.c_str(), nullptr) == 0) {
            const DWORD attributes = GetFileAttributesA(folder.c_str());
            if (slash == std::string::npos &&
                (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
                return false;
            }
        }
        if (slash == std::string::npos) return true;
    }
}

std::vector<SaveFolder> FallbackFolders(const char* name) {
    std::vector<SaveFolder> folders;
    for (const int which : {CSIDL_PERSONAL, CSIDL_LOCAL_APPDATA}) {
        wchar_t path[MAX_PATH];
        if (SHGetFolderPathW(nullptr, which, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) continue;
        std::wstring folder = path;
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
        if (folder.empty()) continue;
        folder += L'\\';
        folder += win32::Widen(name, CP_UTF8);
        bool lossy = false;
        const std::string ansi = win32::Narrow(folder, CP_ACP, &lossy);
        if (lossy || ansi.empty()) continue;
        folders.push_back(SaveFolder{ansi + "\\", win32::Narrow(folder, CP_UTF8)});
    }
    return folders;
}

bool ListWorkingFolder(std::vector<std::string>* names) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    names->clear();
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

}  // namespace plat
