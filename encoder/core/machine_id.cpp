/*
 * Finds a text that identifies the machine by trying sources in turn until one reports a non-zero
 * result: the cloud metadata address, the first physical disk, the SD card, then a random
 * identifier kept in the settings profile. All sources write into the caller's one buffer, so a
 * later source replaces what an earlier one left there. The disk and card sources build their
 * paths under a root folder that tests can replace, shared behind a mutex.
 */
#include "encoder/core/machine_id.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "encoder/core/http_client.h"
#include "encoder/core/profile.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/crash.h"
#include "platform/fs.h"

namespace {

std::mutex rootLock;
std::string sysRoot = "/sys";

// Returns a new string built under the lock, so a root change on another thread cannot disturb a
// path already handed out.
std::string SysPath(const std::string& rest) {
    std::lock_guard<std::mutex> lk(rootLock);
    return sysRoot + rest;
}

ProfileSection* Settings() { return ProfileGlobal(); }

// Disks in name order, leaving out the kinds that are not physical drives.
std::vector<std::string> PhysicalDisks() {
    std::vector<std::string> entries, names;
    if (!plat::ListDirectory(SysPath("/block").c_str(), entries)) return names;
    static const char* const skip[] = {"loop", "ram", "zram", "sr", "md", "dm-", "fd", "nbd"};
    for (const std::string& e : entries) {
        if (e[0] == '.') continue;
        bool virt = false;
        // Compares prefixes, so "loop0" and "sr0" are left out while "sda" stays.
        for (const char* s : skip) virt |= e.compare(0, std::strlen(s), s) == 0;
        if (!virt) names.push_back(e);
    }
    return names;
}

// Reads a small text file up to the first line end; false when unreadable.
bool ReadLine(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[256];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Without a line end the cut falls on the terminator, so the whole text of up to 255 bytes is
    // kept.
    out.assign(buf, std::strcspn(buf, "\r\n"));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return true;
}

}  // namespace

void MachineIdSetSysRoot(const char* path) {
    std::lock_guard<std::mutex> lk(rootLock);
    sysRoot = path ? path : "/sys";
}

int CloudInstanceId(char* buffer, size_t size) {
    char base[256];
    ProfileSection* s = Settings();
    if (s) s->GetString("InstanceMetadataURL", base, kDefaultInstanceMetadataUrl, sizeof base);
    else strlcpy(base, kDefaultInstanceMetadataUrl, sizeof base);
    std::string url = std::string(base) + "/latest/meta-data/instance-id";
    std::string id = HttpGetViaCurl(url.c_str());
    // Empty output counts as no cloud instance, and the buffer is then left as it was.
    if (id.empty()) return 0;
    strlcpy(buffer, id.c_str(), size);
    return 1;
}

// The drive number indexes the filtered list, not the folder: with loop0, sda and sdb present,
// drive 1 is sdb.
int DiskSerialNumber(unsigned drive, char* buffer, size_t size) {
    if (size) buffer[0] = 0;
    std::vector<std::string> disks = PhysicalDisks();
    if (drive >= disks.size()) return ENOENT;
    // The serial sits beside the device (SCSI, SATA, NVMe) or, for virtio
    // disks, on the block device itself.
    std::string serial;
    // The second place is tried only when the first file cannot be opened; a first file that is
    // empty still counts as an answer.
    if (!ReadLine(SysPath("/block/" + disks[drive] + "/device/serial"), serial) &&
        !ReadLine(SysPath("/block/" + disks[drive] + "/serial"), serial))
        return ENODATA;
    strlcpy(buffer, serial.c_str(), size);
    return 0;
}

int ReadSdCardCid(char* buffer, size_t size) {
    const std::string path = SysPath("/block/mmcblk0/device/cid");
    if (!size || (FileAccessFlags(path.c_str()) & 2) == 0) return 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    size_t n = 0;
    // An int, so that EOF stays distinct from every byte value. Reading also ends at the first
    // character below '0', which covers line ends and spaces, and one byte is kept for the
    // terminator.
    int c;
    while (n + 1 < size && (c = std::fgetc(f)) != EOF && c >= '0') buffer[n++] = static_cast<char>(c);
    buffer[n] = 0;
    std::fclose(f);
    return static_cast<int>(n);
}

int PersistentMachineId(char* buffer, size_t size) {
    ProfileSection* s = Settings();
    if (s) s->GetString("SwMinor", buffer, "", size);
    else if (size) buffer[0] = 0;
    if (size && buffer[0]) return static_cast<int>(std::strlen(buffer));
    // Random bytes, not a clock: two machines started at the same moment
    // must not get the same identity.
    unsigned char bytes[16];
    if (!plat::RandomBytes(bytes, sizeof bytes)) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    char hex[33];
    // Each pass writes two digits and a terminator that the next pass overwrites, so byte 10
    // becomes "0a" and the 33 bytes hold 32 digits and the final zero.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    size_t n = strlcpy(buffer, hex, size);
    // The full 32 digits are stored even when the caller's buffer took fewer.
    if (s) s->SetString("SwMinor", hex);
    // strlcpy returns the source length, 32, so a cut copy is reported by what fitted: 15 for a
    // buffer of 16.
    return static_cast<int>(n < size ? n : (size ? size - 1 : 0));
}

int GetMachineId(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    int r = CloudInstanceId(buffer, size);
    if (r) return r;
    // Success is 0 here but non-zero for the other sources, so the result is turned round.
    r = DiskSerialNumber(0, buffer, size) == 0 ? 1 : 0;
    if (r) return r;
    r = ReadSdCardCid(buffer, size);
    if (r) return r;
    buffer[0] = 0;  // no further source on this platform
    return PersistentMachineId(buffer, size);
}
