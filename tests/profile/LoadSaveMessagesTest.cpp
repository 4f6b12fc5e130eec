/*
 * The test runs four message builders through one table of cases, each builder taking a path and
 * an integer code. It compares their whole UTF-16 text against the expected string. An empty path
 * yields only the code's sentence. A non-empty path puts a lead-in naming the operation and the
 * file, plus a blank line, before that sentence. A code the builder does not list contributes no
 * sentence, so the result is the lead-in alone, or an empty string when there is also no path.
 */
#include "profile/LoadSaveMessages.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace {

using Builder = std::u16string (*)(std::u16string_view, int);

// One builder call and the exact text it must return; the name only labels a failure.
struct MessageCase {
    const char* name;
    // Any of the four builders fits here because they all share the Builder signature of path view
    // and code.
    Builder builder;
    // An empty view selects the bare sentence; any other value selects the lead-in, which quotes
    // this path verbatim.
    std::u16string_view path;
    // Code 0, negative codes and codes past a builder's last listed one are included to show that
    // they add no text.
    int code;
    std::u16string_view expected;
};

// Readable failure output.
std::string utf8(std::u16string_view s) {
    // Converts through QString so the streamed failure message shows the produced text as UTF-8
    // rather than raw code units, including non-ASCII paths such as the accented one below.
    return QString::fromUtf16(s.data(), static_cast<int>(s.size())).toStdString();
}

TEST(LoadSaveMessagesTest, TextsByBuilderPathAndCode) {
    // Save builders list codes 1 and 2, preset load lists 1 to 5 and profile load lists 1 to 6;
    // the expected strings pin every newline and blank, including the space before each line break
    // in the profile load texts.
    const MessageCase cases[] = {
        // Every code's text, without a path.
        {"preset save 1", presetSaveErrorText, u"", 1,
         u"Cannot write to specified file because it is used by another application."},
        {"preset save 2", presetSaveErrorText, u"", 2, u"Error during saving preset to the hard drive."},
        {"profile save 1", profileSaveErrorText, u"", 1,
         u"Cannot write to specified file because it is used by another application."},
        {"profile save 2", profileSaveErrorText, u"", 2, u"Error during saving profile to the hard drive."},
        {"preset load 1", presetLoadErrorText, u"", 1, u"Specified file does not exist on the hard drive."},
        {"preset load 2", presetLoadErrorText, u"", 2, u"File reading error or format error."},
        {"preset load 3", presetLoadErrorText, u"", 3, u"Specified file is not valid preset file."},
        {"preset load 4", presetLoadErrorText, u"", 4,
         u"Specified file contains a preset saved by an older version of Zephra Video.\n"
         u"It cannot be used with this version of the software."},
        {"preset load 5", presetLoadErrorText, u"", 5,
         u"Specified file contains a preset saved by a newer version of Zephra Video.\n"
         u"It cannot be used with this version of the software."},
        {"profile load 1", profileLoadErrorText, u"", 1, u"Specified file does not exist on the hard drive."},
        {"profile load 2", profileLoadErrorText, u"", 2, u"File reading error or format error."},
        {"profile load 3", profileLoadErrorText, u"", 3,
         u"Specified file is not valid device noise profile file."},
        {"profile load 4", profileLoadErrorText, u"", 4,
         u"Specified file contains a device noise profile built with \nan older version of Zephra Video.\n"
         u"It cannot be used with this version of the software."},
        {"profile load 5", profileLoadErrorText, u"", 5,
         u"Specified file contains a device noise profile built with \na newer version of Zephra Video.\n"
         u"It cannot be used with this version of the software."},
        {"profile load 6", profileLoadErrorText, u"", 6,
         u"Zephra Video tried to load and automatically re-build a device noise profile\n"
         u"built with an older version of the software.\n\n"
         u"Re-building this profile is impossible because it does not contain\n"
         u"a noise sample necessary for noise analysis."},

        // Lead-ins with a path; the load lead-ins indent the path by one blank.
        {"preset save with path", presetSaveErrorText, u"/p/a.nfp", 2,
         u"Zephra Video tried to save filter preset to file:\n/p/a.nfp.\n\n"
         u"Error during saving preset to the hard drive."},
        {"preset load with path", presetLoadErrorText, u"/p/\u00e9.nfp", 3,
         u"Zephra Video tried to load filter preset from file:\n /p/\u00e9.nfp.\n\n"
         u"Specified file is not valid preset file."},
        {"profile save with path", profileSaveErrorText, u"/p/a.dnp", 1,
         u"Zephra Video tried to save device noise profile to file:\n/p/a.dnp.\n\n"
         u"Cannot write to specified file because it is used by another application."},
        {"profile load 6 with path", profileLoadErrorText, u"/p/a.dnp", 6,
         u"Zephra Video tried to load device noise profile from file:\n /p/a.dnp.\n\n"
         u"Zephra Video tried to load and automatically re-build a device noise profile\n"
         u"built with an older version of the software.\n\n"
         u"Re-building this profile is impossible because it does not contain\n"
         u"a noise sample necessary for noise analysis."},

        // Codes a builder does not list add nothing.
        {"preset load 0 with path", presetLoadErrorText, u"x", 0,
         u"Zephra Video tried to load filter preset from file:\n x.\n\n"},
        {"preset load 6 with path", presetLoadErrorText, u"x", 6,
         u"Zephra Video tried to load filter preset from file:\n x.\n\n"},
        {"preset save 3 with path", presetSaveErrorText, u"x", 3,
         u"Zephra Video tried to save filter preset to file:\nx.\n\n"},
        {"profile save -1 with path", profileSaveErrorText, u"x", -1,
         u"Zephra Video tried to save device noise profile to file:\nx.\n\n"},
        {"profile load 7 with path", profileLoadErrorText, u"x", 7,
         u"Zephra Video tried to load device noise profile from file:\n x.\n\n"},
        {"preset load 0 without path", presetLoadErrorText, u"", 0, u""},
        {"profile load 7 without path", profileLoadErrorText, u"", 7, u""},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so one run reports every mismatching case instead of
    // stopping at the first.
    for (const MessageCase& c : cases) {
        // The builder returns a fresh std::u16string, which is compared directly against the
        // expected view.
        const std::u16string text = c.builder(c.path, c.code);
        EXPECT_EQ(text, c.expected) << c.name << "\n got: " << utf8(text);
    }
}

} // namespace
