#pragma once
// The POSIX option-scanning contract (getopt) for the command-line tools:
// grouped letters, attached or separate arguments, "--" and, with a leading
// "+" in the option string, the first operand ending the options.

namespace plat {

struct OptionScan {
    int index = 1;              // next argument to scan (optind)
    const char* value = nullptr;  // the option's argument (optarg)
    int letter = 0;             // the letter at fault on '?' (optopt)
    bool started = false;
};

// The next option letter, '?' for a letter outside the string or a missing
// argument, -1 when the options end. Writes no message of its own.
int ScanOption(int argc, char* const argv[], const char* optionString, OptionScan& scan);

}  // namespace plat
