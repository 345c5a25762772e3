// A disk in memory behind the platform's file functions, that misbehaves as real disks do: a
// write that stops half-way when it is full, a flush or a rename that fails, a folder that
// becomes read-only or vanishes with its files, a flush that hangs, and a power cut after any
// operation, after which only what was flushed (or, for a kinder disk, more) is left.
// A test executable links it instead of the system's file functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake_disk {

// An empty disk with the working directory ("") and the fallback folders `fallbacks` (not made).
void Reset(const std::vector<std::string>& fallbacks = {});
// Folders are named with their separator at the end ("fb/rtpresenter/"); "" is the working directory.
void MakeFolderNow(const std::string& folder);
// The working directory's disk (a stick) has this many bytes left: a write beyond them stops
// where the disk is full, and fails. The fallback folders are on a disk with room.
void SetFreeBytes(uint64_t bytes);
// Flushes of the folder and of its files fail (a stick that errs); renames in it fail.
void FailFlushes(const std::string& folder);
void FailRenames(const std::string& folder);
// No file can be created, renamed or removed in the folder any more; open files still take writes.
void MakeReadOnly(const std::string& folder);
// The folder and its entries are gone; open files still take writes, but no flush reaches them.
void RemoveFolder(const std::string& folder);
// While held, every flush of a file waits; Release lets them all go.
void HoldFlushes();
void ReleaseFlushes();
// Flushes waiting now.
int WaitingFlushes();
// Flushes of files that succeeded so far.
int Flushes();
// The disk stops after this many more changes (creates, writes, truncations, flushes, renames,
// removals, folders made): every later call fails, and nothing changes any more.
void CutPowerAfter(int64_t changes);
int64_t Changes();

// The files as a reader sees them now: path -> bytes.
std::map<std::string, std::string> Files();
std::string Read(const std::string& path);

// What a power cut leaves, from the most a disk may lose to the least.
enum class AfterCut {
    FlushedOnly,        // only flushed data under flushed entries (all POSIX promises)
    EntriesKept,        // every entry as it was, with only the flushed data of each file
    EntriesKeptTorn,    // ... and the first half of what was written after the last flush
    Everything,         // all that was written
};
std::map<std::string, std::string> Survivors(AfterCut kind);

}  // namespace fake_disk
