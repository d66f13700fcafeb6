#pragma once
// The "%XX" escaping of values on the control port: a colon separates the
// pieces of a command and a percent sign starts an escape, so free texts
// (file paths, live-connection values) carry both escaped, and answers that
// may hold escapes are decoded.
#include <string>
#include <string_view>

// Each ':' and '%' becomes '%' and its code in two upper-case hexadecimal
// digits ("%3A", "%25"); every other byte stays.
std::string EscapeValue(std::string_view text);
// Each '%' followed by two hexadecimal digits (either case) becomes that
// byte; every other byte, a '%' without two digits included, stays.
std::string UnescapeFieldValue(std::string_view text);
