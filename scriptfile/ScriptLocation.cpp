#include "scriptfile/ScriptLocation.h"
#include "text/Text.h"

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace scriptfile {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path programFolder()
{
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The folder and whether it is the user's state folder.
std::pair<fs::path, bool> scriptFolder()
{
    if (const std::string named = environment("CHANGEYEAR_SCRIPT_DIR"); !named.empty())
        return {text::pathFromUtf8(named), false};
    const fs::path beside = programFolder();
#ifndef _WIN32
    if (access(beside.c_str(), W_OK) != 0) {
        const std::string stateHome = environment("XDG_STATE_HOME");
        const fs::path state = stateHome.empty() ? fs::path(environment("HOME")) / ".local" / "state" : fs::path(stateHome);
        return {state / "changeyeartoval", true};
    }
#endif
    return {beside, false};
}

} // namespace

std::string scriptPath()
{
    return text::utf8FromPath((scriptFolder().first / scriptName).make_preferred());
}

bool scriptInStateFolder()
{
    return scriptFolder().second;
}

} // namespace scriptfile

namespace scriptfile {

std::string scriptFolderOutsideProgram()
{
    const fs::path folder = scriptFolder().first;
    std::error_code error;
    if (fs::equivalent(folder, programFolder(), error))
        return {};
    return text::utf8FromPath(fs::path(folder).make_preferred());
}

} // namespace scriptfile
