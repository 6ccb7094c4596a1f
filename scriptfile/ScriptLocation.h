#pragma once

#include <string>

namespace scriptfile {

// The rename script's file name, wherever it lies.
inline constexpr const char* scriptName = "UpdateToval.sql";

// Where the rename script UpdateToval.sql lies, for the tool that writes it and the companion that
// reads it alike (UTF-8, native separators): in the folder named by CHANGEYEAR_SCRIPT_DIR when that
// is set; else beside the running executable; on Linux, where that folder is not writable for the
// user (a system-wide install), in the user's state folder,
// ${XDG_STATE_HOME:-$HOME/.local/state}/changeyeartoval/.
std::string scriptPath();

// Whether scriptPath() is in the user's state folder, which the writer makes when it is missing.
bool scriptInStateFolder();

// The folder of scriptPath() when it is not the running program's own folder, else empty (UTF-8).
std::string scriptFolderOutsideProgram();

} // namespace scriptfile
