// The program's version record: what a file manager or package shows about it.
#pragma once

namespace kalvimo::VersionRecord {

// A Windows language identifier: primary language 0x19 with sublanguage 1 shifted left by ten
// bits, 0x0400 + 0x19 = 0x0419.
inline constexpr unsigned Language = 0x0419; // Russian
// Windows Cyrillic. A Windows version resource names its string block by language and code page in
// hexadecimal, here 041904E3, so the two must change together with that key.
inline constexpr unsigned CodePage = 1251;
inline constexpr const char* FileDescription = "Kalvimo 1.2";
inline constexpr const char* FileVersion = "1.0.0.0";
inline constexpr const char* InternalName = "Kalvimo";
inline constexpr const char* ProductName = "Kalvimo";
inline constexpr const char* ProductVersion = "1.2.0.0";
inline constexpr const char* LegalTrademarks = "";
inline constexpr const char* Comments = "";
inline constexpr const char* CompanyName = "Glass Pixel team";
inline constexpr const char* LegalCopyright = "(c) Glass Pixel team";
inline constexpr const char* OriginalFilename = "kalvimo";
inline constexpr const char* Autor = "Glass Pixel team";
inline constexpr const char* EMail = "kalvimo@example.org";

} // namespace kalvimo::VersionRecord
