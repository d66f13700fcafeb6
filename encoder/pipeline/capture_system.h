#pragma once
// Capture system selection: probing the registered drivers once, choosing a
// driver, device and video input per stream from the settings ("AUTO" walks
// a fixed priority list), and the lists, answers and setters of the control
// port's capture keys. `stream` is the stream's settings prefix ("" for the
// main stream); lists and answers write at most `size` bytes and return the
// length.
#include <cstddef>

class CaptureDevice;
class CaptureDriver;
class ProfileSection;

// Driver tags tried in order for "AUTO"; tags without a driver are skipped.
inline constexpr const char* kCapturePriorityList = "CDI,BM,VARN,USBC,UVC,NDI,MIPI,FSRC";

// Number of successful probes; 0 and nothing done after the first call.
int CaptureSystemInit(ProfileSection* profile);
void CaptureSystemShutdown();
void CaptureUpdateDevices();

CaptureDriver* FindDriverByTag(const char* tag);
CaptureDriver* SeekDriver(const char* list, const char* delimiters = ":,;");
CaptureDriver* CaptureSelectDriver(const char* stream);
CaptureDriver* selectStreamVideoDriver(const char* stream);
CaptureDevice* FindDevice(CaptureDriver* driver, const char* name);
bool SelectStreamDevice(const char* stream, CaptureDriver** driver, CaptureDevice** device);
CaptureDevice* SelectedDevice(const char* driverText, const char* stream);
int FindInput(CaptureDevice* device, const char* text);
int GetSelectedInput(CaptureDevice* device);
const char* CaptureDriverName(const char* stream);
bool CaptureIsDriverSelected(const char* tag, const char* stream);
const char* CaptureDeviceName(const char* driverText, const char* stream);

int CaptureListDrivers(char* out, size_t size, const char* prefix);
int CaptureListDevices(char* out, size_t size, const char* prefix, const char* driverText);
int CaptureListInputs(char* out, size_t size, const char* prefix, const char* driverText, const char* deviceText);
int CaptureGetDriver(char* out, size_t size, const char* stream);
int CaptureGetDevice(char* out, size_t size, const char* driverText, const char* stream);
int CaptureGetInput(char* out, size_t size, const char* driverText, const char* deviceText);

bool CaptureSetDriver(const char* text, const char* stream);
bool CaptureSetDevice(const char* driverText, const char* deviceText, const char* stream);
int CaptureSetInput(const char* driverText, const char* deviceText, const char* inputText);
