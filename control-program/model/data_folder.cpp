/*
 * Gives the fixed folder path without a trailing slash; callers add it.
 */
#include "control-program/model/data_folder.h"

std::string ControlDataFolder() { return "/var/lib/halvoy/conf"; }
