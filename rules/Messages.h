#pragma once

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
// The closing instruction: run UpdateToval.bat after leaving (two blanks in the middle, as worded).
inline constexpr std::string_view runBatchFile = "لطفا پس از خروج از نرم افزار  فايل UpdateToval.bat را اجرا نمائيد";

} // namespace rules::messages
