#pragma once
// The automatic bitrate negotiation over KOPL and the preset search that
// follows it: runs started by the control port, each on a thread of its
// own, steered through the control state of AbnState.
#include <memory>
#include <string>

class XmlDocument;
class XmlElement;

// Starts a run of the mode (-1 or 0 plain, 1..7 a one-click class) unless
// one runs or the encoder restarts.
void ABN_Launch(int mode);
// The same, followed by the preset search and the stream start.
void ABN_LaunchWithPresets(int mode);
// Without KOPL ("UseMPUDP" 0) a plain run (the countdown); nothing with it.
void ABN_StartOrCancel();
// The run on the calling thread: 0 when it was refused or cancelled, else 1.
int ABN_THREAD(int mode);
void StartABN_Thread(int mode);
// Waits for the last run's thread to end and joins every ended one; a
// launch still pending is dropped (program end, tests).
void ABN_WaitForEnd();

// One stream action of the run as the program carries it out, whatever the
// test seam holds (for a seam that wraps the real ones).
void AbnRunStreamAction(const char* action);

// "name.extension" in the working directory, else in kAbnDataFolder; the
// first that opens as a regular file, or "" after "ERROR: file not found".
constexpr const char* kAbnDataFolder = "/Corvastel/";
std::string FindDataFile(const char* name, const char* extension);
// The file FindDataFile finds, read as XML (its path in path); null when
// none is found.
std::unique_ptr<XmlDocument> LoadDataDocument(const char* name, const char* extension, std::string* path = nullptr);
// The integer attribute of the root's child "prefix_index"; the default
// without a document, element or attribute.
int ReadIndexedAttribute(const XmlDocument* document, const char* prefix, int index, const char* attribute,
                         int def);

// Chooses the visual-settings preset of the classes nearest the bitrate
// and buffer time and writes its values; always 0.
int PresetSearch(int delay, int motion, int bitrateKbps, double bufferSeconds);
// The visual-settings file name (without extension) for the input format.
std::string VisualSettingsName(bool sdRequested);
// A preset's attribute text; "0" when absent or for another element.
std::string PresetAttribute(const XmlElement* element, const char* name);
// The text of the preset's first child of that name; "0" when none.
std::string PresetChildText(const XmlElement* element, const char* name);
