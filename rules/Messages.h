#pragma once

#include <string>
#include <string_view>

// The tool's own prompts and notices, shown in the message box; UTF-8.
namespace rules::messages {

// Asks for the server name when the server field is empty.
inline constexpr std::string_view enterServerName = "لطفا نام سرور را وارد نمائيد";
// Asks the operator to choose a database from the list.
inline constexpr std::string_view chooseDatabase = "لطفا بانک اطلاعاتي مورد نظر را انتخاب نمائيد";
// Asks for the new year when the year field is empty.
inline constexpr std::string_view enterNewYear = "سال جديد را وارد نمائيد";
// Says the new year must lie between 1391 and 1500.
inline constexpr std::string_view yearOutOfRange = "سال جديد بايد بين 1391 تا 1500 باشد";
// Says a database name cannot be used in the rename script (not a plain name).
inline constexpr std::string_view nameNotUsable = "نام بانک اطلاعاتي قابل استفاده نيست";
// Says the working connection is not on the chosen database, so it must be chosen again.
inline constexpr std::string_view chosenDatabaseNotConnected = "اتصال به بانک اطلاعاتي انتخاب شده برقرار نيست، لطفا دوباره انتخاب نمائيد";
// Says the server field names another server than the one the database was chosen on, so the
// database must be listed and chosen again.
inline constexpr std::string_view serverChanged = "نام سرور تغيير کرده است، لطفا F2 را زده و بانک اطلاعاتي را دوباره انتخاب نمائيد";
// The commit was under way when the link to the server broke, and a new connection could not show
// that every date is reset: the outcome is not known, and running again is safe.
inline constexpr std::string_view commitOutcomeUnknown = "ارتباط با سرور هنگام ثبت تغييرات قطع شد و معلوم نيست تاريخ ها تنظيم شده اند يا نه. پس از برقراري سرور، اجراي دوباره نرم افزار روي همين بانک اطلاعاتي بي خطر است و کار را کامل مي کند.\nThe connection to the server was lost while committing: the dates may or may not be reset. Once the server is back, running the tool again on the same database is safe and completes the work";
// The resets waited for the statement time-out, as when another user of the accounting application
// holds the tables, and were rolled back; the driver's text follows.
inline constexpr std::string_view tablesHeldByAnotherUser = "تاريخ ها تنظيم نشد: جدول هاي بانک اطلاعاتي در دست کاربر ديگري است و هيچ تغييري ثبت نشده است. لطفا نرم افزار حسابداري را در همه کامپيوترها ببنديد و دوباره تاييد نمائيد.\nThe dates were not reset: another user holds the database's tables, and nothing was changed. Close the accounting application on every computer, then confirm again";
// The script's folder, or what stands at the script's names, cannot be used, found before the first
// reset; the file's error (its path and the reason) follows.
inline constexpr std::string_view scriptFileUnusable = "فايل UpdateToval.sql نوشته نمي شود و هيچ تغييري در بانک اطلاعاتي داده نشد. لطفا مشکل فايل زير را برطرف کرده (مثلا آن را از آن محل برداريد) و دوباره تاييد نمائيد.\nUpdateToval.sql cannot be written, and nothing was changed in the database. Mend what is named below (move it out of the way, for instance), then confirm again";
// The script could not be written or flushed under its temporary name, so the resets were rolled
// back; the file's error (its path and the reason) follows.
inline constexpr std::string_view scriptNotWritten = "فايل UpdateToval.sql نوشته نشد، پس تاريخ ها تنظيم نشد و هيچ تغييري ثبت نشده است. لطفا مشکل فايل زير را برطرف کرده (مثلا جاي خالي روي ديسک فراهم کنيد) و دوباره تاييد نمائيد.\nUpdateToval.sql could not be written, so the dates were not reset and nothing was changed. Mend what is named below (free space on the disk, for instance), then confirm again";
// The dates are committed but the script could not be moved into its place; the file's error follows.
inline constexpr std::string_view scriptNotPlaced = "تاريخ ها تنظيم شد ولي فايل UpdateToval.sql در جاي خود قرار نگرفت. اجراي دوباره نرم افزار روي همين بانک اطلاعاتي بي خطر است و کار را کامل مي کند.\nThe dates were reset, but UpdateToval.sql could not be put in place: running the tool again on the same database is safe and completes the work";
// The closing instruction: run UpdateToval.bat after leaving (two blanks in the middle, as worded).
inline constexpr std::string_view runBatchFile = "لطفا پس از خروج از نرم افزار  فايل UpdateToval.bat را اجرا نمائيد";
// The same for the Linux operator, who runs UpdateToval.sh.
inline constexpr std::string_view runShellScript = "لطفا پس از خروج از نرم افزار  فايل UpdateToval.sh را اجرا نمائيد";
#ifdef _WIN32
inline constexpr std::string_view runCompanion = runBatchFile;
#else
inline constexpr std::string_view runCompanion = runShellScript;
#endif

// update-toval's first line, before the English details: the script refused before anything was sent.
inline constexpr std::string_view scriptRefused = "فايل UpdateToval.sql پذيرفته نشد و چيزي به سرور فرستاده نشد. لطفا مشکل زير را برطرف کرده و UpdateToval را دوباره اجرا نمائيد.";
// ... the rename refused or failed on the server.
inline constexpr std::string_view renameRefused = "نام بانک اطلاعاتي تغيير نکرد. لطفا مشکل زير را برطرف کرده و UpdateToval را دوباره اجرا نمائيد.";
// ... the rename found applied already: nothing to do.
inline constexpr std::string_view renameAlreadyApplied = "نام بانک اطلاعاتي قبلا تغيير کرده است و کار ديگري لازم نيست.";

// The closing instruction of this system; on Linux, where the script lies outside the program's own
// folder, a second line names that folder. On Windows it is the instruction alone, as worded.
inline std::string closingMessage([[maybe_unused]] std::string_view scriptFolderOutsideProgram)
{
    std::string text(runCompanion);
#ifndef _WIN32
    if (!scriptFolderOutsideProgram.empty())
        text += "\nUpdateToval.sql: " + std::string(scriptFolderOutsideProgram);
#endif
    return text;
}

} // namespace rules::messages
