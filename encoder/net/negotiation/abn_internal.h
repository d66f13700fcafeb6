#pragma once
// What the negotiation's files share: the settings, the log and the stream
// actions (through the test seam when one is set).
#include <string>

#include "encoder/core/log.h"

#define ABN_LOG(level, ...) LogPrint(level, AppTimeMs(), "ABN ", __VA_ARGS__)

int AbnSetting(const char* key, int def);
double AbnSettingDouble(const char* key, double def);
void AbnSet(const char* key, int value);
void AbnSetText(const char* key, const char* value);
// "StopStream", "SafePauseEncoding", "RestartVideoEncoder",
// "StopEncoderAndCheckInput", "SetUpNetworkMenu", "StartStream_Internal",
// "ScheduleSetUpNetworkMenu".
void AbnStream(const char* action);
// Plain decimal conversion of a setting or file text, clamped to int.
int AbnTextToInt(const std::string& text);
