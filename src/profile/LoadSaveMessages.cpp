#include "profile/LoadSaveMessages.h"

namespace {

constexpr std::u16string_view kCannotWrite =
    u"Cannot write to specified file because it is used by another application.";
constexpr std::u16string_view kDoesNotExist = u"Specified file does not exist on the hard drive.";
constexpr std::u16string_view kReadError = u"File reading error or format error.";

std::u16string compose(std::u16string_view leadIn, std::u16string_view path, std::u16string_view body) {
    std::u16string text;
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
    std::u16string_view body;
    if (code == 1) body = kCannotWrite;
    if (code == 2) body = u"Error during saving preset to the hard drive.";
    return compose(u"Zephra Video tried to save filter preset to file:\n", path, body);
}

std::u16string presetLoadErrorText(std::u16string_view path, int code) {
    std::u16string_view body;
    switch (code) {
    case 1:
        body = kDoesNotExist;
        break;
    case 2:
        body = kReadError;
        break;
    case 3:
        body = u"Specified file is not valid preset file.";
        break;
    case 4:
        body = u"Specified file contains a preset saved by an older version of Zephra Video.\n"
               u"It cannot be used with this version of the software.";
        break;
    case 5:
        body = u"Specified file contains a preset saved by a newer version of Zephra Video.\n"
               u"It cannot be used with this version of the software.";
        break;
    default:
        break;
    }
    return compose(u"Zephra Video tried to load filter preset from file:\n ", path, body);
}

std::u16string profileSaveErrorText(std::u16string_view path, int code) {
    std::u16string_view body;
    if (code == 1) body = kCannotWrite;
    if (code == 2) body = u"Error during saving profile to the hard drive.";
    return compose(u"Zephra Video tried to save device noise profile to file:\n", path, body);
}

std::u16string profileLoadErrorText(std::u16string_view path, int code) {
    std::u16string_view body;
    switch (code) {
    case 1:
        body = kDoesNotExist;
        break;
    case 2:
        body = kReadError;
        break;
    case 3:
        body = u"Specified file is not valid device noise profile file.";
        break;
    case 4:
        body = u"Specified file contains a device noise profile built with \n"
               u"an older version of Zephra Video.\n"
               u"It cannot be used with this version of the software.";
        break;
    case 5:
        body = u"Specified file contains a device noise profile built with \n"
               u"a newer version of Zephra Video.\n"
               u"It cannot be used with this version of the software.";
        break;
    case 6:
        body = u"Zephra Video tried to load and automatically re-build a device noise profile\n"
               u"built with an older version of the software.\n\n"
               u"Re-building this profile is impossible because it does not contain\n"
               u"a noise sample necessary for noise analysis.";
        break;
    default:
        break;
    }
    return compose(u"Zephra Video tried to load device noise profile from file:\n ", path, body);
}
