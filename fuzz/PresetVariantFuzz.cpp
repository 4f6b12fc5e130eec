// A preset file loaded into an editing variant: the variant takes what the file functions accept (with
// its quality mode capped) and nothing else, records the load as one undoable step, and a variant
// saved after the load loads back into another variant unchanged.
#include <cstring>

#include <QString>

#include "FuzzSupport.h"
#include "core/MemFile.h"
#include "profile/FilterSettings.h"
#include "profile/PresetFile.h"
#include "profile/PresetVariant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = fuzz::tempPath("variant.nfp");
    static const std::filesystem::path savedPath = fuzz::tempPath("variant-saved.nfp");
    static const QString file = QString::fromStdString(path.string());
    static const QString savedFile = QString::fromStdString(savedPath.string());
    fuzz::writeFile(path, data, size);

    FilterSettings expected{};
    MemFile storage(&standardAllocator());
    storage.write(data, static_cast<int64_t>(size));
    storage.seek(0, false);
    const int expectedResult = readPreset(expected, storage);
    if (expected.spatialQualityMode > 1) expected.spatialQualityMode = 1;

    PresetVariant variant;
    const FilterSettings before = variant.currentSettings();
    const QString nameBefore = variant.name();
    const int result = variant.loadFromFile(file);
    FUZZ_CHECK(result == expectedResult);
    if (result != 0) {
        FUZZ_CHECK(FilterSettings::equals(variant.currentSettings(), before));
        FUZZ_CHECK(variant.name() == nameBefore && variant.newestEntry() == nullptr && !variant.isModified());
        return 0;
    }

    FUZZ_CHECK(FilterSettings::equals(variant.currentSettings(), expected));
    FUZZ_CHECK(variant.name() == file && !variant.isModified());
    (void)variant.displayName();

    if (FilterSettings::equals(expected, before)) {
        FUZZ_CHECK(variant.newestEntry() == nullptr);
    } else {
        // Undo gives back the record before the load (the shared view state stays), redo the file's.
        FUZZ_CHECK(variant.currentEntry() != nullptr && variant.currentEntry() == variant.newestEntry());
        FilterSettings undone = expected;
        FilterSettings::assignKeepingShared(undone, before);
        variant.undo();
        FUZZ_CHECK(FilterSettings::equals(variant.currentSettings(), undone));
        FUZZ_CHECK(variant.name() == nameBefore && variant.currentEntry() == nullptr);
        variant.redo();
        FUZZ_CHECK(FilterSettings::equals(variant.currentSettings(), expected));
        FUZZ_CHECK(variant.name() == file && !variant.isModified());
    }

    FUZZ_CHECK(variant.saveToFile(savedFile) == 0);
    FUZZ_CHECK(!variant.isModified());
    PresetVariant other;
    FUZZ_CHECK(other.loadFromFile(savedFile) == 0);
    FUZZ_CHECK(FilterSettings::equals(other.currentSettings(), variant.currentSettings()));
    return 0;
}
