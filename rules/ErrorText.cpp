#include "rules/ErrorText.h"
#include "text/Text.h"

namespace rules {

std::string errorDisplayText(std::string_view message)
{
    std::string text(message);
    // Bytes compare unsigned, so a message ending in a non-ASCII letter gets its full stop too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

std::string applicationTitle(std::string_view executablePath)
{
    std::string_view name = executablePath;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    name = name.substr(0, name.find('.'));

    if (name.empty())
        return {};
    return name.front() + text::lowerAscii(name.substr(1));
}

} // namespace rules
