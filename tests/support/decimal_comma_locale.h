#pragma once
// The C library switched to a decimal-comma locale for one scope, as hosts
// built on GTK or Qt run the plug-in after setlocale(LC_ALL, ""); the previous
// locale comes back at the end of the scope. Hold no other thread's work on
// numbers across the switch.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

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

// Runs check() under the locale the test started in, then again under a
// decimal-comma locale (a failure when that is missing); the trace names
// the locale of a failure.
template <typename Check>
void inEachLocale(Check&& check)
{
    {
        SCOPED_TRACE("locale as started");
        check();
    }
    DecimalCommaLocale comma;
    if (!comma.isActive())
    {
        ADD_FAILURE() << DecimalCommaLocale::missingMessage;
        return;
    }
    SCOPED_TRACE(DecimalCommaLocale::name);
    check();
}
} // namespace testsupport
