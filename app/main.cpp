#include "app/ApplicationTitle.h"
#include "app/SessionBus.h"
#include "rules/CommandLine.h"
#include "ui/Fonts.h"
#include "ui/Login.h"
#include "ui/MsgUn.h"

#include <QApplication>

#include <cstdio>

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
               "  --version  prints the version\n",
               out);
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before the toolkit starts, so they need no display.
    const rules::CommandLine asked = rules::readCommandLine(argc, argv);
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
    // The toolkit has taken its own options out of the arguments; the tool takes no other.
    const rules::CommandLine left = rules::readCommandLine(argc, argv);
    if (!left.unknownOptions.empty() || !left.operands.empty()) {
        reachConsole();
        std::fprintf(stderr, "ChangeYearToval: unknown argument %s\n",
                     (left.unknownOptions.empty() ? left.operands : left.unknownOptions).front().c_str());
        printUsage(stderr);
        return 2;
    }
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
