#pragma once

#include <QString>

#include <vector>

// Splits one RCP command line into its command word and arguments.
namespace RcpTokenizer {

// The text ends at its first NUL or after length bytes, whichever comes first; it is UTF-8.
// Separators are TAB, LF, VT, FF, CR and space, which never make an empty token, and ',' and ';',
// which do, unless separatorsOrdinary is set: then ',' and ';' belong to the token they stand in
// and are dropped where a token would start. Double quotes group an argument (no escapes); a quote
// that is never closed drops the rest of the line. The first token goes to command (empty when
// there is none), the others to args (which is cleared first).
void tokenize(const char* text, int length, bool separatorsOrdinary, QString* command,
              std::vector<QString>* args);

} // namespace RcpTokenizer
