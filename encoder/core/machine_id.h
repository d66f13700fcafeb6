#pragma once
// A text that identifies the machine and stays the same from run to run,
// from the most specific source (a cloud instance) to the last resort (a
// random identifier generated once and kept in the settings profile).
#include <cstddef>

// The first source with a non-zero result; the buffer holds its identifier.
int GetMachineId(char* buffer, size_t size);
// 1 when the cloud instance identifier was read. The metadata endpoint's
// base URL is the setting "InstanceMetadataURL" (default the link-local
// endpoint); tests point it at a loopback server.
int CloudInstanceId(char* buffer, size_t size);
// 0 when the drive answered (the buffer holds its serial number, possibly
// empty), else a system error code.
int DiskSerialNumber(unsigned drive, char* buffer, size_t size);
// Characters read from the SD card's identification file.
int ReadSdCardCid(char* buffer, size_t size);
// "SwMinor", generated from 16 random bytes (32 lower-case hexadecimal
// characters) and stored when absent; returns its length.
int PersistentMachineId(char* buffer, size_t size);

constexpr const char* kDefaultInstanceMetadataUrl = "http://169.254.169.254";

// Test hook: the folder that stands for "/sys" (null = the real one).
void MachineIdSetSysRoot(const char* path);
