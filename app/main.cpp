#include "app/ApplicationTitle.h"
#include "app/SessionBus.h"
#include "rules/CommandLine.h"
#include "ui/Fonts.h"
#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// A program without a console of its own prints to the console it was started from, unless its
// output is redirected.
void reachConsole()
{
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
}
#else
void reachConsole() {}
#endif

void printUsage(std::FILE* out)
{
    std::fputs("usage: ChangeYearToval [--help | --version]\n"
               "Opens the year-change window: choose last year's database, type the new year and a\n"
               "suffix, confirm; then run UpdateToval beside it. The window takes the toolkit's own\n"
               "options (such as -platform NAME) and nothing else.\n"
               "  --help     prints this text\n"
               "  --version  prints the version\n"
               "After a failure: before the closing message the dates are reset only where an error\n"
               "says so (reset but the script not put in place, or the connection lost during the\n"
               "commit); then run the tool again on the same database with the same year and suffix,\n"
               "which completes the work. After any other error nothing was changed: mend the cause and\n"
               "run it again. Once the closing message has come the dates are reset: if UpdateToval\n"
               "then fails, mend what it says and run UpdateToval again.\n"
               "Settings:\n"
               "  CHANGEYEAR_ODBC               ODBC attributes (key=value;...) added to, or replacing,\n"
               "                                the derived ones: a driver, a port, a login\n"
               "  CHANGEYEAR_SCRIPT_DIR         another folder for UpdateToval.sql\n"
               "  CHANGEYEAR_STATEMENT_TIMEOUT  shortens the 30 seconds a statement may wait (1 to 3600)\n",
               out);
}

// The window toolkit's own options, which it takes out of the arguments itself. Written "-name" or
// "--name"; those that take a value take the next argument, or one after "=".
constexpr const char* toolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "geometry",
    "qwindowicon", "icon", "qwindowtitle", "title", "display", "name", "session", "style", "stylesheet",
    "fn", "font", "bg", "background", "fg", "foreground", "btn", "button", "im", "inputstyle", "visual", "ncols",
    "cmap"};
constexpr const char* toolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

template <std::size_t N>
bool isToolkitOption(const char* name, const char* const (&options)[N])
{
    for (const char* option : options)
        if (std::strcmp(name, option) == 0)
            return true;
    return false;
}

// The arguments without the toolkit's own options, so that the tool's are judged before the toolkit
// opens the window system.
std::vector<const char*> withoutToolkitOptions(int argc, char* argv[])
{
    std::vector<const char*> left{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '-' || argument[1] == '\0') {
            left.push_back(argument);
            continue;
        }
        std::string name = argument + (argument[1] == '-' ? 2 : 1);
        const auto equals = name.find('=');
        const bool valueAttached = equals != std::string::npos;
        if (valueAttached)
            name.resize(equals);
        if (isToolkitOption(name.c_str(), toolkitOptionsWithValue)) {
            if (!valueAttached)
                ++i;
        } else if (!isToolkitOption(name.c_str(), toolkitFlags)) {
            left.push_back(argument);
        }
    }
    return left;
}

// Refuses what the tool does not take, on standard error with the usage; exit code 2.
int refuseArguments(const rules::CommandLine& asked)
{
    reachConsole();
    std::fprintf(stderr, "ChangeYearToval: unknown argument %s\n",
                 (asked.unknownOptions.empty() ? asked.operands : asked.unknownOptions).front().c_str());
    printUsage(stderr);
    return 2;
}

bool anythingElse(const rules::CommandLine& asked)
{
    return !asked.unknownOptions.empty() || !asked.operands.empty();
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before the toolkit starts, so that they need no display.
    const std::vector<const char*> ours = withoutToolkitOptions(argc, argv);
    const rules::CommandLine asked = rules::readCommandLine(static_cast<int>(ours.size()), ours.data());
    if (anythingElse(asked))
        return refuseArguments(asked);
    if (asked.help || asked.version) {
        reachConsole();
        if (asked.help)
            printUsage(stdout);
        else
            std::printf("%s\n", rules::versionLine("ChangeYearToval").c_str());
        return 0;
    }

    app::keepTheToolkitFromStartingASessionBus();
    QApplication application(argc, argv);
    // Whatever the toolkit left, beyond the options it is known to take, is not the tool's either.
    const rules::CommandLine left = rules::readCommandLine(argc, argv);
    if (anythingElse(left))
        return refuseArguments(left);
    // The title of error boxes and of the taskbar button comes from the executable's own name.
    QCoreApplication::setApplicationName(
        QString::fromStdString(app::applicationTitle(QCoreApplication::applicationFilePath().toStdString())));
    ui::registerFontSubstitutes();

    // The first window created is the main window; the message box comes second, hidden.
    fr_Login = new Tfr_Login;
    MsgFM = new TMsgFM;

    fr_Login->show();
    QApplication::exec();

    delete MsgFM;
    delete fr_Login;
    return 0;
}
