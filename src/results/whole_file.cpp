// Files written whole, and the places a run's files may go.
#include "results/whole_file.h"

#include "platform/platform.h"

namespace {

// Beyond this many taken names something other than a same-second collision is wrong.
constexpr int kMaxNameNumber = 9999;

// A temporary name no one takes for a result: the final name inside a name of its own.
plat::FileHandle CreateTemporary(const SavePlace& place, const std::string& name, std::string* path) {
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        *path = place.folder;
        path->append("rtpresenter-saving-").append(name);
        if (number > 1) path->append("-").append(std::to_string(number));
        path->append(".tmp");
        bool taken = false;
        plat::FileHandle file = plat::CreateNewFile(path->c_str(), &taken);
        if (file != nullptr || !taken) return file;
    }
    return nullptr;
}

// Renames the temporary file to `name` or, with `numbered`, the first free numbered name.
bool GiveName(const SavePlace& place, const std::string& temporary, const std::string& name, bool numbered,
              std::string* savedName) {
    for (int number = 1; number <= (numbered ? kMaxNameNumber : 1); ++number) {
        const std::string candidate = number == 1 ? name : NumberedName(name, number);
        bool taken = false;
        if (plat::RenameToNewName(temporary.c_str(), (place.folder + candidate).c_str(), &taken)) {
            *savedName = candidate;
            return true;
        }
        if (!taken) return false;
    }
    return false;
}

}  // namespace

std::vector<SavePlace> SavePlaces() {
    std::vector<SavePlace> places{SavePlace{"", ""}};
    for (const plat::SaveFolder& folder : plat::FallbackFolders(kFallbackFolderName)) {
        places.push_back(SavePlace{folder.path, folder.shown});
    }
    return places;
}

bool ReadyPlace(const SavePlace& place) {
    if (place.folder.empty()) return true;
    return plat::MakeFolder(place.folder.substr(0, place.folder.size() - 1).c_str());
}

std::string ShownPath(const SavePlace& place, const std::string& name) {
    if (place.shown.empty()) return name;
    const char separator = place.folder.empty() ? '/' : place.folder.back();
    return place.shown + separator + name;
}

std::string NumberedName(const std::string& name, int number) {
    const size_t dot = name.rfind('.');
    const size_t stem = dot == std::string::npos ? name.size() : dot;
    return name.substr(0, stem) + "_" + std::to_string(number) + name.substr(stem);
}

bool SaveFileWhole(const SavePlace& place, const std::string& name, bool numbered,
                   const std::function<bool(LineWriter&)>& write, std::string* savedName) {
    std::string temporary;
    plat::FileHandle file = CreateTemporary(place, name, &temporary);
    if (file == nullptr) return false;
    LineWriter out(file);
    bool written = write(out);
    // Only what reached the disk may carry the name.
    written = plat::FlushFileToDisk(file) && written;
    written = plat::CloseFile(file) && written;
    if (!written || !GiveName(place, temporary, name, numbered, savedName)) {
        plat::RemoveFile(temporary.c_str());
        return false;
    }
    // The name survives a power cut once the folder's entry is on the disk too. A folder that
    // cannot be flushed (a stick pulled that moment) may lose the file: it counts as not saved,
    // though what was named stays.
    return plat::FlushFolder(place.folder.c_str());
}
