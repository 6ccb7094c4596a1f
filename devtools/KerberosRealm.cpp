#include "devtools/KerberosRealm.h"
#include "devtools/Loopback.h"
#include "devtools/Process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devtools {

namespace fs = std::filesystem;

namespace {

// The KDC's programs live in sbin, which a user's PATH may lack.
std::string findProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

bool accepting(int port)
{
    const int s = connectToLoopback(port);
    if (s >= 0)
        close(s);
    return s >= 0;
}

std::string randomWord(std::size_t length)
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string word;
    for (std::size_t i = 0; i < length; ++i)
        word += letters[pick(random)];
    return word;
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Starts a program with the realm's entries first in its environment; its output goes to `log`.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& extraEnvironment,
            const fs::path& log)
{
    const std::string program = findProgram(command.at(0));
    if (program.empty())
        throw std::runtime_error(command.at(0) + " is not installed (Debian: krb5-kdc, krb5-admin-server, krb5-user)");
    std::vector<std::string> args = command;
    args[0] = program;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const pid_t pid = startProcess(args, extraEnvironment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(-pid));
    return pid;
}

// The exit code of the child once it has ended; -1 when a signal ended it.
int waitFor(pid_t pid)
{
    const int status = waitForEnd(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool KerberosRealm::available()
{
    for (const char* program : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"})
        if (findProgram(program).empty())
            return false;
    return true;
}

KerberosRealm::KerberosRealm()
{
    fs::path dir;
    for (int attempt = 0;; ++attempt) {
        dir = fs::temp_directory_path() / ("realm-" + randomWord(12));
        std::error_code error;
        if (fs::create_directory(dir, error))
            break;
        if (attempt > 20)
            throw std::runtime_error("cannot create the realm's folder: " + error.message());
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    folder_ = dir.string();
    try {
        std::ofstream(dir / "kadm5.acl") << "";
        startKdc();
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
}

KerberosRealm::~KerberosRealm()
{
    if (kdcPid_ > 0) {
        kill(static_cast<pid_t>(kdcPid_), SIGTERM);
        waitFor(static_cast<pid_t>(kdcPid_));
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> KerberosRealm::environment() const
{
    const fs::path dir(folder_);
    return {
        "KRB5_CONFIG=" + (dir / "krb5.conf").string(),
        "KRB5_KDC_PROFILE=" + (dir / "kdc.conf").string(),
        "KRB5CCNAME=FILE:" + (dir / "tickets").string(),
        // The service's record of tickets seen (against replays), and no keytab of the system.
        "KRB5RCACHEDIR=" + folder_,
        "KRB5_KTNAME=FILE:" + (dir / "no.keytab").string(),
        "KRB5_CLIENT_KTNAME=FILE:" + (dir / "no.keytab").string(),
    };
}

void KerberosRealm::exportEnvironment() const
{
    for (const auto& entry : environment()) {
        const auto equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

void KerberosRealm::run(const std::vector<std::string>& command) const
{
    const fs::path log = fs::path(folder_) / "command.log";
    if (waitFor(spawn(command, environment(), log)) != 0)
        throw std::runtime_error(command.at(0) + " failed: " + readFile(log));
}

void KerberosRealm::startKdc()
{
    const fs::path dir(folder_);
    bool created = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freeLoopbackPort();
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        std::ofstream(dir / "krb5.conf") << "[libdefaults]\n"
                                         << "  default_realm = " << name << "\n"
                                         << "  dns_lookup_kdc = false\n"
                                         << "  dns_lookup_realm = false\n"
                                         << "  dns_canonicalize_hostname = false\n"
                                         << "  rdns = false\n"
                                         << "  udp_preference_limit = 1\n"
                                         << "[realms]\n"
                                         << "  " << name << " = {\n"
                                         << "    kdc = " << listen << "\n"
                                         << "  }\n";
        std::ofstream(dir / "kdc.conf") << "[kdcdefaults]\n"
                                        << "  kdc_listen = " << listen << "\n"
                                        << "  kdc_tcp_listen = " << listen << "\n"
                                        << "[realms]\n"
                                        << "  " << name << " = {\n"
                                        << "    database_name = " << (dir / "principal").string() << "\n"
                                        << "    key_stash_file = " << (dir / "stash").string() << "\n"
                                        << "    acl_file = " << (dir / "kadm5.acl").string() << "\n"
                                        << "    max_life = 10h\n"
                                        << "    supported_enctypes = aes256-cts-hmac-sha1-96:normal "
                                           "aes128-cts-hmac-sha1-96:normal\n"
                                        << "  }\n"
                                        << "[logging]\n"
                                        << "  kdc = FILE:" << (dir / "kdc.log").string() << "\n";
        if (!created) {
            run({"kdb5_util", "create", "-s", "-r", name, "-P", randomWord(24)});
            created = true;
        }
        std::error_code ignored;
        fs::remove(dir / "kdc.log", ignored);
        const pid_t pid = spawn({"krb5kdc", "-n", "-r", name}, environment(), dir / "kdc.out");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            // Its own word that it listens, since another program may have taken the port first.
            const std::string log = readFile(dir / "kdc.log");
            if (log.find("commencing operation") != std::string::npos && log.find("bind") == std::string::npos &&
                accepting(port)) {
                kdcPid_ = pid;
                return;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;  // it could not listen there; another port
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGTERM);
        waitFor(pid);
    }
    throw std::runtime_error("the KDC did not start: " + readFile(dir / "kdc.out") + readFile(dir / "kdc.log"));
}

std::string KerberosRealm::keytabOf(const std::string& principal) const
{
    std::string fileName = principal;
    for (char& c : fileName)
        if (c == '/' || c == ':' || c == '@')
            c = '_';
    return (fs::path(folder_) / (fileName + ".keytab")).string();
}

std::string KerberosRealm::addPrincipal(const std::string& principal)
{
    const std::string keytab = keytabOf(principal);
    run({"kadmin.local", "-r", name, "-q", "addprinc -randkey " + principal});
    run({"kadmin.local", "-r", name, "-q", "ktadd -k " + keytab + " " + principal});
    if (!fs::exists(keytab))
        throw std::runtime_error("no keytab was written for " + principal + ": " +
                                 readFile(fs::path(folder_) / "command.log"));
    return keytab;
}

void KerberosRealm::getTicket(const std::string& principal)
{
    run({"kinit", "-k", "-t", keytabOf(principal), principal});
}

void KerberosRealm::dropTickets()
{
    std::error_code ignored;
    fs::remove(fs::path(folder_) / "tickets", ignored);
}

std::string spnHostOf(const std::string& server)
{
    if (server.find('.') != std::string::npos)
        return server;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG | AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string host = server;
    if (getaddrinfo(server.c_str(), nullptr, &hints, &found) == 0 && found && found->ai_canonname &&
        std::strchr(found->ai_canonname, '.'))
        host = found->ai_canonname;
    if (found)
        freeaddrinfo(found);
    return host;
}

} // namespace devtools
