#include "rules/ErrorText.h"

namespace rules {

std::string errorDisplayText(std::string_view message)
{
    std::string text(message);
    // Bytes compare unsigned, so a message ending in a non-ASCII letter gets its full stop too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

} // namespace rules
