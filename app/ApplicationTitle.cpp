#include "app/ApplicationTitle.h"
#include "text/Text.h"

namespace app {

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

} // namespace app
