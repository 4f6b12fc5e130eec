/*
 * Builds the texts for the error box shown when a preset or noise-profile file fails to save or
 * load. Each public builder passes a fixed lead-in sentence, the path and a body to compose.
 * bodyFor picks the body from that operation's table by result code. Bodies that several
 * operations share are defined once, so code 1 gives the same text in both save tables, and codes
 * 1 and 2 give the same texts in both load tables.
 */
#include "profile/LoadSaveMessages.h"

#include <array>

namespace {

// Entry 0 of both save tables, so it is the text for save code 1.
constexpr std::u16string_view kCannotWrite =
    u"Cannot write to specified file because it is used by another application.";
constexpr std::u16string_view kDoesNotExist = u"Specified file does not exist on the hard drive.";
constexpr std::u16string_view kReadError = u"File reading error or format error.";

// Message bodies by result code: entry k - 1 for code k; any other code has none.
template <size_t N> std::u16string_view bodyFor(const std::array<std::u16string_view, N>& bodies, int code) {
    // The range test runs first, so code - 1 never indexes outside the table. Example:
    // kPresetLoadBodies has N = 5, so codes 1 to 5 map to entries 0 to 4, while codes 0, 6 or -1
    // give an empty view.
    return code >= 1 && static_cast<size_t>(code) <= N ? bodies[static_cast<size_t>(code - 1)]
                                                       : std::u16string_view{};
}

constexpr std::array<std::u16string_view, 2> kPresetSaveBodies = {
    kCannotWrite,
    u"Error during saving preset to the hard drive.",
};

// The order of entries fixes which load code shows which text: codes 1 to 5 here.
constexpr std::array<std::u16string_view, 5> kPresetLoadBodies = {
    kDoesNotExist,
    kReadError,
    u"Specified file is not valid preset file.",
    u"Specified file contains a preset saved by an older version of Zephra Video.\n"
    u"It cannot be used with this version of the software.",
    u"Specified file contains a preset saved by a newer version of Zephra Video.\n"
    u"It cannot be used with this version of the software.",
};

constexpr std::array<std::u16string_view, 2> kProfileSaveBodies = {
    kCannotWrite,
    u"Error during saving profile to the hard drive.",
};

// Code 6, the failed automatic re-build, exists only for profile loads, so presetLoadErrorText
// gives an empty body for it.
constexpr std::array<std::u16string_view, 6> kProfileLoadBodies = {
    kDoesNotExist,
    kReadError,
    u"Specified file is not valid device noise profile file.",
    u"Specified file contains a device noise profile built with \n"
    u"an older version of Zephra Video.\n"
    u"It cannot be used with this version of the software.",
    u"Specified file contains a device noise profile built with \n"
    u"a newer version of Zephra Video.\n"
    u"It cannot be used with this version of the software.",
    u"Zephra Video tried to load and automatically re-build a device noise profile\n"
    u"built with an older version of the software.\n\n"
    u"Re-building this profile is impossible because it does not contain\n"
    u"a noise sample necessary for noise analysis.",
};

std::u16string compose(std::u16string_view leadIn, std::u16string_view path, std::u16string_view body) {
    std::u16string text;
    // With an empty path the lead-in is left out as well, so the text is the body alone. With an
    // unknown code the text stops at the blank line after the path.
    if (!path.empty()) {
        text.append(leadIn);
        text.append(path);
        text.append(u".\n\n");
    }
    text.append(body);
    return text;
}

} // namespace

std::u16string presetSaveErrorText(std::u16string_view path, int code) {
    return compose(u"Zephra Video tried to save filter preset to file:\n", path,
                   bodyFor(kPresetSaveBodies, code));
}

std::u16string presetLoadErrorText(std::u16string_view path, int code) {
    return compose(u"Zephra Video tried to load filter preset from file:\n ", path,
                   bodyFor(kPresetLoadBodies, code));
}

std::u16string profileSaveErrorText(std::u16string_view path, int code) {
    return compose(u"Zephra Video tried to save device noise profile to file:\n", path,
                   bodyFor(kProfileSaveBodies, code));
}

std::u16string profileLoadErrorText(std::u16string_view path, int code) {
    return compose(u"Zephra Video tried to load device noise profile from file:\n ", path,
                   bodyFor(kProfileLoadBodies, code));
}
