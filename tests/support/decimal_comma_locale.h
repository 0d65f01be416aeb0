#pragma once
// The C library switched to a decimal-comma locale for one scope, as hosts
// built on GTK or Qt run the plug-in after setlocale(LC_ALL, ""); the previous
// locale comes back at the end of the scope. Hold no other thread's work on
// numbers across the switch.
#include <clocale>
#include <string>

namespace testsupport
{
class DecimalCommaLocale
{
public:
    static constexpr const char* name = "de_DE.UTF-8";
    // What a test says when the locale is missing: it fails rather than
    // passing without having looked.
    static constexpr const char* missingMessage =
        "the locale de_DE.UTF-8 is not installed; tools/install-deps.sh generates it";

    DecimalCommaLocale() : previous(std::setlocale(LC_ALL, nullptr))
    {
        active = std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',';
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, previous.c_str()); }

    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // True when the C library now writes and reads "0,5".
    bool isActive() const { return active; }

private:
    std::string previous;
    bool active = false;
};
} // namespace testsupport
