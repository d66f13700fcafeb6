#pragma once
// The monitoring outputs the video monitor opens, by driver tag.
class CAudioOutputComponent;
class CVideoOutputComponent;

struct MonitorOutputs {
    CVideoOutputComponent* video = nullptr;
    CAudioOutputComponent* audio = nullptr;  // none when the driver has no sound output
};

// "CDI" or "NDI" (any case); none for another tag or when the video output
// cannot be made.
MonitorOutputs CreateMonitorOutputs(const char* tag);
