#include "platform/options.h"

#include <unistd.h>

namespace plat {

int ScanOption(int argc, char* const argv[], const char* optionString, OptionScan& scan) {
    // getopt keeps its position in process-wide variables. A scan's first
    // call sets optind to 0, which makes glibc start over completely, so a
    // program (or a test) may scan more than one command line.
    optind = scan.index <= 1 && !scan.started ? 0 : scan.index;
    scan.started = true;
    opterr = 0;
    const int c = getopt(argc, argv, optionString);
    scan.index = optind;
    scan.value = optarg;
    scan.letter = optopt;
    return c;
}

}  // namespace plat
