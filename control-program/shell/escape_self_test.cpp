#include "control-program/shell/escape_self_test.h"

#include <cstdio>

#include "control-program/model/escaping.h"

void OpenDebugConsole() {
    // A Windows build reopens the standard streams on its console here; on
    // Linux that would send them to files named "conin$" and "conout$".
    std::printf("Debug Window Initialized\n");
}

void RunEscapeSelfTest() {
    OpenDebugConsole();
    std::printf("\n=========== Escape/Unescape enc-opt test ===========\n");
    for (const char* text : {"ampersand=%25.", "colon=%3A.", "colon=%3a.", "broken esc=%3."})
        std::printf("\tesp %s\n", UnescapeFieldValue(text).c_str());
    for (const char* text : {"[esc]ampersand=%.", "[esc]colon=:."})
        std::printf("\tune %s\n", EscapeValue(text).c_str());
    std::printf("\n");
}

void PrintVersionBanner() {
    static const char* const logo[] = {
        " _____     _ _                          ",
        "|_   _|__ | | |_ __ ___   ___ _ __ ___  ",
        "  | |/ _ \\| | | '_ ` _ \\ / _ \\ '__/ _ \\ ",
        "  | | (_) | | | | | | | |  __/ | |  __/ ",
        "  |_|\\___/|_|_|_| |_| |_|\\___|_|  \\___| ",
    };
    std::printf("\n%s Ver. %s\n", "Tollmere", "0.2.63");
    for (const char* line : logo) std::printf("%s\n", line);
}
