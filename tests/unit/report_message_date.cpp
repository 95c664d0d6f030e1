// The machine-readable date: the forms writers use, and nothing for a text
// that is not a real day and time.
#include <gtest/gtest.h>

#include "report/message_date.hpp"

namespace pkt {
namespace {

TEST(IsoDate, FormsWritersUse)
{
    const struct {
        const char* date;
        const char* iso; // nullptr: no date_iso
    } cases[] = {
        {"22 Dec 26  05:28:47", "2026-12-22T05:28:47"},
        {"01 jan 99 23:59", "1999-01-01T23:59:00"},
        {"Sun 22 Dec 26 05:28", "2026-12-22T05:28:00"},
        {"9 Feb 2024 00:00:00", "2024-02-09T00:00:00"},
        {"12-22-26 05:28", "2026-12-22T05:28:00"},
        {"02/29/2024 10:00:01", "2024-02-29T10:00:01"},
        {"29 Feb 80 12:00", "1980-02-29T12:00:00"},
        // Not a real day or time, or not one of the forms.
        {"29 Feb 23 12:00", nullptr},
        {"31 Apr 26 12:00", nullptr},
        {"22 Dec 26 24:00", nullptr},
        {"22 Dec 26 05:60", nullptr},
        {"22 Dez 26 05:28", nullptr},
        {"Xyz 22 Dec 26 05:28", nullptr},
        {"13-01-26 05:28", nullptr},
        {"12-22/26 05:28", nullptr},
        {"22 Dec 126 05:28", nullptr},
        {"22 Dec 26", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> got = IsoDate(c.date);
        if (c.iso == nullptr)
            EXPECT_FALSE(got.has_value()) << c.date << " -> " << got.value_or("");
        else
            EXPECT_EQ(got.value_or("(none)"), c.iso) << c.date;
    }
}

} // namespace
} // namespace pkt
