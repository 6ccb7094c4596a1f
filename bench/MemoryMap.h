#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Where the resident memory of this process lies, by kind of mapping: read from /proc/self/smaps
// and reported as "rss_KIND_kb N" lines, so that the runner can show what the tool holds beyond its
// floor. Only when BENCH_MEMORY_MAP is set (Linux).
inline void reportMemoryMap()
{
    if (!std::getenv("BENCH_MEMORY_MAP"))
        return;
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kinds{
        {"data_access", {"odbc", "tds", "gnutls", "p11-kit", "nettle", "hogweed", "gmp", "tasn1", "idn2", "unistring",
                         "krb5", "gssapi", "k5crypto", "ltdl", "com_err", "keyutils", "ffi"}},
        {"image_plugins", {"Svg", "iconengines", "imageformats"}},
        {"fonts", {"harfbuzz", "freetype", "fontconfig", "/fonts/", "graphite", "png", "brotli", "expat", "bz2"}},
        {"qt", {"libQt6", "libicu", "qt6/plugins"}},
        {"heap", {"[heap]"}},
    };
    std::map<std::string, long> kb;
    std::ifstream maps("/proc/self/smaps");
    std::string kind = "other";
    for (std::string line; std::getline(maps, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            kb[kind] += std::stol(line.substr(4));
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [path]".
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (range.find('-') == std::string::npos || range.back() == ':')
            continue;
        kind = "other";
        for (const auto& [name, patterns] : kinds) {
            for (const auto& pattern : patterns) {
                if (path.find(pattern) != std::string::npos) {
                    kind = name;
                    break;
                }
            }
            if (kind != "other")
                break;
        }
    }
    for (const auto& [name, size] : kb)
        std::printf("rss_%s_kb %ld\n", name.c_str(), size);
    std::fflush(stdout);
}

} // namespace bench
