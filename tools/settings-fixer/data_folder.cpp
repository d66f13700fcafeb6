/*
 * Returns one constant absolute folder, whatever the environment holds.
 */
#include "tools/settings-fixer/data_folder.h"

std::string ControlDataFolder() { return "/var/lib/halvoy/conf"; }
